# The audio engine: platform audio layer (PulseAudio and simulated), capture, WAV tracks, mixing,
# device listing and the voice clip.
add_library(marlix_audio STATIC
  src/platform/audio/system_clock.cpp
  src/platform/audio/linux/pulse_backend.cpp
  src/platform/audio/sim/sim_backend.cpp
  src/audio/silence.cpp
  src/audio/wav.cpp
  src/audio/wav_writer.cpp
  src/audio/mix.cpp
  src/audio/mic_av.cpp
  src/audio/core_audio.cpp
  src/audio/sys.cpp
  src/audio/devices.cpp
  src/audio/recorder.cpp
  src/recording/voice_commands.cpp
  src/recording/voice_state_system.cpp)
target_include_directories(marlix_audio PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(marlix_audio PUBLIC marlix_core PkgConfig::PULSE PkgConfig::SODIUM
                      nlohmann_json::nlohmann_json Threads::Threads)

if(EXISTS ${PROJECT_SOURCE_DIR}/tests/audio)
  file(GLOB AUDIO_UNIT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/audio/unit_*.cpp)
  marlix_test(test_audio unit SOURCES ${AUDIO_UNIT_SOURCES} ${PROJECT_SOURCE_DIR}/tests/audio/test_support.cpp
              LIBS marlix_audio)
  file(GLOB AUDIO_PULSE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/audio/pulse_*.cpp)
  if(AUDIO_PULSE_SOURCES)
    marlix_test(test_audio_pulse pulse SOURCES ${AUDIO_PULSE_SOURCES}
                ${PROJECT_SOURCE_DIR}/tests/audio/test_support.cpp LIBS marlix_audio)
  endif()
endif()
