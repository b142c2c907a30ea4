#!/usr/bin/env bash
# Runs a win32 program under Wine, as CTest's emulator for the win32 build.
# A persistent wineserver keeps each further start short; it ends by itself a
# while after the last program exits. The Wine prefix is the caller's
# WINEPREFIX (each win32 build sets its own), or one under build/.
#
# Programs that load USER32 want a desktop: give them an X display (Xvfb)
# that outlives the wineserver, or each start waits for a desktop that never
# comes. tools/dev.sh test does this.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/../build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Create the prefix once, under a lock, so parallel tests do not race.
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
    flock -u 9
    exec 9>&-
fi
wineserver -p30 >/dev/null 2>&1 || true
exec wine "$@"
