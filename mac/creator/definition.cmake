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
