# The programs of docs/api.md, so that the page cannot show a program that
# does not build, crashes, or prints something else than the page says.
#
# Read when configuring (and again whenever the page changes): every fenced
# block of the page that is a whole program (```c or ```cpp with a main) is
# built as a program of this tree, with the warnings and sanitizers of the
# preset.  Every block ```conf file=NAME is written to docs/files/NAME, and
# every block ```text output=NAME status=N is what each program must print
# (standard output and standard error together) and exit with when run on
# NAME in that directory.  Each program is also run on a file of its own
# making: every option name the page's files use, alone on a line and then
# with three bad arguments, which must be reported and refused (status 1),
# never crash.

set(docs_page ${PROJECT_SOURCE_DIR}/docs/api.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${docs_page})
set(docs_dir ${CMAKE_CURRENT_BINARY_DIR}/docs)
file(REMOVE_RECURSE ${docs_dir}/files ${docs_dir}/expected)
file(READ ${docs_page} page)

set(docs_programs "")
set(docs_outputs "")
set(docs_names "")
set(rest "${page}")
while(TRUE)
  # A fence opens at the start of a line: its info string, then the body up
  # to the next fence.
  string(FIND "${rest}" "\n```" open)
  if(open EQUAL -1)
    break()
  endif()
  math(EXPR at "${open} + 4")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" "\n" info_end)
  string(SUBSTRING "${rest}" 0 ${info_end} info)
  math(EXPR at "${info_end} + 1")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" "```" close)
  string(SUBSTRING "${rest}" 0 ${close} body)
  math(EXPR at "${close} + 3")
  string(SUBSTRING "${rest}" ${at} -1 rest)

  if(info MATCHES "^(c|cpp)$" AND body MATCHES "\nint main\\(")
    list(LENGTH docs_programs number)
    set(target docs_program_${number})
    # Written only when it changed, so an unchanged program is not rebuilt.
    file(WRITE ${docs_dir}/${target}.${info}.new "${body}")
    configure_file(${docs_dir}/${target}.${info}.new ${docs_dir}/${target}.${info} COPYONLY)
    add_executable(${target} ${docs_dir}/${target}.${info})
    target_link_libraries(${target} PRIVATE varnel)
    target_compile_options(${target} PRIVATE ${VARNEL_WARNING_FLAGS})
    if(info STREQUAL "c")
      target_compile_options(${target} PRIVATE -pedantic)
    else()
      set_target_properties(${target} PROPERTIES CXX_STANDARD 17)
    endif()
    list(APPEND docs_programs ${target})
  elseif(info MATCHES "^conf file=([^ ]+)$")
    file(WRITE ${docs_dir}/files/${CMAKE_MATCH_1} "${body}")
    # (CMake lets ^ match wherever a further match is looked for: no ^ here.)
    string(REGEX MATCHALL "\n[ \t]*[A-Za-z][A-Za-z0-9_-]*" words "\n${body}")
    foreach(word IN LISTS words)
      string(STRIP "${word}" word)
      list(APPEND docs_names ${word})
    endforeach()
  elseif(info MATCHES "^text output=([^ ]+) status=([0-9]+)$")
    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" id)
    file(WRITE ${docs_dir}/expected/${id} "${body}")
    list(APPEND docs_outputs "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}:${id}")
  endif()
endwhile()

if(NOT docs_programs OR NOT docs_outputs)
  message(FATAL_ERROR "${docs_page}: no whole program or no output block found")
endif()

list(REMOVE_DUPLICATES docs_names)
set(bare "")
foreach(name IN LISTS docs_names)
  string(APPEND bare "${name}\n${name} -0 lots 99999999999999999999999x\n")
endforeach()
file(WRITE ${docs_dir}/files/bare-names.conf "${bare}")
list(APPEND docs_outputs "bare-names.conf:1:")

# The whole programs of the other pages (README's "API at a glance", the
# EXAMPLES of varnel(3)) are built the same way, and run on the page's
# mistakes.conf: each must refuse it with one message for each of its lines.
set(mistakes_lines 3)
if(NOT EXISTS ${docs_dir}/files/mistakes.conf)
  message(FATAL_ERROR "${docs_page}: no mistakes.conf block found")
endif()
function(add_docs_program target language body)
  file(WRITE ${docs_dir}/${target}.${language}.new "${body}")
  configure_file(${docs_dir}/${target}.${language}.new ${docs_dir}/${target}.${language} COPYONLY)
  add_executable(${target} ${docs_dir}/${target}.${language})
  target_link_libraries(${target} PRIVATE varnel)
  target_compile_options(${target} PRIVATE ${VARNEL_WARNING_FLAGS} -pedantic)
  add_docs_mistakes_test(${target} $<TARGET_FILE:${target}>)
endfunction()
function(add_docs_mistakes_test name program)
  add_test(NAME ${name}_refuses_mistakes
           COMMAND ${CMAKE_COMMAND} -D PROGRAM=${program} -D ARGUMENT=mistakes.conf -D STATUS=1
                   -D LINES=${mistakes_lines}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/run_docs_program.cmake
           WORKING_DIRECTORY ${docs_dir}/files)
endfunction()

# The text of file between the first opening after the first heading and
# the next closing, into variable.
function(read_block variable file heading opening closing)
  file(READ ${file} text)
  string(FIND "${text}" "${heading}${opening}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file}: no program under ${heading}")
  endif()
  string(LENGTH "${heading}${opening}" skipped)
  math(EXPR at "${at} + ${skipped}")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "${closing}" end)
  string(SUBSTRING "${text}" 0 ${end} text)
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

set(readme ${PROJECT_SOURCE_DIR}/README.md)
set(manual ${PROJECT_SOURCE_DIR}/docs/varnel.3)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme} ${manual})
read_block(readme_program ${readme} "## The API at a glance\n\n" "```c\n" "\n```")
add_docs_program(docs_readme_program c "${readme_program}\n")
read_block(manual_program ${manual} ".SH EXAMPLES\n" ".nf\n" "\n.fi\n")
string(REPLACE "\\-" "-" manual_program "${manual_program}")
string(REPLACE "\\e" "\\" manual_program "${manual_program}")
add_docs_program(docs_manual_program c "${manual_program}\n")

foreach(target IN LISTS docs_programs)
  add_docs_mistakes_test(${target} $<TARGET_FILE:${target}>)
endforeach()
if(TARGET varnel-example)
  add_docs_mistakes_test(example $<TARGET_FILE:varnel-example>)
endif()
if(TARGET varnel-example-cpp)
  add_docs_mistakes_test(example_cpp $<TARGET_FILE:varnel-example-cpp>)
endif()

foreach(target IN LISTS docs_programs)
  foreach(output IN LISTS docs_outputs)
    string(REPLACE ":" ";" output "${output}")
    list(GET output 0 file)
    list(GET output 1 status)
    list(GET output 2 id)
    set(expected "")
    if(id)
      set(expected ${docs_dir}/expected/${id})
    endif()
    string(MAKE_C_IDENTIFIER "${file}" test_id)
    add_test(NAME ${target}_on_${test_id}
             COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D ARGUMENT=${file}
                     -D STATUS=${status} -D EXPECTED=${expected}
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/run_docs_program.cmake
             WORKING_DIRECTORY ${docs_dir}/files)
  endforeach()
endforeach()
