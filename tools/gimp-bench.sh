#!/usr/bin/env bash
# The GIMP plug-in's speed on a 4000 x 3000 picture, beside `scrivelle
# render` of the same picture and beside GIMP's own Filters > Artistic >
# Cartoon and Photocopy, all in one run. Each GIMP filter runs on a fresh
# copy of the picture, timed inside GIMP around the call alone; the command
# line is timed whole (reading, rendering and writing PNG files).
#
#   tools/gimp-bench.sh [ROUNDS]      (default 3; the best round of each counts)
#
# Needs the optimised build (tools/dev.sh build release) and GIMP 2.10. The
# plug-in goes into a GIMP profile of the run's own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-3}
bin=$root/build/native-release/bin
[ -x "$bin/scrivelle-gimp" ] || { echo "no $bin/scrivelle-gimp: run tools/dev.sh build release first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIMP2_DIRECTORY=$work/profile
mkdir -p "$GIMP2_DIRECTORY"/{brushes,dynamics,gradients,palettes,patterns,scripts,tool-presets}
"$root/tools/gimp-install.sh" "$bin/scrivelle-gimp" >/dev/null
"$bin/scrivelle" sample "$work/picture.png" --size 4000x3000 >/dev/null
parms="0 15 50 7"

best() { sort -n | head -1; }
for _ in $(seq "$rounds"); do
    start=$(date +%s.%N)
    "$bin/scrivelle" render "$work/picture.png" "$work/out.png" --parms "$parms" --colors black,white >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc >>"$work/cli.txt"
done

# Script-fu: (timed NAME THUNK) runs THUNK on a copy of the picture and
# reports "TIME NAME SECONDS".
script='
(define (now) (let ((t (gettimeofday))) (+ (car t) (/ (cadr t) 1000000.0))))
(define picture (car (file-png-load RUN-NONINTERACTIVE "'$work/picture.png'" "picture.png")))
(define (timed name run)
  (let* ((copy (car (gimp-image-duplicate picture)))
         (drawable (car (gimp-image-get-active-drawable copy)))
         (start (now)))
    (run copy drawable)
    (gimp-message (string-append "TIME " name " " (number->string (- (now) start))))
    (gimp-image-delete copy)))
(gimp-context-set-foreground (quote (0 0 0)))
(gimp-context-set-background (quote (255 255 255)))
(let loop ((round 0))
  (when (< round '$rounds')
    (timed "plug-in-rising" (lambda (i d) (plug-in-scrivelle RUN-NONINTERACTIVE i d 0 15 50 7)))
    (timed "plug-in-horizontal" (lambda (i d) (plug-in-scrivelle RUN-NONINTERACTIVE i d 2 15 50 7)))
    (timed "cartoon" (lambda (i d) (plug-in-cartoon RUN-NONINTERACTIVE i d 7 0.2)))
    (timed "photocopy" (lambda (i d) (plug-in-photocopy RUN-NONINTERACTIVE i d 8 0.8 0.2 0.2)))
    (loop (+ round 1))))'
gimp-console-2.10 -i -d -f -b "$script" -b '(gimp-quit 0)' >"$work/gimp.log" 2>&1 || {
    cat "$work/gimp.log" >&2
    exit 1
}
grep -q "TIME photocopy" "$work/gimp.log" || { cat "$work/gimp.log" >&2; exit 1; }
cli=$(best <"$work/cli.txt")
time_of() { grep "TIME $1 " "$work/gimp.log" | awk '{print $NF}' | best; }
rising=$(time_of plug-in-rising)
printf '%-34s %8.3f s\n' "scrivelle render (whole, PNG to PNG)" "$cli"
for name in plug-in-rising plug-in-horizontal cartoon photocopy; do
    t=$(time_of "$name")
    printf '%-34s %8.3f s   plug-in rising / this: %.2f\n' "GIMP $name" "$t" "$(echo "$rising / $t" | bc -l)"
done
printf 'plug-in rising / scrivelle render: %.2f\n' "$(echo "$rising / $cli" | bc -l)"
