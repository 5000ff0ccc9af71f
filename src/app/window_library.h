#pragma once
// The Qt window of norvex4 in a library of its own, which the program loads only when there is a
// display: a run without one never loads Qt.

#include <functional>

#include "app/program.h"
#include "platform/api/charset.h"
#include "platform/api/environment.h"

namespace norvex {

// What the program hands the window library; the objects outlive the screen it makes.
struct WindowLibraryArgs {
  int* argc;
  char** argv;
  const Environment* environment;
  const Charset* charset;
  std::function<bool()> stop_requested;
  // The descriptor that is readable whenever an end request may have come, once the program
  // has installed its handlers.
  int (*end_request_descriptor)();
};

// The file name of the library, and its two entry points (C names, looked up by dlsym).
inline constexpr char kWindowLibraryName[] = "libnorvex4-window.so";
// const char* (): the build it belongs to; a library of another build is not used, since its
// objects need not match the program's.
inline constexpr char kWindowLibraryBuildSymbol[] = "norvex4_window_library_build";
// Screen* (const WindowLibraryArgs&): a new screen on the display, owned by the caller.
inline constexpr char kMakeWindowScreenSymbol[] = "norvex4_make_window_screen";
using MakeWindowScreen = Screen* (*)(const WindowLibraryArgs& args);
using WindowLibraryBuild = const char* (*)();

}  // namespace norvex
