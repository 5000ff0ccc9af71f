# The Windows build: the core with the Win32 platform layer (window, WinHTTP, code page 932,
# system services, desktop) and the ODBC guide database. Included from CMakeLists.txt after the
# core libraries when NORVEX_PLATFORM is win32.

# Unicode Win32 entry points; no min/max macros over std::min/std::max.
target_compile_definitions(norvex_options INTERFACE UNICODE _UNICODE NOMINMAX
  WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
# Only the C and C++ runtimes of the system; nothing a Windows machine would lack.
set(NORVEX_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

norvex_library(norvex_headless src/platform/common/headless norvex_base)
file(GLOB win32_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/windows/*.cpp)
norvex_library(norvex_cp932 src/platform/common/cp932 norvex_base)
add_library(norvex_win32 STATIC ${win32_sources})
target_link_libraries(norvex_win32 PUBLIC norvex_options norvex_base norvex_cp932 winhttp comctl32
  user32 gdi32 shell32 ole32)
norvex_library(norvex_odbc src/platform/common/odbc norvex_base odbc32 odbccp32)

add_executable(norvex4 WIN32 src/app/norvex4_windows.cpp)
target_link_libraries(norvex4 PRIVATE norvex_core norvex_headless norvex_win32 norvex_odbc)
target_link_options(norvex4 PRIVATE ${NORVEX_STATIC_RUNTIME} -municode)

# The guide-database tool of this build works on the recorder's Jet file through ODBC.
add_executable(norvex_guidedb_tool tools/guidedb/guidedb_tool_odbc.cpp)
target_link_libraries(norvex_guidedb_tool PRIVATE norvex_odbc)
target_include_directories(norvex_guidedb_tool PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(norvex_guidedb_tool PRIVATE ${NORVEX_STATIC_RUNTIME} -municode)

file(GLOB sample_site_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/sample_site/*.cpp)
list(FILTER sample_site_sources EXCLUDE REGEX ".*/server_main\\.cpp$")
add_library(norvex_sample_site STATIC ${sample_site_sources})
target_link_libraries(norvex_sample_site PUBLIC norvex_options norvex_base)
target_include_directories(norvex_sample_site PUBLIC ${CMAKE_SOURCE_DIR})

if(NORVEX_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources, built with this toolchain.
  set(NORVEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${NORVEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)

  # Every test runs under Wine in one prefix inside the build folder (cmake/wine-run.sh).
  set(NORVEX_WINE_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" "WINEDEBUG=-all"
    "LANG=C.UTF-8")

  add_library(norvex_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/fake_desktop.cpp)
  target_link_libraries(norvex_test_support PUBLIC norvex_options norvex_base norvex_headless
    norvex_win32 gtest ws2_32)
  target_include_directories(norvex_test_support PUBLIC ${CMAKE_SOURCE_DIR})

  function(norvex_win32_tests name)
    cmake_parse_arguments(arg "" "" "DIRS;LIBS;EXCLUDE;PROPERTIES" ${ARGN})
    set(sources)
    foreach(dir ${arg_DIRS})
      file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*_test.cpp)
      list(APPEND sources ${found})
    endforeach()
    foreach(pattern ${arg_EXCLUDE})
      list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE norvex_test_support gtest_main ${arg_LIBS})
    target_link_options(${name} PRIVATE ${NORVEX_STATIC_RUNTIME})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "${NORVEX_WINE_ENVIRONMENT}" ${arg_PROPERTIES})
  endfunction()
  norvex_win32_tests(base_tests DIRS base LIBS norvex_base)
  norvex_win32_tests(parse_tests DIRS parse LIBS norvex_parse norvex_sample_site)
  norvex_win32_tests(entries_tests DIRS entries LIBS norvex_entries)
  norvex_win32_tests(headless_tests DIRS platform/common/headless LIBS norvex_headless)
  # Without the tests that work on SQLite files: this build has no SQLite.
  norvex_win32_tests(shell_tests DIRS shell LIBS norvex_core
    EXCLUDE "/backups_sqlite_test\\.cpp$" "/xmltv_after_batch_test\\.cpp$")
  norvex_win32_tests(cp932_tests DIRS platform/common/cp932 LIBS norvex_win32)
  target_compile_definitions(cp932_tests PRIVATE NORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # One at a time: their windows share one X server, and a window that comes up takes the
  # keyboard focus from the one that a test types into.
  norvex_win32_tests(win32_tests DIRS platform/windows LIBS norvex_core norvex_odbc norvex_sample_site
    PROPERTIES RESOURCE_LOCK wine_desktop)
  target_compile_definitions(win32_tests PRIVATE
    NORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NORVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(win32_tests norvex4)
endif()
