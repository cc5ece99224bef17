# Logging facade, named threads, atomic files, UTF-8 text, strict JSON, RFC 3339 stamps and
# the ".env" reader.
add_library(marlix_core STATIC
  src/core/log.cpp
  src/core/thread_name.cpp
  src/core/atomic_file.cpp
  src/core/utf8.cpp
  src/core/strict_json.cpp
  src/core/rfc3339.cpp
  src/core/opener_rule.cpp
  src/core/log_text.cpp
  src/core/stderr_log.cpp
  src/app/dotenv_lite.cpp
  src/app/permissions.cpp
  src/platform/mic_auth/linux/mic_auth_linux.cpp)
target_include_directories(marlix_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(marlix_core PUBLIC SPDLOG_ACTIVE_LEVEL=SPDLOG_LEVEL_TRACE)
target_link_libraries(marlix_core PUBLIC spdlog::spdlog fmt::fmt nlohmann_json::nlohmann_json
                      Threads::Threads)


# Tests that script the microphone authorisation link these objects, which replace the
# platform's answer.
add_library(marlix_mic_auth_sim OBJECT src/platform/mic_auth/sim/mic_auth_sim.cpp)
target_link_libraries(marlix_mic_auth_sim PUBLIC marlix_core)

# Opening an address with the user's default application (GIO), for the shell and the meeting links.
add_library(marlix_gio_open STATIC src/platform/gio/open_uri.cpp)
target_include_directories(marlix_gio_open PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(marlix_gio_open PUBLIC marlix_core PkgConfig::GIO)

if(EXISTS ${PROJECT_SOURCE_DIR}/tests/core)
  file(GLOB CORE_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/core/*.cpp)
  marlix_test(test_core unit SOURCES ${CORE_TEST_SOURCES} LIBS marlix_core marlix_gio_open)
endif()
