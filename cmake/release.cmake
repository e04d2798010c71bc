# What `cmake --install` puts where, and the packages that CPack makes of it (scripts/package.sh
# runs the package presets, which write into dist/).
#
# On Linux: the programs in bin/, their manual pages (gzip-compressed, as Debian wants them) in
# share/man/man1/, and in share/doc/kebunpack/ README.md with the pages of docs/ beside it (in
# docs/, so that README's links lead to them), LICENSE, and the two files every Debian package
# carries there: copyright, in the machine-readable format, and changelog.gz, the Debian changelog
# of a package that is its own upstream (packaging/debian/). A Windows download is one folder: the
# two tools' .exe and the viewer kebview.exe beside README.txt, the docs\ pages and LICENSE.txt,
# text files with CR LF line ends, which every Windows editor shows as lines. All of this is the
# install component "programs"; the library's headers, libraries and CMake package are the
# component "development" (cmake/library.cmake), which the packages leave out: they are for people
# who run the tools.
include(GNUInstallDirs)

set(KEB_DOC_DIR ${CMAKE_CURRENT_BINARY_DIR}/doc)
# The pages that README.md links to, by name (docs/usage.md is "usage.md").
file(GLOB KEB_DOCS_PAGES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/docs ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md)
if(WIN32)
  set(KEB_RELEASE_FILES)
  # Each "source|copy": a list of two would be flattened into the list of all of them.
  set(pairs "README.md|README.txt" "LICENSE|LICENSE.txt")
  foreach(page ${KEB_DOCS_PAGES})
    list(APPEND pairs "docs/${page}|docs/${page}")
  endforeach()
  foreach(entry IN LISTS pairs)
    string(REPLACE "|" ";" pair "${entry}")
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
  install(TARGETS kebunpack kebpack kebview RUNTIME DESTINATION . COMPONENT programs)
  install(FILES ${KEB_DOC_DIR}/README.txt ${KEB_DOC_DIR}/LICENSE.txt DESTINATION . COMPONENT programs)
  list(TRANSFORM KEB_DOCS_PAGES PREPEND ${KEB_DOC_DIR}/docs/ OUTPUT_VARIABLE copies)
  install(FILES ${copies} DESTINATION docs COMPONENT programs)
