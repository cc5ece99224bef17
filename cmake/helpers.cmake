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
