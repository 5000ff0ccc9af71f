/*
 * Answers from QT_QPA_PLATFORM alone when it is set and not empty, otherwise by a trial connection
 * to the X server.
 */
#include "platform/linux/x11/display.h"

#include <xcb/xcb.h>

#include <string>

namespace norvex {

bool DisplayAvailable(const Environment& environment) {
  if (const auto platform = environment.Variable("QT_QPA_PLATFORM");
      platform && !platform->empty()) {
    for (const char* screenless : {"offscreen", "minimal", "vnc"}) {
      if (platform->rfind(screenless, 0) == 0) return false;
    }
    return true;
  }
  const auto display = environment.Variable("DISPLAY");
  if (!display || display->empty()) return false;
  xcb_connection_t* connection = xcb_connect(display->c_str(), nullptr);
  // xcb_connect returns an object even on failure, so the error is queried and the object released
  // either way.
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}

}  // namespace norvex
