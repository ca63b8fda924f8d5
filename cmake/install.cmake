# What cmake --install puts where: the library (shared with its SONAME links,
# or static), varnel.h and varnel.hpp, varnel.pc for pkg-config, the CMake
# package behind find_package(varnel CONFIG) with its target varnel::varnel,
# the manual pages varnel(3) and varnel.conf(5), docs/*.md under
# share/doc/varnel, and varnel-dump and varnel-edit with their manual pages.
#
# Each file belongs to one of three components, which cmake/packaging.cmake
# turns into one Debian package each: runtime (the shared object and its
# SONAME link), development (everything a program is built with) and tools
# (varnel-dump, varnel-edit, and what the authors of configuration files
# read).
include(CMakePackageConfigHelpers)

install(TARGETS varnel EXPORT varnel-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES include/varnel.h include/varnel.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)

# The manual pages are installed compressed (gzip -9n, as Debian wants them)
# when gzip is there, as written otherwise.
find_program(VARNEL_GZIP gzip)
function(varnel_install_manual_page page section component)
  get_filename_component(name ${page} NAME)
  set(installed ${PROJECT_SOURCE_DIR}/${page})
  if(VARNEL_GZIP)
    set(installed ${PROJECT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${installed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${VARNEL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${page} > ${installed}
      DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
    add_custom_target(varnel_manual_${name} ALL DEPENDS ${installed})
  endif()
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endfunction()
varnel_install_manual_page(docs/varnel.3 3 development)
install(FILES docs/api.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnel
        COMPONENT development)
varnel_install_manual_page(docs/varnel.conf.5 5 tools)
install(FILES docs/syntax.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnel
        COMPONENT tools)

# The CMake package.  Its files find the installed library relative to
# themselves, so the installed tree may be moved.
set(VARNEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/varnel)
install(EXPORT varnel-targets NAMESPACE varnel:: DESTINATION ${VARNEL_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/varnel-config.cmake.in
  ${PROJECT_BINARY_DIR}/varnel-config.cmake
  INSTALL_DESTINATION ${VARNEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/varnel-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/varnel-config.cmake
              ${PROJECT_BINARY_DIR}/varnel-config-version.cmake
        DESTINATION ${VARNEL_CMAKE_DIR} COMPONENT development)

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
install(FILES ${PROJECT_BINARY_DIR}/varnel.pc DESTINATION ${VARNEL_PC_DIR} COMPONENT development)

# The tools live in tools/ and may be defined anywhere in the tree: they are
# looked for once every CMakeLists.txt has been read.  Their RPATH, relative
# to their own place, finds the library of the same installed tree;
# installed into a directory the loader searches anyway (a /usr package),
# they need none.
function(varnel_install_tools)
  foreach(tool varnel-dump varnel-edit)
    if(TARGET ${tool})
      if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
        file(RELATIVE_PATH bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR}
             /prefix/${CMAKE_INSTALL_LIBDIR})
        set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
      endif()
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    endif()
    if(EXISTS ${PROJECT_SOURCE_DIR}/tools/${tool}.1)
      varnel_install_manual_page(tools/${tool}.1 1 tools)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL varnel_install_tools)
