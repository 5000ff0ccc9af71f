#pragma once
// The platform services the main window object is given; main.cpp picks the implementations.

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/desktop.h"
#include "platform/downloader.h"
#include "platform/environment.h"
#include "platform/shell.h"
#include "platform/window.h"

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
