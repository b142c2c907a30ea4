#!/usr/bin/env bash
# The walkers of scrivelle.dll beside their baselines under Wine: builds the
# win32 build's walker_bench and runs it in that build's Wine prefix.
#
#   tools/wine-bench.sh [ROUNDS [FILTER]]    e.g. tools/wine-bench.sh 5 smooth/horizontal
#
# Without a DISPLAY an Xvfb of its own is started for the run (the module
# loads USER32, and Wine wants a desktop for it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${JOBS:-8}

cmake --preset win32 --log-level=WARNING >/dev/null
cmake --build build/win32 -j "$jobs" --target walker_bench >/dev/null

export WINEPREFIX=$root/build/win32/wineprefix
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
    display=99
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
        display=$((display + 1))
    done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$display" ] && break
        sleep 0.1
    done
    export DISPLAY=":$display"
    trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
fi
tools/wine-run.sh build/win32/bin/walker_bench.exe "$@"
