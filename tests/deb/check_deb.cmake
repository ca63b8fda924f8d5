# Builds the three Debian packages with cpack -G DEB from a fresh build of
# SOURCE_DIR (prefix /usr, shared library), checks their names, control data
# and contents, unpacks them with dpkg -x into a scratch root, and builds and
# runs C consumers, varnel-dump and varnel-edit against that root.  With LINTIAN set it
# runs lintian on them instead (after the packages were built), and fails
# on any error.
#
# -D SOURCE_DIR=... -D WORK_DIR=... (the packages stay in WORK_DIR/packages)
# -D GENERATOR=... -D BUILD_TYPE=... -D C_COMPILER=... -D CXX_COMPILER=...
# -D VERSION=... -D DPKG_DEB=... [-D LINTIAN=...]

include(${CMAKE_CURRENT_LIST_DIR}/../install/script_helpers.cmake)

function(expect_match what text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what} does not match '${pattern}':\n${text}")
  endif()
endfunction()

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(packages libvarnel${major} libvarnel-dev varnel-dump)
set(package_dir ${WORK_DIR}/packages)

# ---- lintian ------------------------------------------------------------------

if(LINTIAN)
  file(GLOB debs ${package_dir}/*.deb)
  list(LENGTH debs count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "expected the three packages in ${package_dir}, found: ${debs}")
  endif()
  execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${debs}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  message(STATUS "lintian:\n${output}${errors}")
  if(output MATCHES "(^|\n)E: " OR NOT status EQUAL 0)
    message(FATAL_ERROR "lintian reports errors (status ${status})")
  endif()
  return()
endif()

# ---- Build the packages -------------------------------------------------------

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${package_dir})
set(build ${WORK_DIR}/build)
run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_C_COMPILER=${C_COMPILER}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_INSTALL_PREFIX=/usr
            -DBUILD_SHARED_LIBS=ON -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_EXAMPLES=OFF)
run(COMMAND ${CMAKE_COMMAND} --build ${build})
run(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${build}/CPackConfig.cmake
            -B ${package_dir})

set(root ${WORK_DIR}/root)
foreach(package IN LISTS packages)
  file(GLOB deb ${package_dir}/${package}_${VERSION}_*.deb)
  if(NOT deb)
    file(GLOB made ${package_dir}/*.deb)
    message(FATAL_ERROR "no package ${package}; made: ${made}")
  endif()
  run(COMMAND ${DPKG_DEB} --info ${deb} OUTPUT info)
  run(COMMAND ${DPKG_DEB} --contents ${deb} OUTPUT contents)
  message(STATUS "dpkg -c ${deb}:\n${contents}")
  expect_match("${package} copyright" "${contents}" "\\./usr/share/doc/${package}/copyright\n")
  expect_match("${package} changelog" "${contents}" "\\./usr/share/doc/${package}/changelog\\.gz\n")
  set(info_${package} "${info}")
  set(contents_${package} "${contents}")
  run(COMMAND ${DPKG_DEB} -x ${deb} ${root})
endforeach()

# The runtime package: the library, its SONAME link and a shlibs file.
set(lib "usr/lib/[^ \n]*")
expect_match("runtime files" "${contents_libvarnel${major}}" "\\./${lib}/libvarnel\\.so\\.${VERSION}\n")
expect_match("runtime files" "${contents_libvarnel${major}}"
             "\\./${lib}/libvarnel\\.so\\.${major} -> libvarnel\\.so\\.${VERSION}\n")
expect_match("runtime shlibs" "${info_libvarnel${major}}" "shlibs")
expect_match("runtime dependencies" "${info_libvarnel${major}}" "Depends: libc6")
if(info_libvarnel${major} MATCHES "libstdc|libgcc")
  message(FATAL_ERROR "the runtime package needs the C++ runtime:\n${info_libvarnel${major}}")
endif()
# The development package: headers, the .so link, varnel.pc, the CMake
# package, varnel(3); it needs the runtime package of the same version.
foreach(file "usr/include/varnel\\.h" "usr/include/varnel\\.hpp" "${lib}/libvarnel\\.so -> "
             "${lib}/pkgconfig/varnel\\.pc" "${lib}/cmake/varnel/varnel-config\\.cmake"
             "usr/share/man/man3/varnel\\.3\\.gz" "usr/share/doc/varnel/api\\.md")
  expect_match("development files" "${contents_libvarnel-dev}" "\\./${file}")
endforeach()
expect_match("development dependencies" "${info_libvarnel-dev}"
             "Depends: libvarnel${major} \\(= ${VERSION}\\)")
# The tool package.
foreach(file "usr/bin/varnel-dump" "usr/share/man/man1/varnel-dump\\.1\\.gz"
             "usr/bin/varnel-edit" "usr/share/man/man1/varnel-edit\\.1\\.gz"
             "usr/share/man/man5/varnel\\.conf\\.5\\.gz" "usr/share/doc/varnel/syntax\\.md")
  expect_match("tool files" "${contents_varnel-dump}" "\\./${file}")
endforeach()
expect_match("tool dependencies" "${info_varnel-dump}" "libvarnel${major} \\(= ${VERSION}\\)")

# ---- Consumers against the unpacked root ------------------------------------

file(GLOB_RECURSE shared_object ${root}/usr/lib/libvarnel.so)
get_filename_component(libdir ${shared_object} DIRECTORY)
file(WRITE ${WORK_DIR}/consumer.conf "Port 8080\nName \"hello world\"\n")
set(expected "varnel ${VERSION}: port 8080, name hello world\n")
set(ENV{LD_LIBRARY_PATH} ${libdir})

run(COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -Werror -I${root}/usr/include
            ${SOURCE_DIR}/tests/install/consumer.c -L${libdir} -lvarnel -o ${WORK_DIR}/consumer)
run(COMMAND ${WORK_DIR}/consumer consumer.conf OUTPUT output)
expect_equal("consumer" "${output}" "${expected}")

expect_find_package_consumer(find_package_c "${expected}" -G ${GENERATOR}
                             -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${root}/usr)

run(COMMAND ${root}/usr/bin/varnel-dump consumer.conf OUTPUT output)
expect_equal("varnel-dump of the package" "${output}"
             "consumer.conf:1: Port \"8080\"\nconsumer.conf:2: Name \"hello world\"\n")
run(COMMAND ${root}/usr/bin/varnel-edit --dry-run consumer.conf --set Name "new name"
    OUTPUT output)
string(CONCAT expected "--- consumer.conf\n+++ consumer.conf\n@@ -1,2 +1,2 @@\n Port 8080\n"
              "-Name \"hello world\"\n+Name \"new name\"\n")
expect_equal("varnel-edit of the package" "${output}" "${expected}")
