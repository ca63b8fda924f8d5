# What cmake --install puts where: the library (shared with its SONAME links,
# or static), varnel.h and varnel.hpp, varnel.pc for pkg-config, the CMake
# package behind find_package(varnel CONFIG) with its target varnel::varnel,
# and varnel-dump with its manual page.
include(CMakePackageConfigHelpers)

install(TARGETS varnel EXPORT varnel-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/varnel.h include/varnel.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package.  Its files find the installed library relative to
# themselves, so the installed tree may be moved.
set(VARNEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/varnel)
install(EXPORT varnel-targets NAMESPACE varnel:: DESTINATION ${VARNEL_CMAKE_DIR})
configure_package_config_file(cmake/varnel-config.cmake.in
  ${PROJECT_BINARY_DIR}/varnel-config.cmake
  INSTALL_DESTINATION ${VARNEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/varnel-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/varnel-config.cmake
              ${PROJECT_BINARY_DIR}/varnel-config-version.cmake
        DESTINATION ${VARNEL_CMAKE_DIR})

# varnel.pc.  Its prefix is found from where the file lies (pcfiledir), so it
# holds wherever cmake --install --prefix puts the tree.
set(VARNEL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VARNEL_PC_TO_PREFIX /prefix/${VARNEL_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" VARNEL_PC_TO_PREFIX "${VARNEL_PC_TO_PREFIX}")
set(VARNEL_PC_PREFIX "\${pcfiledir}/${VARNEL_PC_TO_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(VARNEL_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(VARNEL_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(cmake/varnel.pc.in ${PROJECT_BINARY_DIR}/varnel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/varnel.pc DESTINATION ${VARNEL_PC_DIR})

# varnel-dump lives in tools/ and may be defined anywhere in the tree: it is
# looked for once every CMakeLists.txt has been read.  Its RPATH, relative to
# its own place, finds the library of the same installed tree.
function(varnel_install_dump_tool)
  if(TARGET varnel-dump)
    file(RELATIVE_PATH bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(varnel-dump PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    install(TARGETS varnel-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/tools/varnel-dump.1)
    install(FILES tools/varnel-dump.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()
cmake_language(DEFER CALL varnel_install_dump_tool)
