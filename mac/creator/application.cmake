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

set(CMAKE_AUTOMOC ON)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(creator_app_gui STATIC
  gui/creator_application.cpp
  gui/creator_preferences_window.cpp
  gui/creator_about_window.cpp
  gui/link_text_view.cpp
)
target_include_directories(creator_app_gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/gui)
# The custom alert and the icon reader are Sendalo's windows' own.
target_link_libraries(creator_app_gui PUBLIC creator_app creator_definition_gui creator_browser_gui
                      uploader_gui Qt6::Widgets)

set(SENDALO_CREATOR_APP "${CMAKE_BINARY_DIR}/Sendalo Creator.app")
set(SENDALO_CREATOR_APP "${SENDALO_CREATOR_APP}" CACHE INTERNAL
    "The Sendalo Creator application bundle in the build folder")
set(_creator_resources "${SENDALO_CREATOR_APP}/Contents/Resources")

add_executable(sendalo_creator main.cpp)
target_link_libraries(sendalo_creator PRIVATE creator_app_gui)
set_target_properties(sendalo_creator PROPERTIES
  OUTPUT_NAME "Sendalo Creator"
  RUNTIME_OUTPUT_DIRECTORY "${SENDALO_CREATOR_APP}/Contents/MacOS")
configure_file(Info.plist.in "${SENDALO_CREATOR_APP}/Contents/Info.plist" @ONLY)

add_executable(make_finger_cursor tools/make_finger_cursor.cpp)
target_link_libraries(make_finger_cursor PRIVATE Qt6::Gui)
add_custom_command(OUTPUT "${_creator_resources}/sendalo.icns"
  COMMAND make_icns "${_creator_resources}/sendalo.icns"
  DEPENDS make_icns
  COMMENT "Drawing the Creator's sendalo.icns")
add_custom_command(OUTPUT "${_creator_resources}/fingerCursor.png"
  COMMAND make_finger_cursor "${_creator_resources}/fingerCursor.png"
  DEPENDS make_finger_cursor
  COMMENT "Drawing the Creator's fingerCursor.png")
add_custom_command(OUTPUT "${_creator_resources}/vorlintu.tst"
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/resources/vorlintu.tst
          "${_creator_resources}/vorlintu.tst"
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/vorlintu.tst
  COMMENT "Placing vorlintu.tst in Sendalo Creator.app")
add_custom_command(OUTPUT "${SENDALO_CREATOR_APP}/Contents/Frameworks/StuffIt.framework/StuffIt"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${SENDALO_CREATOR_APP}/Contents/Frameworks/StuffIt.framework"
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${SENDALO_STUFFIT_FRAMEWORK}
          "${SENDALO_CREATOR_APP}/Contents/Frameworks/StuffIt.framework"
  DEPENDS stuffit_engine
  COMMENT "Placing the StuffIt engine in Sendalo Creator.app")
add_custom_target(sendalo_creator_bundle ALL DEPENDS
  "${_creator_resources}/sendalo.icns"
  "${_creator_resources}/fingerCursor.png"
  "${_creator_resources}/vorlintu.tst"
  "${SENDALO_CREATOR_APP}/Contents/Frameworks/StuffIt.framework/StuffIt")
add_dependencies(sendalo_creator sendalo_creator_bundle)

if(SENDALO_BUILD_TESTS)
  include(${CMAKE_CURRENT_SOURCE_DIR}/tests/application_tests.cmake)
endif()
