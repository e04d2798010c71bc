# What `cmake --install` puts where, and the packages that CPack makes of it (scripts/package.sh
# runs the package presets, which write into dist/).
#
# On Linux: the programs in bin/, their manual pages (gzip-compressed, as Debian wants them) in
# share/man/man1/, README and LICENSE in share/doc/kebunpack/. A Windows download is one folder: the
# two .exe beside README.txt and LICENSE.txt, text files with CR LF line ends, which every Windows
# editor shows as lines. All of this is the install component "programs"; the library's headers,
# libraries and CMake package are the component "development" (cmake/library.cmake), which the
# packages leave out: they are for people who run the tools.
include(GNUInstallDirs)

set(KEB_DOC_DIR ${CMAKE_CURRENT_BINARY_DIR}/doc)
if(WIN32)
  set(KEB_RELEASE_FILES)
  foreach(pair "README.md;README.txt" "LICENSE;LICENSE.txt")
    list(GET pair 0 source)
    list(GET pair 1 copy)
    add_custom_command(OUTPUT ${KEB_DOC_DIR}/${copy}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${source} -DOUTPUT=${KEB_DOC_DIR}/${copy}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
      COMMENT "Writing ${copy} with CR LF line ends" VERBATIM)
    list(APPEND KEB_RELEASE_FILES ${KEB_DOC_DIR}/${copy})
  endforeach()
  add_custom_target(release_files ALL DEPENDS ${KEB_RELEASE_FILES})
  install(TARGETS kebunpack kebpack RUNTIME DESTINATION . COMPONENT programs)
  install(FILES ${KEB_RELEASE_FILES} DESTINATION . COMPONENT programs)
else()
  set(KEB_RELEASE_FILES)
  foreach(page kebunpack.1 kebpack.1)
    add_custom_command(OUTPUT ${KEB_DOC_DIR}/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KEB_DOC_DIR}
      COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" sh ${CMAKE_CURRENT_SOURCE_DIR}/doc/${page} ${KEB_DOC_DIR}/${page}.gz
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/${page}
      COMMENT "Compressing the manual page ${page}" VERBATIM)
    list(APPEND KEB_RELEASE_FILES ${KEB_DOC_DIR}/${page}.gz)
  endforeach()
  add_custom_target(release_files ALL DEPENDS ${KEB_RELEASE_FILES})
  install(TARGETS kebunpack kebpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${KEB_RELEASE_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
endif()

set(CPACK_PACKAGE_NAME kebunpack)
set(CPACK_PACKAGE_VENDOR "The kebunpack authors")
set(CPACK_PACKAGE_CONTACT "The kebunpack authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lists, extracts and makes KEB archives")
set(CPACK_PACKAGE_DESCRIPTION
  "kebunpack lists and extracts KEB archives, safely with damaged or hostile ones: nothing is\n"
  "written outside the working directory and every failure is reported. kebpack makes KEB archives.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Only the programs' component goes into the packages.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};programs;/")
if(WIN32)
  # Names the downloads kebunpack-<version>-win32.zip and -win64.zip.
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The dependencies (libc6 and its least version; also libstdc++6 and libgcc-s1 where the C++
  # runtime is not linked in, see KEB_STATIC_CXX_RUNTIME) are read off the programs by
  # dpkg-shlibdeps (package dpkg-dev).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
