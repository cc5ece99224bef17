# The window shell: core logic, the embedded assets, the headless backend for tests and the
# GTK/WebKit backend with its services.

# --- build-time asset embedder (host program) ---------------------------------------------
add_executable(embed_assets tools/embed_assets/main.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

# --- the web export ------------------------------------------------------------------------
set(MARLIX_ASSET_DIR "${MARLIX_WEB_DIST}")
set(MARLIX_ASSET_DEPENDS "")
set(_web_dir "${PROJECT_SOURCE_DIR}/web")
if(MARLIX_BUILD_WEB AND EXISTS "${_web_dir}/package.json")
  find_program(NPM_EXECUTABLE npm REQUIRED)
  file(GLOB_RECURSE _web_sources CONFIGURE_DEPENDS
       "${_web_dir}/src/*" "${_web_dir}/app/*" "${_web_dir}/public/*" "${_web_dir}/pages/*")
  file(GLOB _web_configs CONFIGURE_DEPENDS "${_web_dir}/*.json" "${_web_dir}/*.ts"
       "${_web_dir}/*.js" "${_web_dir}/*.mjs" "${_web_dir}/*.html" "${_web_dir}/*/index.html")
  set(_web_stamp "${CMAKE_BINARY_DIR}/web-export.stamp")
  # Server settings reach the pages as Vite variables; unset ones leave the environment's.
  set(_web_env "")
  foreach(_pair "VITE_ORVIX_DEFAULT_URL=MARLIX_KNOWLEDGE_URL" "VITE_CONTROL_PLANE_URL=MARLIX_CONTROL_PLANE_URL"
                "VITE_ORVIX_SERVICE_KEY=MARLIX_SERVICE_KEY" "VITE_BETA_TERMS_URL=MARLIX_BETA_TERMS_URL")
    string(REPLACE "=" ";" _kv "${_pair}")
    list(GET _kv 0 _vite)
    list(GET _kv 1 _setting)
    if(NOT "${${_setting}}" STREQUAL "")
      list(APPEND _web_env "${_vite}=${${_setting}}")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT "${_web_stamp}"
    COMMAND sh -c "[ -d node_modules ] || npm ci"
    COMMAND "${CMAKE_COMMAND}" -E env ${_web_env} "${NPM_EXECUTABLE}" run build
    COMMAND "${CMAKE_COMMAND}" -E touch "${_web_stamp}"
    WORKING_DIRECTORY "${_web_dir}"
    DEPENDS ${_web_sources} ${_web_configs}
    COMMENT "Building the web export (npm run build)"
    VERBATIM USES_TERMINAL)
  set(MARLIX_ASSET_DEPENDS "${_web_stamp}")
elseif(EXISTS "${MARLIX_WEB_DIST}/index.html")
  file(GLOB_RECURSE MARLIX_ASSET_DEPENDS CONFIGURE_DEPENDS "${MARLIX_WEB_DIST}/*")
else()
  # No export and no web build: a small page, so the native build never needs node.
  set(MARLIX_ASSET_DIR "${CMAKE_BINARY_DIR}/placeholder-web")
  file(WRITE "${MARLIX_ASSET_DIR}/index.html"
       "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>marlix</title></head>"
       "<body><h1>Marlix</h1><p>Die Weboberfläche wurde nicht mitgebaut.</p></body></html>\n")
  set(MARLIX_ASSET_DEPENDS "${MARLIX_ASSET_DIR}/index.html")
endif()

set(_gen "${CMAKE_BINARY_DIR}/generated")
add_custom_command(
  OUTPUT "${_gen}/embedded_assets.cpp" "${_gen}/embedded_assets.bin"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_gen}"
  COMMAND embed_assets "${MARLIX_ASSET_DIR}" "${_gen}/embedded_assets.cpp"
          "${_gen}/embedded_assets.bin"
  DEPENDS embed_assets ${MARLIX_ASSET_DEPENDS}
  COMMENT "Embedding the web export"
  VERBATIM)
add_library(marlix_embedded_assets STATIC "${_gen}/embedded_assets.cpp")
set_source_files_properties("${_gen}/embedded_assets.cpp" PROPERTIES
                            OBJECT_DEPENDS "${_gen}/embedded_assets.bin")
target_link_libraries(marlix_embedded_assets PUBLIC marlix_shell)

