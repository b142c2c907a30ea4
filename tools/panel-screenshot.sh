#!/usr/bin/env bash
# Shows the module's panel as a person meets it and takes a picture of it:
# starts `scrivelle.exe panel` (win32 build, under Wine) on its own Xvfb
# display with the sample picture, chooses a direction and steps both
# sliders from the keyboard alone with xdotool, takes a screenshot of the
# host window once the preview has caught up, then presses Enter (OK), which
# prints the parameters chosen. The keys go to the window as a person's do:
# it takes the keyboard itself, with or without a window manager.
#
#   tools/panel-screenshot.sh [OUT.png [WIDTHxHEIGHT [WINDOW_WIDTHxHEIGHT]]]
#
# OUT defaults to docs/images/panel.png, the picture's size to 640x480. With
# WINDOW_WIDTHxHEIGHT the window is resized to that size (its frame's, under
# a window manager) before the keys and the shot.
#
# PANEL_DISPLAY picks the display number (default: the first free from 99).
# PANEL_WM names a window manager to run on a display of our own (openbox).
# Needs the win32 build (tools/dev.sh build win32), xvfb, xdotool, imagemagick.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/docs/images/panel.png}
size=${2:-640x480}
window_size=${3:-}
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
wm_pid=
cleanup() {
    [ -n "${panel_pid:-}" ] && kill "$panel_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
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
if [ -n "${PANEL_WM:-}" ] && [ -n "$xvfb_pid" ]; then
    "$PANEL_WM" >/dev/null 2>&1 &
    wm_pid=$!
    sleep 1
fi

winpath() { winepath -w "$1" 2>/dev/null; }
"$root/tools/wine-run.sh" "$exe" sample "$(winpath "$work")\\sample.png" --size "$size"
# Run from the picture's folder, so that the window's title names the file
# alone rather than a temporary folder.
(cd "$work" && exec "$root/tools/wine-run.sh" "$exe" panel sample.png out.png \
    --parms "2 15.000 50 7" >"$work/printed.txt") &
panel_pid=$!

window=$(xdotool search --sync --name '^Scrivelle - ' | head -1)
sleep 2
if [ -n "$window_size" ]; then
    xdotool windowsize "$window" "${window_size%x*}" "${window_size#*x}"
    sleep 1
fi
keys() { for _ in $(seq "$2"); do xdotool key "$1"; sleep 0.05; done; sleep 0.3; }

# The focus starts on the chosen direction's button, horizontal.
keys Tab 2             # the vertical direction button
keys space 1           # chosen
keys Tab 2             # the length slider, at 15 of 1 to 20
keys Left 5            # length 10
keys Tab 1             # the brightness slider, at 50
keys Right 15          # brightness 65
sleep 3                # the panel is read every 50 ms; the preview renders off the window's thread
mkdir -p "$(dirname "$out")"
if [ -n "$wm_pid" ]; then
    # The window with its window manager's frame.
    import -frame -window "$(xdotool getwindowfocus)" "$out" 2>/dev/null ||
        import -window root "$out"
else
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
fi
echo "wrote $out"

xdotool key Return     # OK
wait "$panel_pid"
panel_pid=
echo "the panel printed: $(cat "$work/printed.txt")"
