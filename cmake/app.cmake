# The program: the command table, the set-up step, menus, start-up and the built-in context.
configure_file(${PROJECT_SOURCE_DIR}/config/build_settings.hpp.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

# Everything of the program but start-up, so the tests can run it on the headless shell.
add_library(marlix_app STATIC
  src/app/commands.cpp
  src/app/startup.cpp
  src/app/setup.cpp
  src/app/menu.cpp
  src/app/screenshot_commands.cpp
  src/platform/screen/grab_x11.cpp
  config/context.cpp
  config/capability.cpp)
target_include_directories(marlix_app PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}
                           ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(marlix_app PUBLIC marlix_core marlix_shell PkgConfig::X11 PkgConfig::PIXBUF
                      PkgConfig::SODIUM)
foreach(part marlix_embedded_assets marlix_audio marlix_upload marlix_recording marlix_meeting)
  if(TARGET ${part})
    target_link_libraries(marlix_app PUBLIC ${part})
  endif()
endforeach()

if(MARLIX_GTK AND TARGET marlix_shell_gtk)
  add_library(app_lib STATIC src/app/lib.cpp)
  target_link_libraries(app_lib PUBLIC marlix_app marlix_shell_gtk)
  add_executable(marlix src/main.cpp)
  target_link_libraries(marlix PRIVATE app_lib)
endif()

if(EXISTS ${PROJECT_SOURCE_DIR}/tests/app AND TARGET marlix_shell_headless)
  file(GLOB APP_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/app/*.cpp)
  marlix_test(test_app unit SOURCES ${APP_TEST_SOURCES} LIBS marlix_app marlix_shell_headless
             )
endif()
