#!/usr/bin/env bash
# Runs a win32 program under Wine, as CTest's emulator for the win32 build.
# The Wine prefix is the caller's WINEPREFIX (each win32 build sets its own),
# or one under build/.
#
#   tools/wine-run.sh PROGRAM [ARGS...]
#   tools/wine-run.sh --settle      make and settle the prefix, then return
#
# The prefix is made once, under a lock, and settled before any program runs
# in it: wineboot, the settings below, and a wait until that wineserver has
# written the registry and ended. Settings:
#   - X11 windows not managed: with no window manager on the display (Xvfb),
#     Wine waits 2 s for one at each hide or destroy of a top-level window.
#     scrivelle.exe keeps managed windows, so that its panel looks and sits
#     on the screen as a person running it meets it (tools/panel-screenshot.sh);
#   - no winemenubuilder (menu entries and file associations), no Mono
#     (mscoree) and no Gecko (mshtml): nothing the programs here use.
#
# Each start then connects to a running wineserver; the first start of a
# server boots Wine's services, which takes seconds. tools/dev.sh test keeps
# one server for the whole run; a server this script starts stays 30 s after
# the last program.
#
# Programs that load USER32 want a desktop: give them an X display (Xvfb)
# that outlives the wineserver, or each start waits for a desktop that never
# comes. tools/dev.sh test does this.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/../build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe,mscoree,mshtml=}
settled=$WINEPREFIX/.settled

settle() {
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$settled" ]; then
        [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
        printf '%s\r\n' 'REGEDIT4' '' \
            '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Managed"="N"' '' \
            '[HKEY_CURRENT_USER\Software\Wine\AppDefaults\scrivelle.exe\X11 Driver]' '"Managed"="Y"' '' \
            '[HKEY_CURRENT_USER\Software\Wine\DllOverrides]' \
            '"winemenubuilder.exe"=""' '"mscoree"=""' '"mshtml"=""' '' \
            >"$WINEPREFIX/drive_c/settings.reg"
        wine regedit /S 'C:\settings.reg' </dev/null >/dev/null 2>&1
        # Until this server ends, the registry may not be on disk, and a
        # program started meanwhile would wait for it.
        wineserver -w
        touch "$settled"
    fi
    flock -u 9
    exec 9>&-
}

[ -f "$settled" ] || settle
[ "${1:-}" = --settle ] && exit 0
wineserver -p30 </dev/null >/dev/null 2>&1 || true
if [ -t 1 ]; then
    exec wine "$@"
fi
# Wine's own processes that a program starts (the desktop's explorer, the
# services, the wineserver) inherit its output and keep it open long after
# the program ends: a caller reading a pipe, as CTest does, would wait for
# them. The program writes into files instead, which are then passed on.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit $status
