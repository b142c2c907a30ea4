#!/usr/bin/env bash
# Whether two scrivelle programs behave the same: every case of a table of
# parameters, on pictures of every format read, must give the same exit code,
# messages and output bytes with both. For a change that should leave the
# behaviour as it was: build the program before and after it, then
#
#   tools/compare-outputs.sh OLD-SCRIVELLE NEW-SCRIVELLE
#
# prints the cases that differ and a count; exit status 1 when any does. The
# inputs are the first program's sample picture in each format (ImageMagick's
# convert makes the others).
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$old" sample in.png --size 97x61 >/dev/null
"$old" sample big.png --size 640x480 >/dev/null
convert in.png -colorspace Gray gray.png
convert in.png -alpha set -channel A -evaluate set 60% rgba.png
for format in jpg bmp gif tif webp; do convert in.png "in.$format"; done
inputs=(in.png big.png gray.png rgba.png in.jpg in.bmp in.gif in.tif in.webp)

# One case a line; IN is the input. Runs without a seed take the clock's, the
# same second for both programs.
cases=(
    'render IN out.png'
    'render IN out.png --seed 7'
    'render IN out.png --direction falling --seed 3'
    'render IN out.png --direction horizontal --length 7 --brightness 80 --seed 345'
    'render IN out.png --direction vertical --length 20 --brightness 0 --seed -5'
    'render IN out.png --direction 212 --length 2.5 --seed 1'
    'render IN out.png --parms "2 7.000 80 345"'
    'render IN out.png --parms "3 0.0075 50 7" --scale 2000'
    'render IN out.png --length 0.0075 --scale 2000 --seed 9'
    'render IN out.png --length 3 --scale 5 --seed 9'
    'render IN out.png --kind ink --seed 4'
    'render IN out.png --kind gray --seed 4 --direction falling'
    'render IN out.png --rect 10,10,50,40 --colors navy,cream --seed 2'
    'render IN out.jpg --seed 2 --quality 80'
    'render IN out.webp --seed 2'
    'render IN out.bmp --seed 2 --direction vertical'
    'render IN out.png --parms "1-2 15 50 7"'
    'render IN out.png --parms "4 15 50 7"'
    'render IN out.png --parms "2 0 50 7"'
    'render IN out.png --length 101'
    'render IN out.png --brightness 101'
    'render IN out.png --parms "\"a b\" 15 50 0"'
    'render IN out.png --parms "2 15 50 7" --scale 3'
    'demo demo.png --tile 40x30'
    'demo demo.png --tile 40x30 --scale 2000'
    'demo demo.png --tile 40x30 --brightness 70 --length 9'
)

same=0 differ=0
for input in "${inputs[@]}"; do
    for line in "${cases[@]}"; do
        for which in old new; do
            program=$old
            [ "$which" = new ] && program=$new
            rm -rf "run-$which"
            mkdir "run-$which"
            cp "$input" "run-$which/"
            (
                cd "run-$which"
                eval "\"\$program\" ${line//IN/$input} -q" >stdout 2>stderr && echo 0 >code || echo $? >code
                rm -f "$input"
            )
        done
        if diff -r run-old run-new >/dev/null; then
            same=$((same + 1))
        else
            differ=$((differ + 1))
            echo "differs: $input: $line"
            diff -r run-old run-new | head -5 || true
        fi
    done
done
echo "same: $same, differ: $differ"
[ "$differ" -eq 0 ]
