# Tests of the Creator's application shell. Included from application.cmake.
set(_creator_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# The link finder and the logic of the preferences, About and menu (unit).
foreach(_name links preferences)
  add_executable(creator_application_${_name}_tests ${_creator_tests}/application_${_name}_test.cpp)
  target_link_libraries(creator_application_${_name}_tests PRIVATE creator_app GTest::gtest_main)
  target_include_directories(creator_application_${_name}_tests PRIVATE
                             ${PROJECT_SOURCE_DIR}/settings/tests)
  target_compile_definitions(creator_application_${_name}_tests PRIVATE
                             CREATOR_APP="${SENDALO_CREATOR_APP}")
  gtest_discover_tests(creator_application_${_name}_tests PROPERTIES LABELS unit TIMEOUT 120
                       DISCOVERY_TIMEOUT 60)
endforeach()
