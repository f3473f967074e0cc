# The definition window's logic: its form model, checks and Create's hand-over to the
# package build. QtGui only for loading icon images; no widgets.
find_package(Qt6 REQUIRED COMPONENTS Gui)
add_library(creator_definition STATIC
  ${CMAKE_CURRENT_LIST_DIR}/new_uploader_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_build.cpp
)
target_include_directories(creator_definition PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(creator_definition PUBLIC mac_platform mac_formatters settings Qt6::Gui)

if(SENDALO_BUILD_TESTS)
  add_executable(creator_definition_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/new_uploader_controller_test.cpp)
  target_link_libraries(creator_definition_tests PRIVATE creator_definition GTest::gtest_main)
  target_include_directories(creator_definition_tests PRIVATE ${PROJECT_SOURCE_DIR}/settings/tests)
  gtest_discover_tests(creator_definition_tests PROPERTIES LABELS unit TIMEOUT 120
                       DISCOVERY_TIMEOUT 60)
endif()

# The definition window drawn with Qt, over the logic above; its mail server sheet and
# alerts are Sendalo's.
set(CMAKE_AUTOMOC ON)
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
add_library(creator_definition_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gui/new_uploader_window.cpp
)
target_include_directories(creator_definition_gui PUBLIC ${CMAKE_CURRENT_LIST_DIR}/gui)
target_link_libraries(creator_definition_gui PUBLIC creator_definition uploader_gui Qt6::Widgets)

if(SENDALO_BUILD_TESTS)
  # Driven offscreen with QTest; PNGs of what it showed go to the build folder's screenshots/.
  add_executable(creator_definition_window_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/new_uploader_window_test.cpp)
  target_link_libraries(creator_definition_window_tests PRIVATE creator_definition_gui Qt6::Test)
  target_include_directories(creator_definition_window_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/mac/uploader/gui/tests)
  target_compile_definitions(creator_definition_window_tests PRIVATE
    SENDALO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_test(NAME creator_gui.definition_window COMMAND creator_definition_window_tests)
  set_tests_properties(creator_gui.definition_window PROPERTIES
    LABELS gui TIMEOUT 180 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
