# The archive library as an installed CMake package, in the install component "development":
# the public headers (include/keb/), the static libraries keb_platform and keb_archive, and under
# lib/cmake/keb/ the exported targets, kebConfig.cmake and its version file. An outside project then
# does find_package(keb CONFIG REQUIRED) and links keb::keb. The programs' packages (scripts/
# package.sh) install only the component "programs" and so do not carry these files.
#
#   cmake --install build/default --component development --prefix /opt/keb
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KEB_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/keb)

target_include_directories(keb_platform PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The headers are C++17.
target_compile_features(keb_platform PUBLIC cxx_std_17)
# Installed as keb::keb_platform and keb::keb_archive, which keb::keb brings together.
set_target_properties(keb_platform PROPERTIES EXPORT_NAME keb_platform)
set_target_properties(keb_archive PROPERTIES EXPORT_NAME keb_archive)

install(TARGETS keb_platform keb_archive keb EXPORT kebTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY include/keb DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h")
install(EXPORT kebTargets NAMESPACE keb:: DESTINATION ${KEB_PACKAGE_DIR} COMPONENT development)

configure_package_config_file(cmake/kebConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/generated/kebConfig.cmake
  INSTALL_DESTINATION ${KEB_PACKAGE_DIR})
# The library follows the project's version; a newer minor version still builds what an older one did.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/generated/kebConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/generated/kebConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/generated/kebConfigVersion.cmake
  DESTINATION ${KEB_PACKAGE_DIR} COMPONENT development)

# The C interface's shared library (capi/): on Linux libkeb.so.1 with its link libkeb.so, on Windows
# keb.dll in bin/ with the import library libkeb.dll.a and keb.def in lib/; keb.pc for pkg-config,
# and with the headers above keb/keb.h. A C program then builds with
# `cc prog.c $(pkg-config --cflags --libs keb)`.
install(TARGETS keb_c EXPORT kebTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/generated/keb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
if(WIN32)
  install(FILES ${CMAKE_BINARY_DIR}/capi/keb.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
