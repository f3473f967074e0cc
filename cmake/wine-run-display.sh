#!/bin/sh
# Runs a Windows program under Wine on a virtual X display (Xvfb), for tests whose windows
# must really be drawn: the tray, screenshots. It uses a copy of the test prefix
# ("$WINEPREFIX-display") with the X11 driver instead of the null one, and Wine drawing
# its own window frames (no window manager runs on Xvfb). Tests using it must not run at
# the same time (ctest RESOURCE_LOCK display): they share that prefix's server.
set -u
base="${WINEPREFIX:?WINEPREFIX must name the test prefix}"
display_prefix="$base-display"
here=$(dirname "$0")

(
    flock 9
    if [ ! -f "$display_prefix/.display-ready" ]; then
        rm -rf "$display_prefix"
        cp -a "$base" "$display_prefix" || exit 1
        rm -f "$display_prefix"/wineserver* 2>/dev/null
        WINEPREFIX="$display_prefix" wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f \
            </dev/null >/dev/null 2>&1
        WINEPREFIX="$display_prefix" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
            </dev/null >/dev/null 2>&1 || exit 1
        WINEPREFIX="$display_prefix" wineserver -k </dev/null >/dev/null 2>&1
        touch "$display_prefix/.display-ready"
    fi
) 9>"$base-display.lock" || { echo "wine-run-display: cannot make $display_prefix" >&2; exit 1; }

export WINEPREFIX="$display_prefix"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe="
# The server and desktop belong to this display: they end with it.
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    sh "$0/wine-run.sh" "$@"; rc=$?
    wineserver -k </dev/null >/dev/null 2>&1
    exit $rc' "$here" "$@"
