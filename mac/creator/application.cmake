# The Creator's application shell: start-up and menu logic (creator_app), its Qt windows
# (creator_app_gui), and "Sendalo Creator.app" laid out as it ships.
add_library(creator_app STATIC
  app_delegate.cpp
  creator_preferences_controller.cpp
  about_window_controller.cpp
  text_view_with_links.cpp
)
target_include_directories(creator_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(creator_app PUBLIC settings mac_panels mac_stuffit)

if(SENDALO_BUILD_TESTS)
  include(${CMAKE_CURRENT_SOURCE_DIR}/tests/application_tests.cmake)
endif()
