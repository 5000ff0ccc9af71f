#pragma once
// The platform services the main window object is given; a front end picks the implementations
// and app/program.h hands them over.

#include "platform/api/charset.h"
#include "platform/api/clock.h"
#include "platform/api/database.h"
#include "platform/api/desktop.h"
#include "platform/api/downloader.h"
#include "platform/api/environment.h"
#include "platform/api/shell.h"
#include "platform/api/window.h"

namespace norvex {

struct Platform {
  Window& window;
  Downloader& downloader;
  DatabaseEngine& database;
  const Charset& charset;
  Shell& shell;
  const Clock& clock;
  Environment& environment;
  // Processes, windows and keystrokes for the browser-driven fetch; nullptr without a display.
  Desktop* desktop = nullptr;
};

}  // namespace norvex
