#!/usr/bin/env bash
# The win32 build's PNG readers under Wine: our own reader on zlib against
# stb_image, on a sample picture of the given size written as an 8-bit RGB
# PNG by the native program, and the same natively (ISA-L). Not part of the
# tests.
#
#   tools/wine-png-bench.sh [WIDTHxHEIGHT [ROUNDS]]    (default 4000x3000, 5)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
size=${1:-4000x3000}
rounds=${2:-5}
jobs=${JOBS:-8}
cmake --preset win32 --log-level=WARNING >/dev/null
cmake --build build/win32 -j "$jobs" --target png_read_bench >/dev/null
cmake --preset native-release --log-level=WARNING >/dev/null
cmake --build build/native-release -j "$jobs" --target png_read_bench scrivelle_tool >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/native-release/bin/scrivelle sample "$work/sample.png" --size "$size" >/dev/null
export WINEPREFIX=$root/build/win32/wineprefix
echo "win32 (Wine):"
tools/wine-run.sh build/win32/bin/png_read_bench.exe "$(winepath -w "$work/sample.png" 2>/dev/null || echo "$work/sample.png")" "$rounds"
echo "native:"
build/native-release/bin/png_read_bench "$work/sample.png" "$rounds"
