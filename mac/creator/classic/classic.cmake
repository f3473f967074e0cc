# The Classic Mac OS package: the steps the Classic builder takes (creator_classic), and
# the two Classic programs it carries. Each program is one of ours whose data fork is the
# executable and whose resource fork holds what it reads; make_classic_program wraps it
# as MacBinary, and the bundle gets ClassicUploader.bin and StuffitArchiver.bin.
set(_classic_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(creator_classic STATIC ${_classic_dir}/../classic_package.cpp)
target_include_directories(creator_classic PUBLIC ${_classic_dir}/..)
target_link_libraries(creator_classic PUBLIC mac_macbinary mac_platform settings)

# The uploader: its settings from its "uplP" resources, the upload through the transfer library.
add_executable(classic_uploader_program ${_classic_dir}/classic_uploader_program.cpp)
target_include_directories(classic_uploader_program PRIVATE ${_classic_dir}/..)
target_link_libraries(classic_uploader_program PRIVATE transfer settings mac_files)

# The archiving program carries our StuffIt writer itself: it runs from the build folder,
# where no framework lies beside it.
add_executable(classic_stuffit_archiver_program
  ${_classic_dir}/stuffit_archiver_program.cpp
  ${PROJECT_SOURCE_DIR}/mac/stuffit/sit5_writer.cpp
  ${PROJECT_SOURCE_DIR}/mac/stuffit/lzh_encoder.cpp)
target_include_directories(classic_stuffit_archiver_program PRIVATE ${_classic_dir}/..
                           ${PROJECT_SOURCE_DIR}/mac/stuffit)
target_link_libraries(classic_stuffit_archiver_program PRIVATE mac_files)
# Both programs travel in every Classic package: shipped without their symbols.
target_link_options(classic_uploader_program PRIVATE -s)
target_link_options(classic_stuffit_archiver_program PRIVATE -s)

add_executable(make_classic_program ${_classic_dir}/make_classic_program.cpp)
target_include_directories(make_classic_program PRIVATE ${_classic_dir}/..)
target_link_libraries(make_classic_program PRIVATE mac_macbinary)

add_custom_command(OUTPUT "${_creator_resources}/ClassicUploader.bin"
  COMMAND make_classic_program uploader $<TARGET_FILE:classic_uploader_program>
          "${_creator_resources}/ClassicUploader.bin"
  DEPENDS make_classic_program classic_uploader_program
  COMMENT "Writing ClassicUploader.bin into Sendalo Creator.app")
add_custom_command(OUTPUT "${_creator_resources}/StuffitArchiver.bin"
  COMMAND make_classic_program archiver $<TARGET_FILE:classic_stuffit_archiver_program>
          "${_creator_resources}/StuffitArchiver.bin"
  DEPENDS make_classic_program classic_stuffit_archiver_program
  COMMENT "Writing StuffitArchiver.bin into Sendalo Creator.app")
add_custom_target(sendalo_creator_classic_programs ALL DEPENDS
  "${_creator_resources}/ClassicUploader.bin"
  "${_creator_resources}/StuffitArchiver.bin")
add_dependencies(sendalo_creator sendalo_creator_classic_programs)

if(SENDALO_BUILD_TESTS)
  add_executable(creator_classic_package_tests ${_classic_dir}/../tests/classic_package_test.cpp)
  target_link_libraries(creator_classic_package_tests PRIVATE creator_classic mac_test_support
                        sendalo_test_fixtures GTest::gtest_main)
  target_compile_definitions(creator_classic_package_tests PRIVATE
    SENDALO_CLASSIC_UPLOADER_BIN="${_creator_resources}/ClassicUploader.bin"
    SENDALO_CLASSIC_ARCHIVER_BIN="${_creator_resources}/StuffitArchiver.bin")
  add_dependencies(creator_classic_package_tests sendalo_creator_classic_programs)
  gtest_discover_tests(creator_classic_package_tests PROPERTIES LABELS integration TIMEOUT 300
                       DISCOVERY_TIMEOUT 120)
endif()
