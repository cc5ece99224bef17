# Meeting detection, the meeting-end watch, the prompt and companion windows, the prompt actions,
# and the desktop layer they use (PulseAudio process list, X11 window list and monitor, GIO).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr)

add_library(marlix_meeting STATIC
  src/meeting/meeting_detect.cpp
  src/meeting/meeting_watch.cpp
  src/meeting/meeting_actions.cpp
  src/meeting/meeting_toast.cpp
  src/meeting/vorbereiten.cpp
  src/meeting/recap.cpp
  src/platform/desktop/identifiers.cpp
  src/platform/desktop/linux/platform.cpp
  src/platform/desktop/linux/processes_pulse.cpp
  src/platform/desktop/linux/x11.cpp
  src/platform/desktop/linux/urls_gio.cpp
  src/platform/desktop/sim/sim.cpp)
target_include_directories(marlix_meeting PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(marlix_meeting PUBLIC marlix_core marlix_gio_open marlix_shell marlix_audio
                      PkgConfig::PULSE PkgConfig::X11 PkgConfig::XCB PkgConfig::GIO
                      PkgConfig::SODIUM nlohmann_json::nlohmann_json Threads::Threads)
# "a recording is running" and the saved device choice come from the recording state.
if(TARGET marlix_recording)
  target_link_libraries(marlix_meeting PUBLIC marlix_recording)
endif()

if(EXISTS ${PROJECT_SOURCE_DIR}/tests/meeting AND TARGET marlix_shell_headless)
  file(GLOB MEETING_UNIT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/meeting/unit_*.cpp)
  if(MEETING_UNIT_SOURCES)
    marlix_test(test_meeting unit SOURCES ${MEETING_UNIT_SOURCES}
                LIBS marlix_meeting marlix_shell_headless)
  endif()
  file(GLOB MEETING_STACK_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/meeting/stack_*.cpp)
  if(MEETING_STACK_SOURCES)
    marlix_test(test_meeting_stack xvfb SOURCES ${MEETING_STACK_SOURCES}
                LIBS marlix_meeting marlix_shell_headless PkgConfig::XCB)
  endif()
endif()

# The real program under Xvfb with the PulseAudio daemon of the test run.
function(_marlix_add_meeting_e2e)
  # The meeting rows of the command table (the table lives with the program).
  if(TARGET marlix_app AND TARGET marlix_shell_headless)
    marlix_test(test_meeting_commands unit SOURCES ${PROJECT_SOURCE_DIR}/tests/meeting/commands_test.cpp
                LIBS marlix_app marlix_meeting marlix_shell_headless)
  endif()
  if(TARGET marlix AND MARLIX_TEST_HOOKS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/marlix_harness.py)
    find_package(Python3 COMPONENTS Interpreter)
    if(Python3_FOUND)
      add_test(NAME meeting_e2e
               COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/with_xvfb.sh
                       ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/meeting/e2e_meeting.py
                       $<TARGET_FILE:marlix>)
      set_tests_properties(meeting_e2e PROPERTIES LABELS xvfb TIMEOUT 300)
      # A call recorded end to end from the prompt to the recap window (PulseAudio test daemon).
      marlix_page_window_test(recording_e2e ${PROJECT_SOURCE_DIR}/tests/e2e/e2e_recording.py 400)
      add_test(NAME meeting_toast_e2e
               COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/with_xvfb.sh
                       ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/meeting/e2e_toast.py
                       $<TARGET_FILE:marlix>)
      set_tests_properties(meeting_toast_e2e PROPERTIES LABELS xvfb TIMEOUT 300)
    endif()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _marlix_add_meeting_e2e)
