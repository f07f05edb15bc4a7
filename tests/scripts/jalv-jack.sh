#!/usr/bin/env bash
# Hosts the built LV2 bundle in jalv under a private JACK server (dummy driver), plays a test
# signal through it and records the played input and the plug-in's output in one JACK client,
# so both land in the same file sample-aligned. Parameters are set the way a host restores a
# session: a jalv state folder whose state.ttl carries the plug-in's state string.
#
# usage: jalv-jack.sh PATH/TO/Spindrel.lv2
# Exit 77 (skipped) when a program is missing outside CI; under CI=true that is a failure.
set -euo pipefail

bundle=${1:?usage: jalv-jack.sh PATH/TO/Spindrel.lv2}
uri=https://tolvanik.com/plugins/spindrel
rate=48000
signal_seconds=3

here=$(cd "$(dirname "$0")" && pwd)
source "$here/script-support.sh"

require_programs "jalv jackd2 jack-tools sox" \
    jackd jalv jack-play jack-record jack_connect jack_lsp jack_wait jack_transport \
    sox perl timeout stdbuf mkfifo awk unshare
[ -f "$bundle/manifest.ttl" ] || fail "no LV2 bundle at $bundle (build Spindrel_LV2 first)"
bundle=$(cd "$bundle" && pwd)

# JACK names a client's socket in /dev/shm after the client alone, not after its server, so
# two runs on one machine would still meet there (jack_lsp, jack_connect ... use fixed names).
# As root, run in a mount namespace with a private /dev/shm; otherwise share it.
if [ "${SPINDREL_PRIVATE_SHM:-}" != 1 ] && [ "$(id -u)" = 0 ] &&
   unshare --mount --propagation private true 2> /dev/null; then
    SPINDREL_PRIVATE_SHM=1 exec unshare --mount --propagation private -- bash "$0" "$bundle"
fi
if [ "${SPINDREL_PRIVATE_SHM:-}" = 1 ]; then
    mount -t tmpfs -o size=256m,mode=1777 spindrel-jack /dev/shm || fail "cannot mount a private /dev/shm"
else
    echo "note: /dev/shm is shared with other JACK users on this machine"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/spindrel-jalv.XXXXXX")
export HOME="$work/home" LV2_PATH="$(dirname "$bundle")"
export JACK_DEFAULT_SERVER="spindrel-$$-$RANDOM" JACK_NO_START_SERVER=1
mkdir -p "$HOME"

