# The Creator's command line (creator_cli): definitions checked and built, the server
# tested and listed, with the window's controller and the browser's logic.
add_library(creator_cli STATIC ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp)
target_include_directories(creator_cli PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(creator_cli PUBLIC creator_definition creator_browser settings mac_platform)
target_link_libraries(sendalo_creator PRIVATE creator_cli)

if(SENDALO_BUILD_TESTS AND NOT WIN32)
  # In-process runs against pyftpdlib, and the built program for its start-up.
  add_executable(creator_command_line_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/command_line_test.cpp)
  target_link_libraries(creator_command_line_tests PRIVATE creator_cli sendalo_test_fixtures
                        GTest::gtest_main)
  target_include_directories(creator_command_line_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/settings/tests)
  target_compile_definitions(creator_command_line_tests PRIVATE
    SENDALO_CREATOR_TEST_FILE="${SENDALO_CREATOR_TEST_FILE}"
    SENDALO_CREATOR_EXECUTABLE="$<TARGET_FILE:sendalo_creator>")
  add_dependencies(creator_command_line_tests sendalo_creator)
  gtest_discover_tests(creator_command_line_tests PROPERTIES LABELS integration TIMEOUT 300
                       DISCOVERY_TIMEOUT 120)
endif()
