#!/usr/bin/env bash
# Shows the module's panel as a person meets it and takes a picture of it:
# starts `scrivelle.exe panel` (win32 build, under Wine) on its own Xvfb
# display, clicks a direction button and steps both sliders with xdotool,
# takes a screenshot of the host window, then presses OK, which prints the
# parameters chosen.
#
#   tools/panel-screenshot.sh [OUT.png]     (default docs/images/panel.png)
#
# PANEL_DISPLAY picks the display number (default: the first free from 99).
# Needs the win32 build (tools/dev.sh build win32), xvfb, xdotool, imagemagick.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/docs/images/panel.png}
exe=$root/build/win32/bin/scrivelle.exe
[ -x "$exe" ] || { echo "no $exe: run tools/dev.sh build win32 first" >&2; exit 1; }
export WINEPREFIX=${WINEPREFIX:-$root/build/win32/wineprefix}
export WINEDEBUG=-all

display=${PANEL_DISPLAY:-99}
if [ -z "${PANEL_DISPLAY:-}" ]; then
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
        display=$((display + 1))
    done
fi
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "${panel_pid:-}" ] && kill "$panel_pid" 2>/dev/null || true
    # A display of our own goes, after the wineserver that uses it.
    if [ -n "$xvfb_pid" ]; then
        wineserver -k 2>/dev/null || true
        kill "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
if [ ! -e "/tmp/.X11-unix/X$display" ]; then
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
fi
export DISPLAY=:$display

winpath() { winepath -w "$1" 2>/dev/null; }
"$root/tools/wine-run.sh" "$exe" sample "$(winpath "$work")\\sample.png" --size 320x240
"$root/tools/wine-run.sh" "$exe" panel "$(winpath "$work")\\sample.png" \
    "$(winpath "$work")\\out.png" --parms "2 15.000 50 7" >"$work/printed.txt" &
panel_pid=$!

window=$(xdotool search --sync --name '^Scrivelle - ' | head -1)
sleep 1
# No window manager: give the window the keyboard focus by hand.
xdotool windowfocus "$window"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
# Panel points from dialog units: the host's 8-point Tahoma makes a unit 6/4
# of a pixel across and 12/8 down.
at() { echo $((X + $1 * 6 / 4)) $((Y + $2 * 12 / 8)); }
# Wine takes a click where the pointer was last seen moving: move, wait, click.
click() { xdotool mousemove $(at "$1" "$2"); sleep 0.2; xdotool click 1; sleep 0.3; }
keys() { for _ in $(seq "$2"); do xdotool key "$1"; done; sleep 0.3; }

click 57 57            # the vertical direction button
click 68 82            # the length slider's thumb, at 15 of 1 to 20
keys Left 5            # length 10
click 53 104           # the brightness slider's thumb, at 50
keys Right 15          # brightness 65
sleep 0.5              # the preview follows within 100 ms
mkdir -p "$(dirname "$out")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "wrote $out"

xdotool mousemove $((X + WIDTH - 2 * 83 + 37)) $((Y + HEIGHT - 8 - 11))   # OK
sleep 0.2
xdotool click 1
wait "$panel_pid"
panel_pid=
echo "the panel printed: $(cat "$work/printed.txt")"