cleanup() {
    local status=$?
    stop_all
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
        show_logs 20
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

has_port() { jack_lsp | grep -qx "$1"; }

transport() { printf '%s\n' "$1" | timeout -k 1 5 jack_transport > /dev/null 2>&1 || true; }

recorded_frames() { # of a 4-channel float recording, from its size
    local bytes
    bytes=$(stat -c %s "$1" 2> /dev/null || echo 0)
    echo $((bytes / 16))
}

# --- the JACK server ----------------------------------------------------------------------------
start jackd 300 jackd -n "$JACK_DEFAULT_SERVER" --no-realtime --sync -t 5000 -d dummy -r "$rate" -p 512
timeout -k 1 20 jack_wait -w -t 20 > /dev/null 2>&1 || fail "the JACK server did not start"

# --- test signal: a loud low tone on the left, a loud 1 kHz tone on the right, both over noise,
# so the compressor has loud bands to pull down against quiet ones.
sox -D -R -n -r "$rate" -c 2 -b 32 -e floating-point "$work/tones.wav" \
    synth "$signal_seconds" sine 150 sine 1000 vol 0.25
sox -D -R -n -r "$rate" -c 2 -b 32 -e floating-point "$work/noise.wav" \
    synth "$signal_seconds" pinknoise vol 0.08
sox -D -R -m -v 1 "$work/tones.wav" -v 1 "$work/noise.wav" "$work/signal.wav"

# Writes a jalv state folder whose state is the plug-in's parameter XML. The JUCE LV2 client
# stores it as the property <URI:StateString>, a string in JUCE's own base64 dialect
# (MemoryBlock::toBase64Encoding: "<bytes>." then 6-bit groups, least significant bit first).
make_state() { # make_state DIR id=value...
    local dir=$1; shift
    mkdir -p "$dir"
    local xml='<?xml version="1.0" encoding="UTF-8"?><PARAMETERS>' setting
    for setting in "$@"; do xml+="<PARAM id=\"${setting%%=*}\" value=\"${setting#*=}\"/>"; done
    xml+='</PARAMETERS>'
    local encoded
    encoded=$(printf '%s' "$xml" | perl -e '
        my $t = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        local $/; my $d = <STDIN>; my $bits = unpack("b*", $d); my $out = length($d) . ".";
        for (my $i = 0; $i < length($bits); $i += 6) {
            my $g = substr($bits, $i, 6); $g .= "0" x (6 - length($g));
            $out .= substr($t, oct("0b" . reverse($g)), 1);
        }
        print $out;')
    cat > "$dir/state.ttl" << EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
	a pset:Preset ;
	lv2:appliesTo <$uri> ;
	state:state [
		<$uri:StateString> "$encoded"
	] .
EOF
}

# Checks every sample is finite and finds where the played signal starts and ends.
# Prints: frames onset end (first and one-past-last non-zero input frame).
scan_recording() {
    perl -e '
        open(my $f, "<:raw", $ARGV[0]) or die "cannot open $ARGV[0]\n";
        local $/; my $b = <$f>; close $f;
        substr($b, 0, 4) eq "RIFF" && substr($b, 8, 4) eq "WAVE" or die "not a WAV file\n";
        my ($pos, $channels, $bits, $data) = (12, 0, 0, undef);
        while ($pos + 8 <= length($b)) {
            my ($id, $size) = unpack("a4 V", substr($b, $pos, 8));
            if ($id eq "fmt ") { (undef, $channels, undef, undef, undef, $bits) = unpack("v v V V v v", substr($b, $pos + 8, 16)); }
            if ($id eq "data") { $data = substr($b, $pos + 8, $size); last; }
            $pos += 8 + $size + ($size & 1);
        }
        defined $data && $channels == 4 && $bits == 32 or die "unexpected WAV layout ($channels ch, $bits bit)\n";
        my @s = unpack("f<*", $data);
        my $frames = int(@s / 4);
        my ($onset, $end, $bad) = (-1, -1, 0);
        for my $i (0 .. $frames - 1) {
            for my $c (0 .. 3) {
                my $x = $s[$i * 4 + $c];
                $bad++ unless $x == $x && abs($x) < 1e30;
            }
            if ($s[$i * 4] != 0 || $s[$i * 4 + 1] != 0) { $onset = $i if $onset < 0; $end = $i + 1; }
        }
        die "$bad non-finite samples\n" if $bad;
        print "$frames $onset $end\n";' "$1"
}

# RMS levels in dB of: input L, input R (delayed by LAG), output L, output R, and the residuals
# output - delayed input per channel; over the window that starts half a second into the signal.
levels() { # levels FILE LAG ONSET
    local file=$1 lag=$2 onset=$3
    local from=$((onset + lag + rate / 2)) length=$((signal_seconds * rate - rate))
    local rms residual
    rms=$(sox -D "$file" -n delay "${lag}s" "${lag}s" 0 0 trim "${from}s" "${length}s" stats 2>&1 |
          awk '/^RMS lev dB/ { print $5, $6, $7, $8 }')
    residual=$(sox -D "$file" -n delay "${lag}s" "${lag}s" 0 0 remix 3,1v-1 4,2v-1 \
                   trim "${from}s" "${length}s" stats 2>&1 | awk '/^RMS lev dB/ { print $5, $6 }')
    echo "$rms $residual" | sed 's/-inf/-999/g'
}

# One pass: jalv with optional state folder and extra jalv options; the recording lands in
# $work/NAME.wav, the reported latency in $latency.
run_jalv() { # run_jalv NAME STATE_DIR|- [JALV OPTIONS...]
    local name=$1 state=$2; shift 2
    local options=("$@")
    [ "$state" = - ] || options+=(-l "$state")

    rm -f "$work/jalv.in"; mkfifo "$work/jalv.in"
    exec 7<> "$work/jalv.in" # jalv reads commands from stdin and quits at its end
    timeout -k 5 120 stdbuf -oL jalv -n fx -x "${options[@]}" "$uri" \
        < "$work/jalv.in" > "$work/jalv-$name.log" 2>&1 7>&- &
    local jalv=$!; pids+=("$jalv")
    wait_for 30 "jalv's ports" has_port fx:audio_out_2

    # jalv passes the plug-in's latency port on as the JACK latency of its ports.
    latency_of() {
        jack_lsp -l fx:audio_out_1 | awk '/playback latency/ { print $6 }'
    }
    latency_known() { [ "$(latency_of)" -gt 0 ]; }
    wait_for 10 "the plug-in's latency report" latency_known
    latency=$(latency_of)

    # jack-play keeps its default buffer: past the end of the file it replays up to a buffer's
    # worth of stale frames (harmless here, the recording holds what jalv got). The recorder gets
    # a large one (1.4 s): dropping frames under load would shift the output against the input.
    start "play-$name" 60 jack-play -t -u -n player "$work/signal.wav"
    local player=$started
    start "record-$name" 60 jack-record -n 4 -b 65536 "$work/$name.wav"
    local recorder=$started
    wait_for 10 "the player" has_port player:out_2
    local recorder_name=""
    find_recorder() {
        recorder_name=$(jack_lsp | sed -n 's/^\(jack-record-[0-9]*\):in_4$/\1/p')
        [ -n "$recorder_name" ]
    }
    wait_for 10 "the recorder" find_recorder

    jack_connect player:out_1 fx:audio_in_1
    jack_connect player:out_2 fx:audio_in_2
    jack_connect player:out_1 "$recorder_name:in_1"
    jack_connect player:out_2 "$recorder_name:in_2"
    jack_connect fx:audio_out_1 "$recorder_name:in_3"
    jack_connect fx:audio_out_2 "$recorder_name:in_4"

    # The player waits for the transport, so nothing is played before everything is wired.
    local needed=$(( $(recorded_frames "$work/$name.wav") + (signal_seconds + 1) * rate + latency ))
    transport play
    enough_recorded() { [ "$(recorded_frames "$work/$name.wav")" -ge "$needed" ]; }
    wait_for 60 "$needed recorded frames" enough_recorded

    stop "$recorder" INT # jack-record finishes the file on SIGINT
    stop "$player"
    transport stop
    transport "locate 0"
    # jalv quits at the end of its input; a signal on top of that can hang its shutdown.
    exec 7>&-
    jalv_running() { kill -0 "$jalv" 2> /dev/null; }
    local deadline=$((SECONDS + 10))
    while jalv_running && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    stop "$jalv"
    wait_for 10 "jalv to leave" bash -c '! jack_lsp | grep -q "^fx:"'
}

# Measures one recording; prints the table row and sets: in_l in_r out_l out_r res_l res_r
# (dB), relative residuals rel_l rel_r (dB re input) and out-in differences gain_l gain_r.
measure() { # measure NAME [LAG]
    local name=$1 lag=${2:-$latency}
    local scan frames onset end
    scan=$(scan_recording "$work/$name.wav") || fail "$name: $scan"
    read -r frames onset end <<< "$scan"
    [ "$onset" -ge 0 ] || fail "$name: the recorded input is silent"
    local played=$((end - onset))
    [ "$played" -ge $((signal_seconds * rate - rate / 10)) ] ||
        fail "$name: only $played input frames recorded"
    [ "$frames" -ge $((end + lag + rate / 10)) ] ||
        fail "$name: recording ends before the delayed output ($frames < $end + $lag)"
    read -r in_l in_r out_l out_r res_l res_r <<< "$(levels "$work/$name.wav" "$lag" "$onset")"
    read -r gain_l gain_r rel_l rel_r <<< "$(awk -v a="$in_l" -v b="$in_r" -v c="$out_l" \
        -v d="$out_r" -v e="$res_l" -v f="$res_r" \
        'BEGIN { printf "%.2f %.2f %.2f %.2f\n", c - a, d - b, e - a, f - b }')"
    printf '%-22s lag %5d  in %7.2f %7.2f  out %7.2f %7.2f  out-in %6.2f %6.2f  residual re in %8.2f %8.2f\n' \
        "$name" "$lag" "$in_l" "$in_r" "$out_l" "$out_r" "$gain_l" "$gain_r" "$rel_l" "$rel_r"
}

check() { # check DESCRIPTION AWK_CONDITION
    if awk "BEGIN { exit !($2) }" < /dev/null; then echo "  ok: $1"; else fail "$1 [$2]"; fi
}

echo "JACK server $JACK_DEFAULT_SERVER, bundle $bundle"

# 1. Defaults (mix 33 %): processed audio, level close to the input thanks to the make-up servo.
run_jalv defaults -
default_latency=$latency
check "reported latency is plausible (a window of ~37 ms): $latency" "$latency > 1000 && $latency < 4000"
measure defaults
# Two thirds of the dry signal alone would be 3.5 dB down; the compressed wet third cannot lift
# it much above the input.
check "output level within -4..+2 dB of the input (left)" "$gain_l > -4 && $gain_l < 2"
check "output level within -4..+2 dB of the input (right)" "$gain_r > -4 && $gain_r < 2"
check "the plug-in changes the signal (left)" "$rel_l > -40"
check "the plug-in changes the signal (right)" "$rel_r > -40"
default_rel_l=$rel_l default_rel_r=$rel_r

# 2. Mix 0 restored from a state folder: the output is the input delayed by exactly the
# reported latency, and one sample off either way is clearly wrong.
make_state "$work/state-mix0" mix=0
run_jalv mix0 "$work/state-mix0"
check "latency unchanged by the state: $latency" "$latency == $default_latency"
measure mix0
check "mix 0: output equals the delayed input (left)" "$rel_l < -100"
check "mix 0: output equals the delayed input (right)" "$rel_r < -100"
measure mix0 $((latency - 1))
check "mix 0, one sample early: differs" "$rel_l > -40 && $rel_r > -40"
measure mix0 $((latency + 1))
check "mix 0, one sample late: differs" "$rel_l > -40 && $rel_r > -40"

# 3. Fully wet at maximum amount: the difference from the dry signal grows well beyond the
# default setting's.
make_state "$work/state-wet" amount=100 mix=100
run_jalv wet "$work/state-wet"
measure wet
check "amount 100, mix 100: further from the dry signal than the defaults (left)" "$rel_l > $default_rel_l + 6"
check "amount 100, mix 100: further from the dry signal than the defaults (right)" "$rel_r > $default_rel_r + 6"
check "amount 100, mix 100: output not silent" "$gain_l > -20 && $gain_r > -20"

# 4. The plug-in's own bypass parameter, restored on top of a fully wet setting.
make_state "$work/state-bypass" amount=100 mix=100 bypass=1
run_jalv bypass "$work/state-bypass"
measure bypass
check "bypass parameter: output equals the input delayed by the latency" "$rel_l < -100 && $rel_r < -100"

echo "jalv under JACK: all checks passed"
