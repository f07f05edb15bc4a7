#!/usr/bin/env bash
# The editor in real top-level windows under a private X server (Xvfb) with a window manager:
#  1. spindrel-window shows the editor; real pointer events (xdotool) drag the low band-limit
#     marker, click the logo area and click the M button, and the parameter changes it prints
#     must follow; a screenshot of the real window must agree with the program's own snapshot.
#  2. the host tests that open the built VST3's editor through JUCE's plug-in hosting, as a host
#     opens it, run on the same server.
#  3. the unit tests that need a real window (JUCE's window code beside a host's X error handler).
#
# usage: real-window.sh PATH/TO/spindrel-window PATH/TO/spindrel_host_tests PATH/TO/spindrel_tests
# Exit 77 (skipped) when a program is missing outside CI; under CI=true that is a failure.
set -euo pipefail

window_program=${1:?usage: real-window.sh SPINDREL_WINDOW HOST_TESTS}
host_tests=${2:?usage: real-window.sh SPINDREL_WINDOW HOST_TESTS UNIT_TESTS}
unit_tests=${3:?usage: real-window.sh SPINDREL_WINDOW HOST_TESTS UNIT_TESTS}

here=$(cd "$(dirname "$0")" && pwd)
source "$here/script-support.sh"

require_programs "xvfb openbox xdotool x11-utils imagemagick" \
    Xvfb openbox xdotool xprop xwininfo import compare identify timeout awk
[ -x "$window_program" ] || fail "no program at $window_program (build spindrel-window first)"
[ -x "$host_tests" ] || fail "no program at $host_tests (build spindrel_host_tests first)"
[ -x "$unit_tests" ] || fail "no program at $unit_tests (build spindrel_tests first)"

work=$(mktemp -d "${TMPDIR:-/tmp}/spindrel-window.XXXXXX")
# A fresh home: the editor creates its preset folder there, and openbox its settings.
export HOME="$work/home"
mkdir -p "$HOME"

