# Recording commands: shared recording state and settings, recording folders and side files,
# start/stop/upload, the capture watcher, the voice reference, log access, left-over recordings
# and the upload retry.
add_library(marlix_recording STATIC
  src/recording/recording_state.cpp
  src/recording/recording_folders.cpp
  src/recording/recording_commands.cpp
  src/recording/capture_watcher.cpp
  src/recording/voice_reference.cpp
  src/recording/log_access.cpp
  src/recording/orphans.cpp
  src/recording/upload_retry.cpp)
target_include_directories(marlix_recording PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(marlix_recording PUBLIC marlix_core marlix_shell marlix_audio marlix_upload
                      nlohmann_json::nlohmann_json Threads::Threads)

if(EXISTS ${PROJECT_SOURCE_DIR}/tests/recording)
  file(GLOB RECORDING_UNIT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/recording/unit_*.cpp)
  # The tests script the microphone authorisation through its simulated backend.
  set(RECORDING_TEST_SUPPORT "")
  marlix_test(test_recording unit SOURCES ${RECORDING_UNIT_SOURCES} ${RECORDING_TEST_SUPPORT}
              LIBS marlix_recording marlix_shell_headless marlix_fake_server marlix_mic_auth_sim)
  # The recording rows of the command table, through the program's dispatcher.
  file(GLOB RECORDING_ROW_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/recording/rows_*.cpp)
  if(RECORDING_ROW_SOURCES AND EXISTS ${PROJECT_SOURCE_DIR}/cmake/app.cmake)
    marlix_test(test_recording_rows unit SOURCES ${RECORDING_ROW_SOURCES}
                LIBS marlix_app marlix_shell_headless marlix_mic_auth_sim)
  endif()
  file(GLOB RECORDING_PULSE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/recording/pulse_*.cpp)
  if(RECORDING_PULSE_SOURCES)
    marlix_test(test_recording_pulse pulse SOURCES ${RECORDING_PULSE_SOURCES} ${RECORDING_TEST_SUPPORT}
                LIBS marlix_recording marlix_shell_headless marlix_fake_server marlix_mic_auth_sim)
  endif()
endif()
