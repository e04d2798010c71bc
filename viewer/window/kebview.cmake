# kebview.exe, the window over the viewer's model (Windows only: included by the top CMakeLists.txt
# when WIN32). A GUI program (-mwindows: no console), linked statically like the tools, against the
# system's own DLLs alone: user32, gdi32, comctl32 (version 6, chosen by the manifest), comdlg32,
# shell32, ole32, and WIC (windowscodecs) for the preview's images.
set(KEB_VIEWER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/viewer/window)
set(KEB_RC_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
configure_file(${KEB_VIEWER_DIR}/kebview.rc.in ${CMAKE_CURRENT_BINARY_DIR}/generated/kebview.rc @ONLY)
add_executable(kebview WIN32 ${KEB_VIEWER_DIR}/main_window.cpp ${KEB_VIEWER_DIR}/drag_out.cpp
                             ${CMAKE_CURRENT_BINARY_DIR}/generated/kebview.rc)
# windres finds the resource header from the source tree.
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/kebview.rc APPEND PROPERTY
             OBJECT_DEPENDS ${KEB_VIEWER_DIR}/kebview.ico ${KEB_VIEWER_DIR}/kebview.manifest ${KEB_VIEWER_DIR}/resource.h)
target_include_directories(kebview PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(kebview PRIVATE UNICODE _UNICODE KEB_VERSION_TEXT="${PROJECT_VERSION}")
target_link_libraries(kebview PRIVATE keb_viewer_model keb_warnings comctl32 comdlg32 shell32 ole32 oleaut32 uuid
                                      windowscodecs gdi32 user32)
