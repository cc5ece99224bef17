# marlix_test(NAME LABEL SOURCES... LIBS ...): one GoogleTest program, its cases listed in CTest.
function(marlix_test name label)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

# marlix_page_window_test(NAME SCRIPT TIMEOUT): a window test of the real program's pages against the
# web application's fake servers (node), run under Xvfb. The servers take free ports of their own,
# which the test hands to the program; a test that cannot run here ends with exit code 77 (skipped).
# Needs node; without it the test is not defined.
function(marlix_page_window_test name script timeout)
  find_program(NODE_EXECUTABLE node)
  if(NODE_EXECUTABLE)
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/with_xvfb.sh ${Python3_EXECUTABLE} ${script}
                     $<TARGET_FILE:marlix> ${PROJECT_SOURCE_DIR}/web)
    set_tests_properties(${name} PROPERTIES LABELS xvfb TIMEOUT ${timeout} SKIP_RETURN_CODE 77)
  endif()
endfunction()

# marlix_forbid_includes(TARGET FOLDER...): the build of TARGET fails when one of the sources and
# headers of its folder includes a header from one of the named folders of src/ (the layers it
# must not use). Every module sees all of src/ on its include path; this makes the link line the
# whole truth about what a module uses.
function(marlix_forbid_includes target)
  get_target_property(_dir ${target} SOURCE_DIR)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS "${_dir}/*.cpp" "${_dir}/*.hpp" "${_dir}/*.h")
  # Lists travel to the script joined by "|", which no path here contains.
  list(JOIN _files "|" _file_arg)
  list(JOIN ARGN "|" _folder_arg)
  list(JOIN ARGN ", " _folder_names)
  set(_stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.includes.stamp")
  add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DFILES=${_file_arg}" "-DFOLDERS=${_folder_arg}"
            "-DROOT=${PROJECT_SOURCE_DIR}/src" "-DSTAMP=${_stamp}"
            -P "${PROJECT_SOURCE_DIR}/cmake/forbid_includes.cmake"
    DEPENDS ${_files} "${PROJECT_SOURCE_DIR}/cmake/forbid_includes.cmake"
    COMMENT "Checking that ${target} includes nothing from ${_folder_names}"
    VERBATIM)
  add_custom_target(${target}_include_check DEPENDS "${_stamp}")
  add_dependencies(${target} ${target}_include_check)
endfunction()
