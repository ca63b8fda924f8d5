# Runs PROGRAM with ARGUMENT in the current directory and fails unless it
# exits with STATUS without a sanitizer report, and, when EXPECTED names a
# file, prints exactly what it holds (standard output and standard error
# together).  With LINES, it must print exactly one message placed at each
# of the first LINES lines of ARGUMENT ("ARGUMENT:N: ...").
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
if(LINES)
  foreach(line RANGE 1 ${LINES})
    string(REGEX MATCHALL "(^|\n)${ARGUMENT}:${line}: " placed "${output}")
    list(LENGTH placed count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} gave ${count} messages at line ${line}:\n${output}")
    endif()
  endforeach()
endif()
