# Cross-compiles for 32-bit Windows (i686) with Debian's mingw-w64 (the posix-threads GCC, which has
# std::thread and std::mutex). Use with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NORVEX_MINGW_PREFIX i686-w64-mingw32)

set(CMAKE_C_COMPILER ${NORVEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORVEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NORVEX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NORVEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (test discovery and ctest), in a prefix of the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

set(NORVEX_PLATFORM win32 CACHE STRING "Platform layer" FORCE)
