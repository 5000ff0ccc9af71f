# The layer check on a small tree: each kind of fault is named, with its file, and nothing that
# the layers allow is.
#   cmake -DROOT=<source tree> -DWORK=<scratch folder> -P check_layers_test.cmake
set(fixture ${ROOT}/tests/layers/fixture)
file(MAKE_DIRECTORY ${WORK})
# low builds on nothing, high on low, core is a core folder on low.
file(WRITE ${WORK}/layers.txt "src/low|OFF|src/low\nsrc/high|OFF|src/high,src/low\n"
  "src/core|ON|src/core,src/low\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -DTABLE=${WORK}/layers.txt
  -P ${ROOT}/cmake/check_layers.cmake RESULT_VARIABLE result ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with faults:\n${output}")
endif()
set(expected
  "src/low/reaches_up.h: #include \"high/high.h\": src/high is not a layer src/low builds on"
  "src/core/system_header.cpp: #include <unistd.h>: a core file includes only the standard library"
  "src/core/qt_header.cpp: #include <QWidget>: a core file includes only the standard library"
  "src/core/branch.cpp: #if defined(_WIN32): a core file branches on the operating system"
  "src/core/test_support.cpp: #include \"tests/support/anything.h\": tests/support is not a layer src/core builds on")
foreach(line ${expected})
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not say\n  ${line}\nIt said:\n${output}")
  endif()
endforeach()
foreach(allowed "high.h:" "fine.cpp" "side_posix.cpp")
  string(FIND "${output}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check refused ${allowed}, which the layers allow:\n${output}")
  endif()
endforeach()

# The same tree less its faults passes, and leaves its stamp.
file(REMOVE_RECURSE ${WORK}/tree)
file(COPY ${fixture}/ DESTINATION ${WORK}/tree)
file(REMOVE ${WORK}/tree/src/low/reaches_up.h ${WORK}/tree/src/core/system_header.cpp
  ${WORK}/tree/src/core/qt_header.cpp ${WORK}/tree/src/core/branch.cpp
  ${WORK}/tree/src/core/test_support.cpp)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK}/tree -DTABLE=${WORK}/layers.txt
  -DSTAMP=${WORK}/checked -P ${ROOT}/cmake/check_layers.cmake RESULT_VARIABLE result
  ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/checked)
  message(FATAL_ERROR "the check refused a tree without faults:\n${output}")
endif()
