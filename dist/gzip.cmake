# Compresses INPUT into OUTPUT as Debian wants its documentation: the best compression, with no
# name or time stamp inside, so that the same input always gives the same file.
#   cmake -DINPUT=file -DOUTPUT=file.gz -P gzip.cmake
execute_process(COMMAND gzip -9nc INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip ${INPUT}: ${status}")
endif()
