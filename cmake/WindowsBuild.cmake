# Cross-builds this source tree for Windows into ${CMAKE_BINARY_DIR}/windows with
# mingw-w64 on every build, and runs its tests under Wine from the top-level ctest
# (label "windows"):
#   ctest --preset default -L windows
if(NOT SENDALO_WINDOWS_BUILD)
  return()
endif()
find_program(SENDALO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT SENDALO_MINGW_CXX)
  message(STATUS "Windows build skipped: x86_64-w64-mingw32-g++-posix not found (scripts/install-deps)")
  return()
endif()

include(ExternalProject)
# A compiler launcher (ccache) given to this build serves the cross build too.
set(_windows_launchers "")
foreach(_language C CXX)
  if(CMAKE_${_language}_COMPILER_LAUNCHER)
    list(APPEND _windows_launchers
         -DCMAKE_${_language}_COMPILER_LAUNCHER=${CMAKE_${_language}_COMPILER_LAUNCHER})
  endif()
endforeach()
set(SENDALO_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
set(SENDALO_WINDOWS_WINEPREFIX ${SENDALO_WINDOWS_DIR}/wineprefix)

ExternalProject_Add(windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${SENDALO_WINDOWS_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/windows-build-steps
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DSENDALO_BUILD_TESTS=${SENDALO_BUILD_TESTS}
    -DSENDALO_WINEPREFIX=${SENDALO_WINDOWS_WINEPREFIX}
    -DSENDALO_PREF_ENCR_KEY=${SENDALO_PREF_ENCR_KEY}
    -DSENDALO_PREF_AUTH_KEY_HEX=${SENDALO_PREF_AUTH_KEY_HEX}
    ${_windows_launchers}
  INSTALL_COMMAND ""
  # The sources are this tree: only the inner build knows whether anything changed.
  BUILD_ALWAYS ON
  USES_TERMINAL_CONFIGURE ON
  USES_TERMINAL_BUILD ON
)

if(NOT SENDALO_BUILD_TESTS)
  return()
endif()
find_program(SENDALO_WINE wine)
find_program(SENDALO_WINESERVER wineserver)
if(NOT SENDALO_WINE OR NOT SENDALO_WINESERVER)
  message(STATUS "Windows tests skipped: wine not found (scripts/install-deps)")
  return()
endif()

# One fresh Wine prefix per test run, made once: its first start takes several seconds.
add_test(NAME windows.wineprefix
  COMMAND ${CMAKE_COMMAND} -DWINE=${SENDALO_WINE} -DWINESERVER=${SENDALO_WINESERVER}
          -DPREFIX=${SENDALO_WINDOWS_WINEPREFIX} -P ${CMAKE_CURRENT_LIST_DIR}/WinePrefix.cmake)
# The inner ctest runs every Windows test program under Wine (the toolchain's emulator)
# and shows the output of those that fail.
add_test(NAME windows.tests
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${SENDALO_WINDOWS_DIR} --output-on-failure
          --no-tests=error)
set_tests_properties(windows.wineprefix PROPERTIES FIXTURES_SETUP wineprefix LABELS windows
                                                   TIMEOUT 300)
set_tests_properties(windows.tests PROPERTIES FIXTURES_REQUIRED wineprefix LABELS windows
                                              TIMEOUT 1800 RESOURCE_LOCK uploader_machine_registry)

# A Linux test program that runs the Windows programs under Wine in the shared test prefix
# (win/uploader/tests/wine_programs.h): its tests are named PREFIX.<test>, labelled
# windows, and wait for the prefix. MACHINE_REGISTRY: its programs write product keys
# under the machine's root, which other Wine tests enumerate, so they run one at a time.
#   sendalo_wine_test(NAME SOURCE FILE PREFIX PREFIX [TIMEOUT S] [MACHINE_REGISTRY]
#                     [LIBRARIES ...] [DEPENDS ...] [DEFINITIONS ...])
function(sendalo_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MACHINE_REGISTRY" "SOURCE;PREFIX;TIMEOUT"
                        "LIBRARIES;DEPENDS;DEFINITIONS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  add_executable(${name} ${arg_SOURCE})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/win/uploader/tests)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  add_dependencies(${name} windows ${arg_DEPENDS})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS}
    WINE_RUN="${PROJECT_SOURCE_DIR}/cmake/wine-run.sh"
    WINEPREFIX_DIR="${SENDALO_WINDOWS_WINEPREFIX}")
  set(lock)
  if(arg_MACHINE_REGISTRY)
    set(lock RESOURCE_LOCK uploader_machine_registry)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${arg_PREFIX}."
                       PROPERTIES LABELS windows TIMEOUT ${arg_TIMEOUT}
                                  FIXTURES_REQUIRED wineprefix ${lock})
endfunction()

# The Uploader's engine as its command line runs under Wine, against real servers that
# run here (pyftpdlib, proftpd, aiosmtpd): a Linux test program drives the Windows one.
sendalo_wine_test(uploader_engine_real_tests
  SOURCE ${PROJECT_SOURCE_DIR}/win/uploader/tests/engine_real_server_test.cpp
  PREFIX windows.engine
  LIBRARIES sendalo_test_fixtures
  DEFINITIONS UPLOADER_ENGINE_EXE="${SENDALO_WINDOWS_DIR}/win/uploader/uploader-engine.exe")

# The settings block as readers that are not ours see it: put-resources.exe brands a copy
# of uploader-settings.exe, wrestool lists the resources, Wine's reg reads the stored value.
sendalo_wine_test(uploader_settings_real_tests
  SOURCE ${PROJECT_SOURCE_DIR}/win/uploader/tests/settings_real_reader_test.cpp
  PREFIX windows.settings
  LIBRARIES settings sendalo_test_fixtures
  DEFINITIONS
    UPLOADER_SETTINGS_EXE="${SENDALO_WINDOWS_DIR}/win/uploader/uploader-settings.exe"
    PUT_RESOURCES_EXE="${SENDALO_WINDOWS_DIR}/win/uploader/put-resources.exe")

# The Uploader program as its user meets it: branded copies started with paths under Wine
# against pyftpdlib, a second start handing over its paths, window-driver.exe answering the
# windows. The context-menu tests (inside windows.tests) enumerate the machine's keys.
sendalo_wine_test(uploader_program_real_tests
  SOURCE ${PROJECT_SOURCE_DIR}/win/uploader/tests/program_real_test.cpp
  PREFIX windows.program MACHINE_REGISTRY
  LIBRARIES settings sendalo_test_fixtures
  DEFINITIONS
    UPLOADER_EXE="${SENDALO_WINDOWS_DIR}/win/uploader/SendaloUploader.exe"
    WINDOW_DRIVER_EXE="${SENDALO_WINDOWS_DIR}/win/uploader/tests/window-driver.exe"
    SHELL_MENU_HOST_EXE="${SENDALO_WINDOWS_DIR}/win/shell_extension/tests/shell-menu-host.exe"
    PUT_RESOURCES_EXE="${SENDALO_WINDOWS_DIR}/win/uploader/put-resources.exe")

# The installer's payload step as icoutils and the installed program see it: the Linux
# installer-patch (as the Creator's builder runs it) fills a copy of an installer carrying
# a stand-in Uploader, which installs it under Wine.
sendalo_wine_test(installer_payload_real_tests
  SOURCE ${PROJECT_SOURCE_DIR}/win/installer/tests/installer_payload_real_test.cpp
  PREFIX windows.installer
  LIBRARIES settings
  DEPENDS installer-patch
  DEFINITIONS
    INSTALLER_EXE="${SENDALO_WINDOWS_DIR}/win/installer/tests/installer-with-standin.exe"
    PATCH_TOOL="$<TARGET_FILE:installer-patch>"
    ICON_SCRIPT="${PROJECT_SOURCE_DIR}/win/installer/tests/make_test_icons.py")

# The installer's silent mode with the real Uploader: installer-patch fills a copy of
# sendalo-installer, "/S /D=folder" installs it under Wine, wrestool and Wine's reg read what
# it wrote, and the installed Uploader uploads to pyftpdlib. It also registers the
# context-menu library.
sendalo_wine_test(installer_silent_real_tests
  SOURCE ${PROJECT_SOURCE_DIR}/win/installer/tests/installer_silent_real_test.cpp
  PREFIX windows.installer TIMEOUT 900 MACHINE_REGISTRY
  LIBRARIES settings installer_core sendalo_test_fixtures
  DEPENDS installer-patch
  DEFINITIONS
    INSTALLER_EXE="${SENDALO_WINDOWS_DIR}/win/installer/sendalo-installer.exe"
    UNINSTALLER_EXE="${SENDALO_WINDOWS_DIR}/win/uninstaller/sendalo-uninstaller.exe"
    WINDOW_DRIVER_EXE="${SENDALO_WINDOWS_DIR}/win/uploader/tests/window-driver.exe"
    PATCH_TOOL="$<TARGET_FILE:installer-patch>"
    ICON_SCRIPT="${PROJECT_SOURCE_DIR}/win/installer/tests/make_test_icons.py")

# Removal as it is met: the real installer, filled by installer-patch, installs two
# uploaders silently; the uninstaller each carries removes them, one silently, one through
# the Uploader's uninstall command with window-driver.exe answering.
sendalo_wine_test(uninstall_real_tests
  SOURCE ${PROJECT_SOURCE_DIR}/win/uninstaller/tests/uninstall_real_test.cpp
  PREFIX windows.uninstall MACHINE_REGISTRY
  DEPENDS installer-patch
  DEFINITIONS
    INSTALLER_EXE="${SENDALO_WINDOWS_DIR}/win/installer/sendalo-installer.exe"
    PATCH_TOOL="$<TARGET_FILE:installer-patch>"
    WINDOW_DRIVER_EXE="${SENDALO_WINDOWS_DIR}/win/uploader/tests/window-driver.exe")

# The Creator's Windows package as its user meets it: the built Creator writes it from a
# definition on its command line, unzip takes the installer out, "/S /D=folder" installs it
# under Wine and the installed Uploader uploads to pyftpdlib.
sendalo_wine_test(creator_windows_package_real_tests
  SOURCE ${PROJECT_SOURCE_DIR}/mac/creator/tests/windows_package_real_test.cpp
  PREFIX windows.creator TIMEOUT 900 MACHINE_REGISTRY
  LIBRARIES settings sendalo_test_fixtures
  DEPENDS sendalo_creator
  DEFINITIONS
    CREATOR_EXE="$<TARGET_FILE:sendalo_creator>"
    WINDOW_DRIVER_EXE="${SENDALO_WINDOWS_DIR}/win/uploader/tests/window-driver.exe")
