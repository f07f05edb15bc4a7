#!/usr/bin/env bash
# Closes the plug-in's window in Ardour 7 with the close button on its title bar and
# opens it again from the mixer strip, over and over, and counts how often Ardour dies
# on the way. Without our JUCE patch (cmake/juce-patches) an X error, BadWindow from
# X_QueryTree, ended Ardour about 7 times in 100 cycles of the VST3. Repeat this when
# JUCE or Ardour is upgraded; it is a check by hand, not a test. Everything runs on a
# private Xvfb display with openbox, with a temporary HOME, so the user's Ardour
# settings, caches and plug-ins are left alone. Needs Debian's ardour (7.3), xvfb,
# openbox, xdotool, x11-utils and imagemagick.
#
# usage: tools/ardour-window-cycles.sh [--format vst3|lv2] [--cycles N] [--pause SECONDS]
#                                      [--keep] BUNDLE
#        BUNDLE is a built Spindrel.vst3 or Spindrel.lv2 folder; the format comes from its
#        name unless --format says otherwise. --keep leaves the temporary folder (logs,
#        screenshots, among them the plug-in's window at each start, session) and does not
#        delete it; the folder is also kept when the check itself fails.
# Exit status: 0 when Ardour never exited, 1 when it did, 2 when the check itself failed.
set -uo pipefail

format='' cycles=100 pause=1.5 keep=0 bundle=
while [ $# -gt 0 ]; do
    case "$1" in
        --format) format="$2"; shift 2 ;;
        --cycles) cycles="$2"; shift 2 ;;
        --pause)  pause="$2"; shift 2 ;;
        --keep)   keep=1; shift ;;
        -h|--help) sed -n '11,17p' "$0"; exit 0 ;;
        *) bundle="$1"; shift ;;
    esac
done
[ -d "$bundle" ] || { echo "no bundle folder given (see --help)" >&2; exit 2; }
bundle="$(realpath "$bundle")"
if [ -z "$format" ]; then
    case "$bundle" in
        *.vst3) format=vst3 ;;
        *.lv2)  format=lv2 ;;
        *) echo "cannot tell the format from the name $bundle: give --format" >&2; exit 2 ;;
    esac
fi
[[ $format == vst3 || $format == lv2 ]] || { echo "--format must be vst3 or lv2" >&2; exit 2; }

missing=()
for program in ardour ardour7-lua Xvfb openbox xdotool xwininfo xprop xdpyinfo import convert; do
    command -v "$program" > /dev/null || missing+=("$program")
