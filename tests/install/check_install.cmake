# Installs libvarnel into a fresh prefix and uses it the ways an application
# does: checks the installed files (and, for the shared library, its SONAME
# links and that it exports exactly the operations of varnel.h under one
# version node), then builds and runs consumers against the prefix: a C++
# one through find_package(varnel CONFIG), and C ones built with the C
# compiler alone through find_package, through pkg-config (--static for the
# static library) and by naming the library file on the command line.
#
# -D TYPE=shared or static: the kind of library BUILD_DIR holds
# -D BUILD_DIR=DIR    installs that build tree; without it SOURCE_DIR is
#                     configured and built afresh with the library of TYPE
# and SOURCE_DIR, WORK_DIR (emptied first), GENERATOR, BUILD_TYPE,
# C_COMPILER, CXX_COMPILER, C_FLAGS, CXX_FLAGS, LINKER_FLAGS, LIBDIR, VERSION,
# PKG_CONFIG, NM, READELF; TOOLS=ON when varnel-dump and varnel-edit are built.

include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

function(expect_link link target)
  if(NOT IS_SYMLINK ${link})
    message(FATAL_ERROR "${link} is not a symbolic link")
  endif()
  file(READ_SYMLINK ${link} points_to)
  expect_equal("${link}" "${points_to}" "${target}")
endfunction()

if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found (Debian: apt-get install pkgconf)")
endif()

set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(compilers -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_C_FLAGS=${C_FLAGS} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS} -DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS})

# ---- Install ----------------------------------------------------------------

if(TYPE STREQUAL "shared")
  set(shared ON)
else()
  set(shared OFF)
endif()
if(NOT BUILD_DIR)
  set(BUILD_DIR ${WORK_DIR}/build)
  run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} ${compilers}
              -DBUILD_SHARED_LIBS=${shared} -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_EXAMPLES=OFF)
  run(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR})
endif()
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected_files
  ${prefix}/include/varnel.h
  ${prefix}/include/varnel.hpp
  ${libdir}/pkgconfig/varnel.pc
  ${libdir}/cmake/varnel/varnel-config.cmake
  ${libdir}/cmake/varnel/varnel-config-version.cmake
  ${libdir}/cmake/varnel/varnel-targets.cmake)
if(TOOLS)
  list(APPEND expected_files ${prefix}/bin/varnel-dump ${prefix}/bin/varnel-edit)
endif()
# The manual pages, compressed when gzip was found; the guides as written.
set(manual_pages ${prefix}/share/man/man3/varnel.3 ${prefix}/share/man/man5/varnel.conf.5)
foreach(tool varnel-dump varnel-edit)
  if(EXISTS ${SOURCE_DIR}/tools/${tool}.1)
    list(APPEND manual_pages ${prefix}/share/man/man1/${tool}.1)
  endif()
endforeach()
foreach(page IN LISTS manual_pages)
  if(NOT EXISTS ${page} AND NOT EXISTS ${page}.gz)
    message(FATAL_ERROR "not installed: ${page}(.gz)")
  endif()
endforeach()
list(APPEND expected_files ${prefix}/share/doc/varnel/syntax.md ${prefix}/share/doc/varnel/api.md)
# The Debian packages' own files stay out of a plain install.
if(EXISTS ${prefix}/share/doc/libvarnel1)
  message(FATAL_ERROR "a plain install holds the files of the Debian packages")
endif()
if(NOT shared)
  list(APPEND expected_files ${libdir}/libvarnel.a)
else()
  list(APPEND expected_files ${libdir}/libvarnel.so.${VERSION})
endif()
foreach(file IN LISTS expected_files)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# ---- The shared object: SONAME links and exported symbols -------------------

# The operations varnel.h declares, one per VARNEL_API declaration.
file(STRINGS ${prefix}/include/varnel.h declarations REGEX "^VARNEL_API ")
set(operations "")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "([a-z_]+)\\(" name "${declaration}")
  list(APPEND operations ${CMAKE_MATCH_1})
endforeach()
list(SORT operations)
list(LENGTH operations operation_count)
expect_equal("operations declared in varnel.h" "${operation_count}" "51")

