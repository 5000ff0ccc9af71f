/*
 * Flushes the C++ streams before C stdio, since _Exit need not flush either.
 */
#include "platform/common/process/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace norvex {

void FlushAndExit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace norvex
