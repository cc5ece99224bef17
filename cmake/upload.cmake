# Upload of recordings to the knowledge server, and the fake knowledge server for tests and demos.
add_library(marlix_upload STATIC
  src/upload/types.cpp
  src/upload/file.cpp
  src/upload/text.cpp
  src/upload/http.cpp
  src/upload/progress.cpp
  src/upload/metadata.cpp
  src/upload/upload_state.cpp
  src/upload/resumable.cpp
  src/upload/classic.cpp
  src/upload/upload.cpp)
target_include_directories(marlix_upload PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(marlix_upload PUBLIC marlix_core CURL::libcurl)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(marlix_fake_server STATIC tools/fake_server/fake_server.cpp)
target_include_directories(marlix_fake_server PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(marlix_fake_server PUBLIC nlohmann_json::nlohmann_json Threads::Threads
                      PkgConfig::SODIUM PkgConfig::HTTPLIB)

add_executable(marlix-fake-server tools/fake_server/main.cpp)
target_link_libraries(marlix-fake-server PRIVATE marlix_fake_server)

if(EXISTS ${PROJECT_SOURCE_DIR}/tests/upload)
  file(GLOB UPLOAD_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/upload/*.cpp)
  marlix_test(test_upload unit SOURCES ${UPLOAD_TEST_SOURCES} LIBS marlix_upload marlix_fake_server)
  # Faults are written with designated initialisers that leave the other members at their defaults.
  target_compile_options(test_upload PRIVATE -Wno-missing-field-initializers)
endif()