if(shared)
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  expect_link(${libdir}/libvarnel.so libvarnel.so.${major})
  expect_link(${libdir}/libvarnel.so.${major} libvarnel.so.${VERSION})
  run(COMMAND ${READELF} -d ${libdir}/libvarnel.so.${VERSION} OUTPUT dynamic)
  if(NOT dynamic MATCHES "Library soname: \\[libvarnel\\.so\\.${major}\\]")
    message(FATAL_ERROR "no SONAME libvarnel.so.${major}:\n${dynamic}")
  endif()

  # Every defined dynamic symbol is an operation of version VARNEL_1,
  # VARNEL_1.1 or VARNEL_1.2, apart from the version nodes' own absolute
  # symbols (the exported_symbols test checks which node each operation is
  # under).
  run(COMMAND ${NM} -D --defined-only ${libdir}/libvarnel.so.${VERSION} OUTPUT symbols)
  message(STATUS "nm -D --defined-only libvarnel.so.${VERSION}:\n${symbols}")
  string(REGEX REPLACE "\n$" "" symbols "${symbols}")
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(exported "")
  foreach(line IN LISTS symbols)
    if(line MATCHES "^[0-9a-f]+ T ([a-z_]+)@@VARNEL_1(\\.[12])?$")
      list(APPEND exported ${CMAKE_MATCH_1})
    elseif(NOT line MATCHES "^0+ A VARNEL_1(\\.[12])?(@@VARNEL_1(\\.[12])?)?$")
      message(FATAL_ERROR "exported beyond the operations: '${line}'")
    endif()
  endforeach()
  list(SORT exported)
  expect_equal("exported symbols" "${exported}" "${operations}")
endif()

# ---- Consumers ------------------------------------------------------------------

file(WRITE ${WORK_DIR}/consumer.conf "# read by the consumers\nPort 8080\nName \"hello world\"\n")
set(expected_output "varnel ${VERSION}: port 8080, name hello world\n")
set(ENV{LD_LIBRARY_PATH} ${libdir})

# find_package, from the C++ interface and from a project that knows C alone.
foreach(project find_package find_package_c)
  expect_find_package_consumer(${project} "${expected_output}" ${compilers}
                               -DCMAKE_PREFIX_PATH=${prefix})
endforeach()

# The C compiler alone with the given flags, then the program's output.
function(expect_c_consumer name)
  separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINKER_FLAGS}")
  run(COMMAND ${C_COMPILER} ${c_flags} -std=c99 -Wall -Wextra -Werror -pedantic ${ARGN}
              -o ${WORK_DIR}/${name})
  run(COMMAND ${WORK_DIR}/${name} consumer.conf OUTPUT output)
  expect_equal("${name}" "${output}" "${expected_output}")
endfunction()

# pkg-config, from C.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(COMMAND ${PKG_CONFIG} --modversion varnel OUTPUT modversion)
expect_equal("pkg-config --modversion" "${modversion}" "${VERSION}\n")
if(NOT shared)
  set(static --static)
endif()
run(COMMAND ${PKG_CONFIG} --cflags varnel OUTPUT cflags)
run(COMMAND ${PKG_CONFIG} ${static} --libs varnel OUTPUT libs)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
expect_c_consumer(pkg_config_consumer ${cflags} ${SOURCE_DIR}/tests/install/consumer.c ${libs})

# A bare cc main.c libvarnel.a (or libvarnel.so): nothing else to link.
if(shared)
  set(library_file ${libdir}/libvarnel.so)
else()
  set(library_file ${libdir}/libvarnel.a)
endif()
expect_c_consumer(bare_consumer -I${prefix}/include ${SOURCE_DIR}/tests/install/consumer.c
                  ${library_file})

# The installed tools run from the prefix without help: their RPATH is
# relative.
if(TOOLS)
  unset(ENV{LD_LIBRARY_PATH})
  run(COMMAND ${prefix}/bin/varnel-dump consumer.conf OUTPUT output)
  if(NOT output MATCHES "Port")
    message(FATAL_ERROR "installed varnel-dump printed:\n${output}")
  endif()
  run(COMMAND ${prefix}/bin/varnel-edit --dry-run consumer.conf --set Port 9 OUTPUT output)
  if(NOT output MATCHES "\n\\+Port 9\n")
    message(FATAL_ERROR "installed varnel-edit printed:\n${output}")
  endif()
endif()