done
[ ${#missing[@]} = 0 ] || { echo "missing programs: ${missing[*]} (Debian packages:" \
    "ardour xvfb openbox xdotool x11-utils imagemagick)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ardour-cycles.XXXXXX")"
export HOME="$work/home"
mkdir -p "$HOME/.config/ardour7"
xvfb='' openbox='' ardour='' failed=0

cleanup() {
    local pid
    for pid in $ardour $openbox $xvfb; do
        kill "$pid" 2> /dev/null || continue
        wait_for 5 sh -c "! kill -0 $pid || ps -o stat= -p $pid | grep -q Z" || kill -9 "$pid"
        wait "$pid" 2> /dev/null
    done
    if [ $keep = 1 ]; then echo "kept $work"
    elif [ $failed = 1 ]; then echo "the check failed: kept $work for its logs and screenshots" >&2
    else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM

die() { echo "error: $*" >&2; import -window root "$work/failure.png" 2> /dev/null; failed=1; exit 2; }

# Polls a command for up to $1 seconds.
wait_for() {
    local tries=$(($1 * 10)); shift
    until "$@" > /dev/null 2>&1; do
        ((tries-- > 0)) || return 1
        sleep 0.1
    done
}

# ---- the display: Xvfb on a free number, never :0, and openbox as window manager
for n in $(seq 64 127); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb=$!
wait_for 10 xdpyinfo || die "Xvfb did not start on $DISPLAY"
openbox --sm-disable > "$work/openbox.log" 2>&1 &
openbox=$!
wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK || die "openbox did not start"
wait_for 10 sh -c 'xprop -root _NET_WORKAREA | grep -q =' || die "openbox set no work area"

# ---- the plug-in, where only this HOME's Ardour looks
if [ "$format" = vst3 ]; then
    # Ardour takes the scanner's cache only when it is newer than the plug-in, to the
    # second: the copy keeps the build's times.
    mkdir -p "$HOME/.vst3" && cp -a "$bundle" "$HOME/.vst3/"
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f \
        "$HOME/.vst3/$(basename "$bundle")" > "$work/vst3-scan.log" 2>&1
    uid="$(sed -n 's/.*<VST3Info uid="\([^"]*\)".*/\1/p' "$HOME"/.cache/ardour7/vst/*.v3i 2> /dev/null)"
    [ -n "$uid" ] || die "the VST3 scanner found no plug-in (see $work/vst3-scan.log)"
else
    mkdir -p "$work/lv2" && cp -r "$bundle" "$work/lv2/"
    export LV2_PATH="$work/lv2"   # a Spindrel installed elsewhere must not be picked up
fi

# ---- Ardour's settings: the dummy backend playing pink noise starts without the audio
# set-up dialog, and 7002 marks the plug-in index as current, so Ardour reads the
# scanner's cache instead of asking to scan. .a7 skips the first-run wizard.
touch "$HOME/.config/ardour7/.a7"
cat > "$HOME/.config/ardour7/config" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="plugin-cache-version" value="7002"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Pink Noise" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

# ---- the session: one stereo track that listens to its input, so the noise goes
# through the plug-in while the transport rolls.
add_lv2=
if [ "$format" = lv2 ]; then
    add_lv2='local p = ARDOUR.LuaAPI.new_plugin (s, "https://tolvanik.com/plugins/spindrel", ARDOUR.PluginType.LV2, "")
assert (not p:isnil (), "the LV2 plug-in was not found")
assert (track:add_processor_by_index (p, 0, nil, true) == 0, "could not add the plug-in")'
fi
cat > "$work/session.lua" << EOF
AudioEngine:set_backend ("None (Dummy)", "", ""):set_device_name ("Pink Noise")
local s = assert (create_session ("$work/session", "cycles", 48000), "no session")
local track = s:new_audio_track (2, 2, nil, 1, "Audio", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true):front ()
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
ARDOUR.LuaAPI.usleep (200000) -- the monitoring change is applied by the process thread
$add_lv2
s:save_state ("", false, false, false, false, false)
close_session ()
EOF
timeout 120 ardour7-lua "$work/session.lua" > "$work/session.log" 2>&1
session="$(find "$work/session" -maxdepth 1 -name '*.ardour' 2> /dev/null | head -1)"
[ -n "$session" ] || die "ardour7-lua made no session (see $work/session.log)"
grep -q '^Error' "$work/session.log" && die "ardour7-lua failed (see $work/session.log)"
if [ "$format" = vst3 ]; then
    # ardour7-lua never indexes VST3 plug-ins, so the insert is written into the session
    # before the fader; the GUI finds the plug-in in the scanner's cache when it loads.
    proc="      <Processor name=\"Spindrel\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"vst3\" unique-id=\"$uid\" count=\"1\" custom=\"0\"/>"
    awk -v proc="$proc" '/<Route / { track = /name="Audio 1"/ }
        track && /<Processor .*type="amp"/ { print proc; track = 0 } { print }' \
        "$session" > "$session.new" && mv "$session.new" "$session"
fi

# ---- Ardour itself
starts=0 editor='' entry_x='' entry_y=''
plugin_title='Spindrel \(by Tolvanik\)'

alive() { local s; s="$(ps -o stat= -p "$ardour" 2> /dev/null)" && [[ $s != Z* ]]; }
visible() { xdotool search --all --onlyvisible --pid "$ardour" --name "$1" 2> /dev/null | head -1; }
plugin_window() { visible "$plugin_title"; }

# Starts Ardour and waits for its editor; what comes up before it (the engine device
# warning, the crash recovery question) is photographed and answered with Return.
start_ardour() {
    starts=$((starts + 1))
    ardour -a "$session" > "$work/ardour-$starts.log" 2>&1 &
    ardour=$!
    local t dialogs=0
    for ((t = 0; t < 600; t++)); do
        alive || die "Ardour exited while starting (see $work/ardour-$starts.log)"
        editor="$(visible ' - Ardour$')"
        [ -n "$editor" ] && break
        for w in $(xdotool search --all --onlyvisible --pid "$ardour" --name '' 2> /dev/null); do
            case "$(xdotool getwindowname "$w")" in
                Ardour|*" - Ardour") continue ;;   # the splash screen, or the editor by now
                "Missing Plugins") die "Ardour did not find the plug-in" ;;
            esac
            dialogs=$((dialogs + 1))
            echo "  start $starts: answering '$(xdotool getwindowname "$w")' with Return"
            import -window root "$work/start-$starts-dialog-$dialogs.png"
            xdotool windowactivate --sync "$w" key Return
            sleep 1
        done
        sleep 0.1
    done
    [ -n "$editor" ] || die "Ardour's editor did not appear"
    sleep 2
    xdotool windowactivate --sync "$editor" key space   # roll, as a user playing audio
    sleep 0.5
    xdotool windowactivate --sync "$editor" key alt+m   # the mixer
    sleep 2
    find_entry
    open_plugin || die "the plug-in window did not open from the mixer strip"
    sleep 1
    import -window root "$work/plugin-window-$starts.png"
}

# The plug-in's entry in the strip's processor box is the one block of the pre-fader
# insert colour (a dark red) in Ardour's window; its middle is where the user clicks.
# Looked for before the plug-in window first opens, since that can cover the strip.
find_entry() {
    local shot="$work/mixer-$starts.png" blob ox oy
    import -window "$editor" "$shot"
    blob="$(convert "$shot" -alpha off -fuzz 5% -fill '#ff00ff' -opaque 'rgb(101,47,47)' \
        -fill black +opaque '#ff00ff' -define connected-components:verbose=true \
        -define connected-components:area-threshold=200 -connected-components 8 null: |
        awk '/srgb\(255,0,255\)/ { split($3, c, ","); print int(c[1]), int(c[2]); exit }')"
    [ -n "$blob" ] || die "no plug-in entry found in the mixer (see $shot)"
    read -r ox oy <<< "$(xwininfo -id "$editor" | awk '/Absolute upper-left [XY]/ { printf "%s ", $4 }')"
    read -r entry_x entry_y <<< "$blob"
    entry_x=$((ox + entry_x)) entry_y=$((oy + entry_y))
}

open_plugin() {
    xdotool mousemove "$entry_x" "$entry_y" sleep 0.1 click --repeat 2 --delay 80 1
    wait_for 10 plugin_window_shown
}
plugin_window_shown() { [ -n "$(plugin_window)" ]; }
plugin_window_gone() { [ -z "$(plugin_window)" ]; }

# The middle of the close button on openbox's frame around window $1: the right-most
# small square inside the frame's title bar (openbox makes each button a window).
close_button() {
    local frame top
    frame="$(xwininfo -id "$1" -children | awk '/Parent window id/ { print $4 }')"
    top="$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ { print $4 }')"
    xwininfo -id "$frame" -tree | awk -v top="$top" '
        NF >= 2 && $NF ~ /^\+-?[0-9]+\+-?[0-9]+$/ {
            split($(NF - 1), g, /[x+]/); split($NF, a, "+")
            w = g[1]; h = g[2]; x = a[2]; y = a[3]
            if (w == h && w >= 8 && w <= 40 && y + h <= top && (best == "" || x > best)) {
                best = x; bx = x + int(w / 2); by = y + int(h / 2)
            }
        }
        END { if (best != "") print bx, by }'
}

# What an exit leaves in the log: the X error and its request code.
x_errors() {
    sed -n "s/.*The error was '\(.*\)'.*/\1/p; s/.*\(request_code [0-9]*\).*/\1/p" "$1" | paste -sd ' ' -
}

exits=() errors=()
# Called when Ardour is found dead in cycle $1, $2 being what was done last.
record_exit() {
    local rc log="$work/ardour-$starts.log" err
    wait "$ardour" 2> /dev/null; rc=$?
    err="$(x_errors "$log")"
    exits+=("$1")
    [ -n "$err" ] && errors+=("$err")
    echo "cycle $1: Ardour exited with $rc $2${err:+: $err}"
    grep -A3 'X Window System error' "$log" | sed 's/^/    /'
    start_ardour
}

start_ardour
echo "$format: '$(xdotool getwindowname "$(plugin_window)")' open; $cycles cycles, ${pause}s apart"
began=$SECONDS
for ((c = 1; c <= cycles; c++)); do
    win="$(plugin_window)"
    [ -n "$win" ] || die "cycle $c: the plug-in window is not open"
    read -r bx by <<< "$(close_button "$win")"
    [ -n "${by:-}" ] || die "cycle $c: no close button found on the plug-in window's frame"
    xdotool mousemove "$bx" "$by" sleep 0.1 click 1
    sleep "$pause"
    if ! alive; then record_exit "$c" "after the close"; continue; fi
    plugin_window_gone || echo "cycle $c: the window was still shown after the close button"

    if ! open_plugin; then
        alive || { record_exit "$c" "while reopening"; continue; }
        die "cycle $c: the plug-in window did not open again"
    fi
    sleep 1
    if ! alive; then record_exit "$c" "after reopening"; continue; fi
    echo "cycle $c ok, $((SECONDS - began))s"
done

distinct="$(printf '%s\n' "${errors[@]}" | sort -u | grep . | paste -sd ';' -)"
echo "summary: $format, $cycles cycles, ${#exits[@]} Ardour exits${exits[*]:+ (cycles ${exits[*]})}," \
     "X errors: ${distinct:-none}, $((SECONDS - began))s"
[ ${#exits[@]} = 0 ]
