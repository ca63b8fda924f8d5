# cpack -G DEB: three Debian packages from the install components of
# cmake/install.cmake, for a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# and the shared library:
#   libvarnel1     the runtime library; its name carries the SONAME, and its
#                  shlibs file lets dpkg-shlibdeps give programs built
#                  against it the right dependency
#   libvarnel-dev  the headers, the .so link, varnel.pc, the CMake package,
#                  varnel(3) and api.md
#   varnel-dump    the tools varnel-dump and varnel-edit, their manual pages,
#                  varnel.conf(5) and syntax.md
# Each package carries the copyright and changelog Debian asks of it.
set(VARNEL_DEB_MAINTAINER
    "libvarnel maintainers <maintainers@users.noreply.c-seed-c675a9be.example>")
set(VARNEL_DEB_PACKAGES runtime libvarnel${PROJECT_VERSION_MAJOR}
                        development libvarnel-dev
                        tools varnel-dump)

# The changelog, compressed as Debian wants it (gzip -9n, no time stamp).
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
if(VARNEL_GZIP)
  execute_process(COMMAND ${VARNEL_GZIP} -9nc changelog
                  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz)
endif()

# Only the packages hold these: a plain cmake --install leaves them out.
while(VARNEL_DEB_PACKAGES)
  list(POP_FRONT VARNEL_DEB_PACKAGES component package)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endwhile()

set(CPACK_PACKAGE_NAME libvarnel)
set(CPACK_PACKAGE_VENDOR "the libvarnel developers")
set(CPACK_PACKAGE_CONTACT "${VARNEL_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/libvarnel")
# dpkg-shlibdeps gives the C library dependency of the objects, and the
# runtime package's shlibs file promises its ABI from this version on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools need libvarnel.so.1 of the build tree; their package depends
# on libvarnel1 of the same version (below) instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "reader of line-oriented configuration files\n\
libvarnel reads configuration files on behalf of applications: one option\n\
per line, quotes, escapes, comments, environment variables, here-documents\n\
and Include with patterns.\n\
.\n\
This package holds the shared library.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "reader of line-oriented configuration files - development files\n\
libvarnel reads configuration files on behalf of applications.\n\
.\n\
This package holds the C header, the C++ header, the pkg-config file, the\n\
CMake package and the manual page varnel(3).")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "shows and edits what an application built on libvarnel reads\n\
varnel-dump reads a configuration file the way an application built on\n\
libvarnel reads it and prints every command, as text or JSON; it checks\n\
the file against the options the application declares, and shows the\n\
effective configuration with the origin of each value.  varnel-edit sets\n\
or unsets one option in place, keeping every other byte of the files.\n\
.\n\
This package also holds the manual page of the configuration syntax,\n\
varnel.conf(5).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# Both need libvarnel1 of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
# The loader's cache is refreshed by the ldconfig trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each description above begins with its own synopsis: CPack prepends the
# project's summary to them unless the summary is its own default text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

include(CPack)
