# The remote folder browser and the connection test: the logic (creator_browser) and its
# Qt sheets (creator_browser_gui).
add_library(creator_browser STATIC
  ${CMAKE_CURRENT_LIST_DIR}/remote_folder_data_source.cpp
)
target_include_directories(creator_browser PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(creator_browser PUBLIC mac_connector mac_inventory settings)
# The test file the connection test uploads; the bundle copies it into Contents/Resources.
set(SENDALO_CREATOR_TEST_FILE ${CMAKE_CURRENT_LIST_DIR}/resources/vorlintu.tst)

if(SENDALO_BUILD_TESTS AND NOT WIN32)
  # Against pyftpdlib and proftpd, and a scripted server that never answers.
  add_executable(creator_remote_folder_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/remote_folder_data_source_test.cpp)
  target_link_libraries(creator_remote_folder_tests PRIVATE creator_browser mac_test_support
                        sendalo_test_fixtures GTest::gtest_main)
  target_compile_definitions(creator_remote_folder_tests PRIVATE
    SENDALO_CREATOR_TEST_FILE="${SENDALO_CREATOR_TEST_FILE}")
  gtest_discover_tests(creator_remote_folder_tests PROPERTIES LABELS integration TIMEOUT 300
                       DISCOVERY_TIMEOUT 120)
endif()

# The sheets drawn with Qt; the custom alert is Sendalo's.
if(NOT WIN32)
  set(CMAKE_AUTOMOC ON)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  add_library(creator_browser_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/gui/remote_folder_sheets.cpp)
  target_include_directories(creator_browser_gui PUBLIC ${CMAKE_CURRENT_LIST_DIR}/gui)
  target_link_libraries(creator_browser_gui PUBLIC creator_browser uploader_gui Qt6::Widgets)

  if(SENDALO_BUILD_TESTS)
    # The sheets driven offscreen against pyftpdlib; PNGs of each under screenshots/.
    add_executable(creator_remote_folder_sheets_tests
      ${CMAKE_CURRENT_LIST_DIR}/tests/remote_folder_sheets_test.cpp)
    target_link_libraries(creator_remote_folder_sheets_tests PRIVATE creator_browser_gui
                          sendalo_test_fixtures Qt6::Test)
    target_include_directories(creator_remote_folder_sheets_tests PRIVATE
      ${PROJECT_SOURCE_DIR}/mac/uploader/gui/tests)
    target_compile_definitions(creator_remote_folder_sheets_tests PRIVATE
      SENDALO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
      SENDALO_CREATOR_TEST_FILE="${SENDALO_CREATOR_TEST_FILE}")
    add_test(NAME creator_gui.remote_folder_sheets COMMAND creator_remote_folder_sheets_tests)
    set_tests_properties(creator_gui.remote_folder_sheets PROPERTIES
      LABELS "gui;integration" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()
