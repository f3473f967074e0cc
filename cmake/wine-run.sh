#!/bin/sh
# Runs a Windows program under Wine; the toolchain's emulator for add_test and
# gtest_discover_tests. WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES come from the caller.
#
# Wine starts its server and system processes on demand, and those inherit the
# caller's output pipe: ctest would then wait for them to exit, seconds after every
# test. So they are started here first, away from the pipe, and the server is kept
# for a minute after the last program.
if [ ! -d "${WINEPREFIX:-$HOME/.wine}" ]; then
    wine wineboot -i </dev/null >/dev/null 2>&1
fi
if wineserver -p60 </dev/null >/dev/null 2>&1; then
    wine wineboot </dev/null >/dev/null 2>&1
fi
exec wine "$@"
