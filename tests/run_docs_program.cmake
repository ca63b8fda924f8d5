# Runs PROGRAM with ARGUMENT in the current directory and fails unless it
# exits with STATUS without a sanitizer report, and, when EXPECTED names a
# file, prints exactly what it holds (standard output and standard error
# together).
execute_process(COMMAND ${PROGRAM} ${ARGUMENT}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(output MATCHES "Sanitizer|runtime error")
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} was stopped by a sanitizer:\n${output}")
endif()
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} exited with ${status}, not ${STATUS}:\n${output}")
endif()
if(EXPECTED)
  file(READ ${EXPECTED} expected)
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} printed:\n${output}\nand not:\n${expected}")
  endif()
endif()
