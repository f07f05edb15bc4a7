# Shared by the scripts that run outside programs: failing, skipping when programs are missing,
# and processes that are started here, wrapped in timeout, and always ended by their own PID.
# Source it after setting "work" (the script's scratch folder); a script's EXIT trap calls
# stop_all and, on failure, show_logs.

fail() { echo "FAIL: $*" >&2; exit 1; }

require_programs() { # require_programs "DEBIAN PACKAGES" PROGRAM... ; exits 77 (skipped) outside CI
    local packages=$1 program missing=()
    shift
    for program in "$@"; do
        command -v "$program" > /dev/null || missing+=("$program")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "${CI:-}" = true ]; then
        fail "missing programs: ${missing[*]} (install tools/packages-tests.txt)"
    fi
    echo "SKIP: missing programs: ${missing[*]} (Debian: $packages)"
    exit 77
}

pids=()

start() { # start LOGNAME SECONDS COMMAND... ; sets $started to the wrapper's PID
    local log=$1 seconds=$2; shift 2
    timeout -k 5 "$seconds" "$@" > "$work/$log.log" 2>&1 7>&- &
    started=$!
    pids+=("$started")
}

stop() { # stop PID [SIGNAL]: signal the wrapper (it passes the signal on), wait, then force
    local pid=$1 signal=${2:-TERM} child kept=() p
    for p in "${pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
    pids=("${kept[@]}")
    if kill -0 "$pid" 2> /dev/null; then
        kill "-$signal" "$pid" 2> /dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2> /dev/null; then
            for child in $(cat /proc/"$pid"/task/*/children 2> /dev/null); do
                kill -KILL "$child" 2> /dev/null || true
            done
            kill -KILL "$pid" 2> /dev/null || true
        fi
    fi
    wait "$pid" 2> /dev/null || true
}

stop_all() { # the newest first, so servers outlive their clients
    trap "" INT TERM
    exec 7>&- 2> /dev/null || true
    while [ ${#pids[@]} -gt 0 ]; do stop "${pids[-1]}"; done
}

show_logs() { # show_logs LINES: the end of every log, for a failed run
    local log
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $(basename "$log")"; tail -n "$1" "$log"; }
    done
}

wait_for() { # wait_for SECONDS WHAT COMMAND...
    local seconds=$1 what=$2; shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" > /dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $what"
        sleep 0.1
    done
}
