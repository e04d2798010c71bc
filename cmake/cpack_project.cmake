# Read by CPack for each generator (CPACK_PROJECT_CONFIG_FILE). The Debian package carries the
# programs only: a shared library in a Debian package belongs in a package of its own, named after
# its soname (libkeb1), with its shlibs file and ldconfig trigger, and the Python package in
# python3-keb; until those packages exist, libkeb.so.1 and the Python package are in the .tar.gz
# (and keb.dll in the Windows downloads).
if(CPACK_GENERATOR STREQUAL "DEB")
  # The first of the two projects listed in cmake/release.cmake: the component "programs".
  list(SUBLIST CPACK_INSTALL_CMAKE_PROJECTS 0 4 CPACK_INSTALL_CMAKE_PROJECTS)
endif()
