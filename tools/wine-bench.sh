#!/usr/bin/env bash
# The walkers of scrivelle.dll beside their baselines under Wine: builds the
# win32 build's walker_bench and runs it in that build's Wine prefix. It opens
# no window, so it runs with or without an X display.
#
#   tools/wine-bench.sh [ROUNDS [FILTER]]    e.g. tools/wine-bench.sh 5 smooth/horizontal
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${JOBS:-8}

cmake --preset win32 --log-level=WARNING >/dev/null
cmake --build build/win32 -j "$jobs" --target walker_bench >/dev/null
export WINEPREFIX=$root/build/win32/wineprefix
exec tools/wine-run.sh build/win32/bin/walker_bench.exe "$@"