cleanup() {
    local status=$?
    stop_all
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
        show_logs 30
        # Keep the pictures of a failed comparison for a person to look at.
        ls "$work"/*.png > /dev/null 2>&1 && echo "pictures kept in $work" && return
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the X server on a free display number, and a window manager -------------------------------
# Never display 0: a JUCE program with no DISPLAY set (a plug-in in another test's host) connects
# to :0 and would lose that connection, and exit, when this server ends.
for number in $(seq 64 127); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || break
done
start xvfb 600 Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp
wait_for 20 "Xvfb" test -S "/tmp/.X11-unix/X$number"
export DISPLAY=":$number"
start openbox 600 openbox --sm-disable
# openbox announces itself before it has finished starting; a window mapped in between can keep a
# provisional size. The work area is among the last things it publishes.
openbox_ready() { xprop -root _NET_SUPPORTING_WM_CHECK && xprop -root _NET_WORKAREA | grep -q =; }
wait_for 20 "openbox" openbox_ready
sleep 0.5
echo "X server $DISPLAY with openbox"

# --- 1. spindrel-window, driven by real pointer events ------------------------------------------
rm -f "$work/commands"; mkfifo "$work/commands"
exec 7<> "$work/commands"
window_log="$work/window.log"
# Started by hand: a background job's own stdin redirection is the only one it keeps.
timeout -k 5 120 "$window_program" --position 100,100 < "$work/commands" > "$window_log" 2>&1 7>&- &
pids+=("$!")

printed() { grep -q "$1" "$window_log"; }
last_value() { # last printed value of a parameter, or nothing
    awk -v id="$1" '$1 == "param" && $2 == id { v = $3 } END { if (v != "") print v }' "$window_log"
}
changes_of() { awk -v id="$1" '$1 == "param" && $2 == id' "$window_log" | wc -l; }

wait_for 30 "the window" printed '^window 0x'
window=$(( $(awk '$1 == "window" { print $2; exit }' "$window_log") ))
wait_for 10 "the window to be mapped" bash -c "xwininfo -id $window | grep -q IsViewable"
size() { xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w " x " h }'; }
# The window may show briefly at a provisional size before the editor's arrives.
editor_sized() { [ "$(size)" = "850 x 300" ]; }
wait_for 10 "the window's client area to be 850 x 300 (it is $(size))" editor_sized
echo "  ok: window $window, 850 x 300"
sleep 1 # let the first paints and the first timer ticks land

pointer() { xdotool mousemove --sync --window "$window" "$1" "$2"; }

# The low marker stands at lowfreq 43 Hz: x = 14 + 796 * ln(43/20)/ln(1102.5) = 101 in the window.
# Drag it to x = 173 (20 * 1102.5^(159/796) = 81 Hz) in steps, as a hand would.
low_before=$(changes_of lowfreq)
pointer 101 130
xdotool mousedown 1
for x in 110 125 140 155 165 173; do pointer "$x" 130; sleep 0.05; done
xdotool mouseup 1
lowfreq_settled() { [ "$(changes_of lowfreq)" -gt "$low_before" ] &&
                    awk -v v="$(last_value lowfreq)" 'BEGIN { exit !(v > 76 && v < 86) }'; }
wait_for 10 "lowfreq to follow the drag to ~81 Hz (last: $(last_value lowfreq))" lowfreq_settled
echo "  ok: the drag moved lowfreq to $(last_value lowfreq) Hz"
[ "$(changes_of bypass)" = 0 ] || fail "the drag on the marker toggled bypass"

# The logo area (4, 3, 515 x 43) toggles bypass.
pointer 200 24
xdotool click 1
is_value() { awk -v v="$(last_value "$1")" -v w="$2" 'BEGIN { exit !(v != "" && v == w) }'; }
bypass_on() { is_value bypass 1; }
wait_for 10 "a click on the logo area to switch bypass on" bypass_on
echo "  ok: the logo click switched bypass on"

# M (813, 79, 21 x 20) toggles "mid".
pointer 823 89
xdotool click 1
mid_off() { is_value mid 0; }
wait_for 10 "a click on M to switch mid off" mid_off
echo "  ok: the M click switched mid off"
[ "$(changes_of bypass)" = 1 ] || fail "bypass changed $(changes_of bypass) times, expected once"

# --- screenshot against the program's own headless snapshot ----------------------------------
# Without audio the display is still once its scale has settled; the pointer leaves the window so
# no hover state differs between the two pictures.
xdotool mousemove --sync 1200 780
sleep 2
echo "snapshot $work/snapshot.png" >&7
wait_for 10 "the snapshot" printed "^snapshot $work/snapshot.png"
import -window "$window" "$work/screen.png"
read -r shot_w shot_h <<< "$(identify -format '%w %h' "$work/screen.png")"
[ "$shot_w" = 850 ] && [ "$shot_h" = 300 ] || fail "the screenshot is $shot_w x $shot_h"
differing=$(compare -metric AE -fuzz 3% "$work/screen.png" "$work/snapshot.png" "$work/difference.png" 2>&1 || true)
allowed=$((850 * 300 / 200)) # 0.5 %
awk -v d="$differing" -v a="$allowed" 'BEGIN { exit !(d + 0 == d && d <= a) }' ||
    fail "the screenshot differs from the snapshot in $differing pixels (allowed $allowed)"
echo "  ok: screenshot and snapshot agree ($differing of $((850 * 300)) pixels differ beyond 3 %)"
# A screenshot that were all one colour would agree with nothing; make sure the window drew.
colours=$(identify -format '%k' "$work/screen.png")
[ "$colours" -gt 1000 ] || fail "the screenshot holds only $colours colours"

echo quit >&7
quit_seen() { printed '^quit$'; }
wait_for 10 "spindrel-window to quit" quit_seen
exec 7>&-

# --- GoogleTest programs whose tests need this display: they must run, not skip -----------------
run_window_tests() { # run_window_tests WHAT PROGRAM FILTER
    local what=$1 log="$work/${1// /-}.log"
    "$2" --gtest_filter="$3" --gtest_brief=0 > "$log" 2>&1 || fail "the $what tests failed"
    grep -q '\[  SKIPPED \]' "$log" && fail "the $what tests skipped despite DISPLAY"
    grep -q '\[  PASSED  \] [1-9]' "$log" || fail "no $what test ran"
    echo "  ok: $(grep -c '\[       OK \]' "$log") $what test(s) passed"
}

# 2. the VST3's editor opened by JUCE's plug-in hosting
run_window_tests "hosted editor" "$host_tests" 'HostedEditor*'
# 3. JUCE's window code beside a host's X error handler
run_window_tests "real-window unit" "$unit_tests" 'RealWindow*'

echo "real windows: all checks passed"
