# Read by CPack for each generator (CPACK_PROJECT_CONFIG_FILE). The Debian packages are made one per
# component of CPACK_COMPONENTS_ALL; a .tar.gz or .zip is one download of those same components,
# which an archive generator takes only when they are listed as projects, one each.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 binary_dir)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 project)
  set(CPACK_INSTALL_CMAKE_PROJECTS)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${binary_dir}" "${project}" "${component}" "/")
  endforeach()
endif()
