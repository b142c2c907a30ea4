#!/usr/bin/env bash
# Measures a whole `scrivelle render` of a 12-megapixel PNG to PNG beside a
# plain decode and re-encode of the same file by ImageMagick's convert:
# wall time (best of five), peak memory (from /usr/bin/time -v) and output
# size. Then a batch: twice as many copies of the picture as cores rendered
# into a folder with --jobs 1 and --jobs of the core count (best of three):
# pictures a second, processor time, peak memory.
#
#   tools/bench-picture-io.sh [WIDTHxHEIGHT]     (default 4000x3000)
#
# Installs imagemagick and time when they are missing; builds the optimised
# native program. Not part of the tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size=${1:-4000x3000}
need=()
command -v convert >/dev/null || need+=(imagemagick)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q "${need[@]}" >/dev/null
    else sudo apt-get install -y -q "${need[@]}" >/dev/null; fi
fi
"$root/tools/dev.sh" build release >/dev/null
scrivelle=$root/build/native-release/bin/scrivelle
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$scrivelle" sample "$work/in.png" --size "$size"
width=${size%x*}
height=${size#*x}
frame=$((width * height * 3))

# Runs a command under /usr/bin/time -v, best of five: prints the least
# wall seconds (to the millisecond, from bash's clock around the run, as
# time's own has hundredths only) and the largest peak KiB. The machine may
# be shared: the best of a few runs shows what each program costs rather
# than what else ran.
measure() {
    local best="" peak=0 wall rss start
    for _ in 1 2 3 4 5; do
        start=$EPOCHREALTIME
        /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null
        wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
        rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
        if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
        [ "$rss" -gt "$peak" ] && peak=$rss
    done
    echo "$best $peak"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# One input measured: scrivelle render in the default direction (the rising
# diagonal, run in the picture's own memory), falling (which needs a copy of
# the picture) and horizontally, then convert, side by side.
compare() {
    local input=$1 label=$2 wall rss direction walls=() peaks=()
    echo "$label: $size RGB PNG, $(stat -c %s "$input") bytes; an RGB frame is $(mib $((frame / 1024)))"
    printf '  %-32s %8s %12s %14s\n' "" "wall s" "peak memory" "output bytes"
    for direction in 0:rising 1:falling 2:horizontal; do
        read -r wall rss < <(measure "$scrivelle" render "$input" "$work/out.png" --parms "${direction%%:*} 15.000 50 7" --quiet)
        printf '  %-32s %8s %12s %14s\n' "scrivelle render (${direction#*:})" "$wall" "$(mib "$rss")" "$(stat -c %s "$work/out.png")"
        walls+=("$wall")
        peaks+=("$rss")
    done
    read -r wall rss < <(measure convert "$input" "$work/convert.png")
    printf '  %-32s %8s %12s %14s\n' "convert in.png out.png" "$wall" "$(mib "$rss")" "$(stat -c %s "$work/convert.png")"
    awk -v r="${walls[0]}" -v d="${walls[1]}" -v h="${walls[2]}" -v c="$wall" -v m="${peaks[0]}" -v n="${peaks[1]}" -v f="$frame" 'BEGIN {
        printf "  render takes %.0f %% (falling %.0f %%, horizontal %.0f %%) of convert'"'"'s time;\n", 100 * r / c, 100 * d / c, 100 * h / c
        printf "  its peak is %.2f times the frame (falling %.2f)\n", m * 1024 / f, n * 1024 / f }'
}

compare "$work/in.png" "the sample picture"
# A photo's grain: the same picture with noise, which compresses as photos do.
convert "$work/in.png" -attenuate 0.4 +noise Gaussian "$work/photo.png"
compare "$work/photo.png" "the sample with photo grain"

# A batch: 2 x cores copies of one picture into a folder, at --jobs 1 and at
# --jobs of the core count. The outputs of the two must be byte-identical.
batch() {
    local input=$1 cores copies jobs start wall best cpu peak i
    cores=$(nproc)
    copies=$((2 * cores))
    mkdir -p "$work/batch"
    for i in $(seq "$copies"); do cp "$input" "$work/batch/in$i.png"; done
    echo "a batch: $copies copies of the sample, $cores cores, best of three"
    printf '  %-32s %8s %10s %10s %12s %14s\n' "" "wall s" "pictures/s" "CPU s" "peak memory" "peak / frame"
    local walls=() cpus=() peaks=()
    for jobs in 1 "$cores"; do
        best="" peak=0 cpu=""
        for _ in 1 2 3; do
            rm -rf "$work/out$jobs"
            mkdir "$work/out$jobs"
            start=$EPOCHREALTIME
            /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$scrivelle" render "$work"/batch/*.png \
                --output-dir "$work/out$jobs" --jobs "$jobs" --parms "0 15.000 50 7" --quiet >/dev/null
            wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
            read -r user sys rss <"$work/time.txt"
            if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
                best=$wall
                cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
            fi
            [ "$rss" -gt "$peak" ] && peak=$rss
        done
        printf '  %-32s %8s %10s %10s %12s %14s\n' "--jobs $jobs" "$best" \
            "$(awk -v n="$copies" -v w="$best" 'BEGIN { printf "%.1f", n / w }')" "$cpu" "$(mib "$peak")" \
            "$(awk -v k="$peak" -v f="$frame" 'BEGIN { printf "%.2f", k * 1024 / f }')"
        walls+=("$best")
        cpus+=("$cpu")
        peaks+=("$peak")
    done
    diff -rq "$work/out1" "$work/out$cores" >/dev/null || echo "  the outputs of the two differ"
    awk -v w1="${walls[0]}" -v wn="${walls[1]}" -v c1="${cpus[0]}" -v cn="${cpus[1]}" -v p="${peaks[1]}" -v f="$frame" -v j="$cores" 'BEGIN {
        printf "  --jobs %d is %.1f times as fast as --jobs 1, with %.2f times its CPU;\n", j, w1 / wn, cn / c1
        printf "  its peak is %.2f frames a job\n", p * 1024 / f / j }'
}

batch "$work/in.png"
