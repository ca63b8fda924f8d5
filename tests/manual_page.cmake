# A manual page renders with groff's man macros without any warning.
# -D GROFF=groff -D PAGE=path of the page
execute_process(COMMAND ${GROFF} -ww -z -man ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT "${output}${errors}" STREQUAL "")
  message(FATAL_ERROR "groff -ww -z -man ${PAGE} (status ${status}):\n${output}${errors}")
endif()
