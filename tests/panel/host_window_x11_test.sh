#!/usr/bin/env bash
# `scrivelle.exe panel` as a person meets it on an X display of its own, with
# a window manager (openbox) or none, in a Wine prefix of its own whose
# windows are managed as a person's are:
#   - the keys typed reach the window at once, though the pointer lies
#     outside it and nobody gave it the focus by hand, and the focus starts
#     on the chosen direction (Tab, Tab, Space from there chooses vertical);
#   - made smaller than its minimum from outside (a client's request, which
#     a window manager grants, as it grants a drag of the frame), the window
#     grows back to the size it had.
# A screenshot of the window stays in the work folder.
#
#   host_window_x11_test.sh SCRIVELLE_EXE WORK_DIR [WINDOW_MANAGER]
set -euo pipefail
exe=$1
work=$2
wm=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all

xvfb_pid= wm_pid= panel_pid=
cleanup() {
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

exec 5>"$work/displayfd"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
exec 5>&-
export DISPLAY=:$(head -1 "$work/displayfd")
if [ -n "$wm" ]; then
    "$wm" >"$work/wm.log" 2>&1 &
    wm_pid=$!
    sleep 1
fi

# The prefix as tools/wine-run.sh settles it: scrivelle.exe's windows are
# managed, as in a person's prefix.
"$here/../../tools/wine-run.sh" --settle
winpath() { winepath -w "$1" 2>/dev/null; }
"$here/../../tools/wine-run.sh" "$exe" sample "$(winpath "$work")\\in.png" --size 320x240 >/dev/null
xdotool mousemove 2 2
"$here/../../tools/wine-run.sh" "$exe" panel "$(winpath "$work")\\in.png" "$(winpath "$work")\\out.png" \
    --parms "2 15.000 50 7" >"$work/printed.txt" 2>"$work/panel.log" &
panel_pid=$!
window=$(timeout 60 xdotool search --sync --name '^Scrivelle - ' | head -1)
[ -n "$window" ] || fail "no window came up"
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
first_width=$WIDTH first_height=$HEIGHT

# Smaller than its minimum from outside, then back to the size it had.
xdotool windowsize "$window" 40 20
for _ in $(seq 50); do
    sleep 0.1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" -ge "$first_width" ] && [ "$HEIGHT" -ge "$first_height" ] && break
done
[ "$WIDTH" -ge "$first_width" ] && [ "$HEIGHT" -ge "$first_height" ] ||
    fail "the window stayed ${WIDTH}x${HEIGHT}, below its minimum ${first_width}x${first_height}"
sleep 1
import -window root "$work/screen.png"

# The person types without giving the window the focus.
for key in Tab Tab space; do
    xdotool key "$key"
    sleep 0.2
done
sleep 0.5
xdotool key Return
for _ in $(seq 100); do kill -0 "$panel_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$panel_pid" 2>/dev/null && fail "the keys never reached the window (Return did not end it)"
wait "$panel_pid" || fail "the panel failed: $(cat "$work/panel.log")"
panel_pid=
printed=$(tr -d '\r' <"$work/printed.txt")
[ "$printed" = '--parms "3 15.000 50 7"' ] || fail "the panel printed '$printed', not vertical's parameters"
[ -s "$work/out.png" ] || fail "OK wrote no picture"
echo "passed${wm:+ under $wm}"
