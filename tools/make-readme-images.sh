#!/usr/bin/env bash
# Makes the README's pictures with the command-line renderer: the project's
# sample picture and the sample rendered in each of the four directions.
#
#   tools/make-readme-images.sh [OUT_DIR]     (default docs/images)
#
# Uses $SCRIVELLE when set, else the optimised native build's program,
# building it first when it is missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/docs/images}
scrivelle=${SCRIVELLE:-$root/build/native-release/bin/scrivelle}
if [ ! -x "$scrivelle" ]; then
    (cd "$root" && cmake --preset native-release >/dev/null &&
        cmake --build build/native-release -j "$(nproc)" --target scrivelle_tool >/dev/null)
fi
mkdir -p "$out"
size=320x240
"$scrivelle" sample "$out/sample.png" --size "$size"
for direction in rising falling horizontal vertical; do
    "$scrivelle" render "$out/sample.png" "$out/$direction.png" --quiet \
        --direction "$direction" --length 15 --brightness 50 --seed 7 >/dev/null
done
echo "wrote $(cd "$out" && ls sample.png rising.png falling.png horizontal.png vertical.png | tr '\n' ' ')to $out"
