# Checks the dynamic symbols of the shared library against the version
# script: every operation src/varnel.map lists is exported under the version
# node that lists it, and nothing else is.  The nodes are pinned too:
# VARNEL_1 holds the 29 operations of 1.0, VARNEL_1.1 and VARNEL_1.2 exactly
# those 1.1 and 1.2 added, so that an operation never moves between nodes.  (That the map
# lists exactly the operations of varnel.h, the install test checks.)
#
# -D NM=... -D LIBRARY=<libvarnel.so> -D MAP=<varnel.map>

set(added_in_1_1
  varnel_arg_bool varnel_arg_choice varnel_arg_double varnel_arg_duration varnel_arg_long
  varnel_arg_size varnel_diagnostic_count varnel_expect_args varnel_store_bool
  varnel_store_choice varnel_store_double varnel_store_duration varnel_store_long
  varnel_store_size varnel_suggest_option)
set(added_in_1_2
  varnel_free_list varnel_parse_text varnel_quote_arg varnel_require_options
  varnel_store_list varnel_store_string varnel_times_set)

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n  got      '${actual}'\n  expected '${expected}'")
  endif()
endfunction()

# node_<NODE> lists the operations of each version node; nodes lists them.
file(READ ${MAP} script)
string(REPLACE ";" " " script "${script}")
string(REGEX MATCHALL "VARNEL_[0-9.]+ {[^}]*}" blocks "${script}")
set(nodes "")
foreach(block IN LISTS blocks)
  string(REGEX MATCH "^VARNEL_[0-9.]+" node "${block}")
  string(REGEX MATCHALL "\n +[a-z_]+ " entries "${block}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(STRIP "${entry}" entry)
    list(APPEND names ${entry})
  endforeach()
  list(SORT names)
  set(node_${node} ${names})
  list(APPEND nodes ${node})
endforeach()
expect_equal("version nodes" "${nodes}" "VARNEL_1;VARNEL_1.1;VARNEL_1.2")
list(LENGTH node_VARNEL_1 old_count)
expect_equal("operations of VARNEL_1" "${old_count}" "29")
expect_equal("operations of VARNEL_1.1" "${node_VARNEL_1.1}" "${added_in_1_1}")
expect_equal("operations of VARNEL_1.2" "${node_VARNEL_1.2}" "${added_in_1_2}")

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed: ${errors}")
endif()
message(STATUS "nm -D --defined-only ${LIBRARY}:\n${symbols}")
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
foreach(node IN LISTS nodes)
  set(exported_${node} "")
endforeach()
foreach(line IN LISTS symbols)
  if(line MATCHES "^[0-9a-f]+ T ([a-z_]+)@@(VARNEL_[0-9.]+)$")
    list(APPEND exported_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  elseif(NOT line MATCHES "^0+ A (VARNEL_[0-9.]+)(@@VARNEL_[0-9.]+)?$")
    message(FATAL_ERROR "exported beyond the operations: '${line}'")
  endif()
endforeach()
foreach(node IN LISTS nodes)
  list(SORT exported_${node})
  expect_equal("operations exported under ${node}" "${exported_${node}}" "${node_${node}}")
endforeach()
