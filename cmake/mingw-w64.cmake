# Cross-compiles for 64-bit Windows with Debian's mingw-w64; programs and tests run under Wine.
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SENDALO_MINGW_TRIPLE x86_64-w64-mingw32)
# The POSIX-thread variants: the win32 ones have no std::thread.
set(CMAKE_C_COMPILER ${SENDALO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SENDALO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SENDALO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SENDALO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 is the oldest system served.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
# libgcc, libstdc++ and winpthread linked in: the .exe files run without their DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# add_test and gtest_discover_tests run the .exe files through Wine, in a prefix of the
# build's own (the top-level build creates it fresh for each test run) so that a user's
# ~/.wine is neither needed nor touched. Without a display Wine must not offer to
# install Mono or Gecko.
if(NOT DEFINED SENDALO_WINEPREFIX)
  set(SENDALO_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "WINEPREFIX=${SENDALO_WINEPREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
    sh "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
# Tests whose windows must really be drawn (tray, screenshots) run on a virtual display:
#   set_target_properties(T PROPERTIES CROSSCOMPILING_EMULATOR "${SENDALO_DISPLAY_EMULATOR}")
# with the test property RESOURCE_LOCK display.
set(SENDALO_DISPLAY_EMULATOR
    env "WINEPREFIX=${SENDALO_WINEPREFIX}" WINEDEBUG=-all
    sh "${CMAKE_CURRENT_LIST_DIR}/wine-run-display.sh")
