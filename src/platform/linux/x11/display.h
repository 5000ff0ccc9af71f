#pragma once

#include "platform/api/environment.h"

namespace norvex {

// Whether windows can be shown to a person: a Qt platform named in QT_QPA_PLATFORM other than
// the screenless ones (offscreen, minimal, vnc), or an X server named by DISPLAY that accepts a
// connection. An unreachable display would make Qt end the process before anything is logged.
bool DisplayAvailable(const Environment& environment);

}  // namespace norvex