# --- shell core ----------------------------------------------------------------------------
add_library(marlix_shell STATIC
  src/shell/app.cpp
  src/shell/ipc.cpp
  src/shell/capability.cpp
  src/shell/assets.cpp
  src/shell/menu.cpp
  src/shell/paths.cpp
  src/shell/page_origin.cpp)
target_include_directories(marlix_shell PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(marlix_shell PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(marlix_shell PUBLIC marlix_core nlohmann_json::nlohmann_json
                      PkgConfig::BROTLI Threads::Threads)

# --- headless backend (tests) --------------------------------------------------------------
add_library(marlix_shell_headless STATIC src/shell/headless/headless.cpp)
target_link_libraries(marlix_shell_headless PUBLIC marlix_shell)

# --- services that need no display ---------------------------------------------------------
add_library(marlix_shell_services STATIC
  src/shell/services_autostart.cpp
  src/shell/services_updater.cpp)
target_link_libraries(marlix_shell_services PUBLIC marlix_shell CURL::libcurl PkgConfig::SODIUM)

# --- GTK/WebKit backend --------------------------------------------------------------------
if(MARLIX_GTK)
  add_library(marlix_shell_gtk STATIC
    src/shell/gtk/gtk_backend.cpp
    src/shell/gtk/bridge.cpp
    src/shell/gtk/single_instance.cpp
    src/shell/gtk/glib_log.cpp
    src/shell/gtk/render_policy.cpp
    src/shell/services_desktop.cpp)
  target_link_libraries(marlix_shell_gtk PUBLIC marlix_shell marlix_shell_services marlix_gio_open
                        PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::NOTIFY PkgConfig::GIO
                        PkgConfig::X11 PkgConfig::EGL)
  if(MARLIX_TEST_HOOKS)
    target_compile_definitions(marlix_shell_gtk PRIVATE MARLIX_TEST_HOOKS=1)
  endif()
endif()

# --- tests ---------------------------------------------------------------------------------
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/shell)
  if(NOT TARGET PkgConfig::HTTPLIB)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  marlix_test(test_shell unit
    SOURCES tests/shell/assets_test.cpp tests/shell/capability_test.cpp
            tests/shell/app_test.cpp tests/shell/services_test.cpp
    LIBS marlix_shell_headless marlix_shell_services marlix_embedded_assets
         PkgConfig::HTTPLIB)
  if(MARLIX_GTK)
    add_executable(test_shell_gtk tests/shell/gtk_test.cpp)
    target_link_libraries(test_shell_gtk PRIVATE marlix_shell_gtk marlix_shell_headless PkgConfig::HTTPLIB
                          GTest::gtest_main)
    target_include_directories(test_shell_gtk PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME shell_gtk_xvfb
             COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/with_xvfb.sh $<TARGET_FILE:test_shell_gtk>)
    set_tests_properties(shell_gtk_xvfb PROPERTIES LABELS xvfb TIMEOUT 300)
  endif()
endif()

# The end-to-end run of the real program; defined once every part has added its targets.
function(_marlix_add_e2e)
  if(TARGET marlix AND MARLIX_TEST_HOOKS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/run_e2e.py)
    find_package(Python3 COMPONENTS Interpreter)
    if(Python3_FOUND)
      add_test(NAME marlix_e2e
               COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/with_xvfb.sh
                       ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/run_e2e.py
                       $<TARGET_FILE:marlix>)
      set_tests_properties(marlix_e2e PROPERTIES LABELS xvfb TIMEOUT 600)
      set(_e2e ${PROJECT_SOURCE_DIR}/tests/e2e)
      # Sign-in in the main window.
      marlix_page_window_test(signin_e2e ${_e2e}/e2e_signin.py 300)
      # A chat in the main window: a streamed answer with its sources and a sandboxed generated page.
      marlix_page_window_test(chat_e2e ${_e2e}/e2e_chat.py 300)
      # Mail and calendar in the main window: a hostile mail runs nothing, a recorded meeting's recap opens.
      marlix_page_window_test(inbox_e2e ${_e2e}/e2e_inbox.py 300)
      # Global search, every document preview and a viewer window in the real main window.
      marlix_page_window_test(previews_e2e ${_e2e}/e2e_previews.py 300)
      # The account area in the main window: a left-over recording uploaded from the banner, and an
      # account connected through the system browser and the poll.
      marlix_page_window_test(account_e2e ${_e2e}/e2e_account.py 300)
    endif()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _marlix_add_e2e)