else()
  set(KEB_RELEASE_FILES)
  # gzip -9n: the smallest file, and no name or time stamp in it, so that a rebuild gives the same
  # bytes (Debian asks both of manual pages and changelogs).
  set(KEB_COMPRESSED "doc/kebunpack.1|kebunpack.1.gz" "doc/kebpack.1|kebpack.1.gz" "packaging/debian/changelog|changelog.gz")
  if(TARGET kebmount)
    list(APPEND KEB_COMPRESSED "doc/kebmount.1|kebmount.1.gz")
  endif()
  foreach(entry IN LISTS KEB_COMPRESSED)
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 source)
    list(GET pair 1 copy)
    add_custom_command(OUTPUT ${KEB_DOC_DIR}/${copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KEB_DOC_DIR}
      COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" sh ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${KEB_DOC_DIR}/${copy}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
      COMMENT "Compressing ${source}" VERBATIM)
    list(APPEND KEB_RELEASE_FILES ${KEB_DOC_DIR}/${copy})
  endforeach()
  add_custom_target(release_files ALL DEPENDS ${KEB_RELEASE_FILES})
  install(TARGETS kebunpack kebpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${KEB_DOC_DIR}/kebunpack.1.gz ${KEB_DOC_DIR}/kebpack.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  if(TARGET kebmount)
    # kebmount (Linux, where libfuse3 was found): the program and its page.
    install(TARGETS kebmount RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    install(FILES ${KEB_DOC_DIR}/kebmount.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endif()
  install(FILES README.md LICENSE packaging/debian/copyright ${KEB_DOC_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
  list(TRANSFORM KEB_DOCS_PAGES PREPEND docs/ OUTPUT_VARIABLE pages)
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT programs)
endif()

# The C interface's library, for programs of any language that use it (component "library"): on
# Linux libkeb.so.1 and the Python package keb (lib/python3/dist-packages), which finds it there; on
# Windows keb.dll beside the programs, with what a C program needs to be built against it (keb.h,
# the import library libkeb.dll.a and keb.def). The headers, libkeb.so and keb.pc for building on
# Linux are in the component "development" (cmake/library.cmake).
if(WIN32)
  install(TARGETS keb_c RUNTIME DESTINATION . COMPONENT library ARCHIVE DESTINATION lib COMPONENT library)
  install(FILES include/keb/keb.h DESTINATION include/keb COMPONENT library)
  install(FILES ${CMAKE_BINARY_DIR}/capi/keb.def DESTINATION lib COMPONENT library)
else()
  install(TARGETS keb_c LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_SKIP)
  install(FILES python/keb/__init__.py python/keb/_lib.py DESTINATION lib/python3/dist-packages/keb COMPONENT python)
  # Each Debian package carries the copyright and the changelog in its own folder of share/doc.
  foreach(pair "library;libkeb1" "python;python3-keb")
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES packaging/debian/copyright ${KEB_DOC_DIR}/changelog.gz DESTINATION share/doc/${package}
            COMPONENT ${component})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME kebunpack)
set(CPACK_PACKAGE_VENDOR "The kebunpack authors")
# The maintainer of the Debian package: a name and an address, as Debian requires.
set(CPACK_PACKAGE_CONTACT "kebunpack developers <kebunpack@users.noreply.github.com>")
# The one-line summary (the synopsis of a Debian package is the first line of each component's
# description below, so it is not set for Linux: CPack would put it before every one).
set(KEB_PACKAGE_SUMMARY "lists, extracts and makes KEB archives")
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KEB_PACKAGE_SUMMARY}")
endif()
# The extended description, one element a line: Debian shows it as written, so every line stays
# well under 80 columns (with the space that the control file puts before it), and an empty
# element makes the " ." that separates two paragraphs. No semicolons: CMake would split there.
set(CPACK_PACKAGE_DESCRIPTION
  "kebunpack lists, tests, prints and extracts KEB archives: single files that"
  "pack many named files behind a free-form preamble. It is safe with damaged"
  "or hostile archives: nothing is written outside the working directory (or"
  "the one given with -C), nothing is invented, and every failure is reported."
  ""
  "kebpack makes KEB archives and edits them: it replaces, adds and deletes"
  "entries, and writes an archive all or nothing."
  ""
  "kebmount shows a KEB archive as a read-only folder (FUSE): what kebunpack"
  "would extract, read straight from the archive.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "\n" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The programs, the C interface's library and (Linux) the Python package go into the packages.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_COMPONENTS_ALL programs library)
if(NOT WIN32)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
# Each archive generator (.tar.gz, .zip) installs exactly these components, in one download.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_project.cmake)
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
  # Three Debian packages, one per component: kebunpack (the programs), libkeb1 (the shared
  # library, named after its soname, with the shlibs file that tells programs built against it
  # which package they need; scripts/package.sh gives it the ldconfig trigger in place of the
  # maintainer scripts that CPack writes) and python3-keb (the Python package, which needs both Python 3 and
  # libkeb1). The .tar.gz holds all three.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kebunpack)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkeb1)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-keb)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libkeb1 (>= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "${KEB_PACKAGE_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "library that reads, extracts, makes and edits KEB archives
libkeb.so.1 reads, tests, extracts, makes and edits KEB archives, safely with
damaged or hostile archives, through a C interface (keb/keb.h) that programs
in any language can call.")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python 3 package that reads, extracts and makes KEB archives
The package keb reads, tests, extracts, makes and edits KEB archives through
libkeb.so.1, in the shape of the standard module zipfile.")
  if(TARGET kebmount)
    # libfuse3 is found by dpkg-shlibdeps; mounting and unmounting as a user need fusermount3.
    set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "fuse3")
  endif()
endif()
include(CPack)
