# The shared library needs the C library alone: its NEEDED entries are
# libc.so.6 and the dynamic loader (for thread-local storage), and every
# symbol it imports comes from there: nothing of the C++ runtime or the
# compiler's library.
#
# -D LIBRARY=path of libvarnel.so.N  -D READELF=readelf  -D NM=nm
# or, for the object files the library is made of:
# -D OBJECTS=paths separated by '|'  -D NM=nm
# whose undefined symbols must hold nothing of the C++ runtime (sanitizer
# hooks are C symbols).

# Fails when a line of `nm ARGUMENTS...` that matches refused does not match
# allowed too.
function(refuse_undefined what refused allowed)
  execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${ARGN} failed")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
  foreach(line IN LISTS lines)
    if(line MATCHES "${refused}" AND NOT line MATCHES "${allowed}")
      message(FATAL_ERROR "${what}: '${line}'")
    endif()
  endforeach()
endfunction()

if(OBJECTS)
  # Mangled names outside namespace varnel, and the C++ ABI's helpers.
  string(REPLACE "|" ";" objects "${OBJECTS}")
  refuse_undefined("an object of the library needs the C++ runtime"
                   " U (_Z|__cxa_|__gxx_|_Unwind_)" " U _ZN6varnel" -u ${objects})
  return()
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${LIBRARY} failed")
endif()
message(STATUS "readelf -d ${LIBRARY}:\n${dynamic}")
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" entries "${dynamic}")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" needed "${entry}")
  if(NOT needed MATCHES "^(libc\\.so\\.6|ld-linux[-.a-z0-9_]*\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "${LIBRARY} needs ${needed}")
  endif()
endforeach()
if(NOT dynamic MATCHES "\\[libc\\.so\\.6\\]")
  message(FATAL_ERROR "${LIBRARY} does not need libc.so.6:\n${dynamic}")
endif()

# Every symbol the library must find elsewhere comes from the C library;
# weak references may stay unresolved.
refuse_undefined("${LIBRARY} needs a symbol from outside the C library" " U " "@GLIBC_[0-9.]+$"
                 -D --undefined-only ${LIBRARY})
