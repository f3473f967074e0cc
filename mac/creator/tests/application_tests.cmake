# Tests of the Creator's application shell. Included from application.cmake.
set(_creator_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# The link finder and the logic of the preferences, About and menu (unit).
foreach(_name links preferences delegate)
  add_executable(creator_application_${_name}_tests ${_creator_tests}/application_${_name}_test.cpp)
  target_link_libraries(creator_application_${_name}_tests PRIVATE creator_app GTest::gtest_main)
  target_include_directories(creator_application_${_name}_tests PRIVATE
                             ${PROJECT_SOURCE_DIR}/settings/tests)
  target_compile_definitions(creator_application_${_name}_tests PRIVATE
                             CREATOR_APP="${SENDALO_CREATOR_APP}")
  gtest_discover_tests(creator_application_${_name}_tests PROPERTIES LABELS unit TIMEOUT 120
                       DISCOVERY_TIMEOUT 60)
endforeach()
# The start-up loads the engine from the built bundle's private copy.
add_dependencies(creator_application_delegate_tests sendalo_creator_bundle)

# "Sendalo Creator.app" as built, read with xmllint and through Bundle (unit).
add_executable(creator_application_bundle_tests ${_creator_tests}/application_bundle_test.cpp)
target_link_libraries(creator_application_bundle_tests PRIVATE creator_app GTest::gtest_main)
target_include_directories(creator_application_bundle_tests PRIVATE ${PROJECT_SOURCE_DIR}/settings/tests)
target_compile_definitions(creator_application_bundle_tests PRIVATE
  CREATOR_APP="${SENDALO_CREATOR_APP}"
  CREATOR_VORLINTU_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/resources/vorlintu.tst")
add_dependencies(creator_application_bundle_tests sendalo_creator)
gtest_discover_tests(creator_application_bundle_tests PROPERTIES LABELS unit TIMEOUT 120
                     DISCOVERY_TIMEOUT 60)

# The preferences window, its notice sheet, the About window, the link view and the menu,
# offscreen; PNGs under screenshots/.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(creator_application_windows_tests ${_creator_tests}/application_windows_test.cpp)
target_link_libraries(creator_application_windows_tests PRIVATE creator_app_gui Qt6::Test)
target_include_directories(creator_application_windows_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/mac/uploader/gui/tests ${PROJECT_SOURCE_DIR}/settings/tests)
target_compile_definitions(creator_application_windows_tests PRIVATE
  SENDALO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
  CREATOR_APP="${SENDALO_CREATOR_APP}")
add_dependencies(creator_application_windows_tests sendalo_creator_bundle)
add_test(NAME creator_gui.application_windows COMMAND creator_application_windows_tests)
set_tests_properties(creator_gui.application_windows PROPERTIES
  LABELS gui TIMEOUT 180 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
