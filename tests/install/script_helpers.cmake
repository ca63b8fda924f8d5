# What the install and package scripts share: running a command, comparing
# a result, and building and running a find_package consumer.

# run(COMMAND ... [OUTPUT var] [WORKING_DIRECTORY dir]): runs the command in
# dir (WORK_DIR by default), fails the script with its output when it fails,
# and gives its standard output in var.
function(run)
  cmake_parse_arguments(RUN "" "OUTPUT;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT RUN_WORKING_DIRECTORY)
    set(RUN_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  execute_process(COMMAND ${RUN_COMMAND} WORKING_DIRECTORY ${RUN_WORKING_DIRECTORY}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    list(JOIN RUN_COMMAND " " shown)
    message(FATAL_ERROR "failed (${status}): ${shown}\n${output}${errors}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${output}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n  got      '${actual}'\n  expected '${expected}'")
  endif()
endfunction()

# Configures the consumer project tests/install/<project> with the further
# arguments, builds it in WORK_DIR/<project>, and runs it on consumer.conf of
# WORK_DIR: it must print expected.
function(expect_find_package_consumer project expected)
  run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/${project}
              -B ${WORK_DIR}/${project} -DEXPECTED_VERSION=${VERSION} ${ARGN})
  run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/${project})
  run(COMMAND ${WORK_DIR}/${project}/consumer consumer.conf OUTPUT output)
  expect_equal("${project} consumer" "${output}" "${expected}")
endfunction()
