# Runs FIRST and SECOND with ARGUMENTS in the current directory and fails
# unless both exit 0 and write the same standard output and standard error.
foreach(program FIRST SECOND)
  execute_process(COMMAND ${${program}} ${ARGUMENTS}
                  RESULT_VARIABLE ${program}_status
                  OUTPUT_VARIABLE ${program}_output
                  ERROR_VARIABLE ${program}_errors)
  if(NOT ${program}_status EQUAL 0)
    message(FATAL_ERROR "${${program}} exited with ${${program}_status}:\n${${program}_errors}")
  endif()
endforeach()
if(FIRST_output STREQUAL "")
  message(FATAL_ERROR "${FIRST} printed nothing")
endif()
if(NOT FIRST_output STREQUAL SECOND_output OR NOT FIRST_errors STREQUAL SECOND_errors)
  message(FATAL_ERROR "${FIRST} printed:\n${FIRST_output}${FIRST_errors}\n"
                      "${SECOND} printed:\n${SECOND_output}${SECOND_errors}")
endif()
