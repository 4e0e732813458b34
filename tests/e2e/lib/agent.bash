# Sourced by the end-to-end scripts: runs the agent under test in a directory of its own, waits
# until it answers, shows its console on a failure and ends it on exit.

agent_pid=""
agent_console=""

# agent_start BINARY DIR PORT [COMMUNITY]: starts BINARY in DIR (which holds its vemosnmpd.ini)
# with its console in DIR/agent.log, and waits until a v2c Get of sysDescr.0 with COMMUNITY
# (tarsin when not given) is answered on 127.0.0.1:PORT. Returns 1 when the agent exits first or
# stays silent for about 20 s.
agent_start() {
    local binary="$1" dir="$2" port="$3" community="${4:-tarsin}"
    agent_console="$dir/agent.log"
    (cd "$dir" && exec "$binary") >"$agent_console" 2>&1 &
    agent_pid=$!
    for _ in $(seq 40); do
        snmpget -m '' -v2c -c "$community" -t 0.3 -r 0 "127.0.0.1:$port" .1.3.6.1.2.1.1.1.0 \
            >/dev/null 2>&1 && return 0
        kill -0 "$agent_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# stop_process PID: ends a background process of this script, if PID is set and it still runs.
stop_process() {
    if [ -n "$1" ]; then
        kill "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}

# agent_stop: ends the agent started by agent_start, if it still runs.
agent_stop() {
    stop_process "$agent_pid"
    agent_pid=""
}

# agent_scratch: sets scratch to a new temporary directory; on exit the agent is stopped and the
# directory removed. A script with more to end traps EXIT itself and calls agent_stop there.
agent_scratch() {
    scratch="$(mktemp -d)"
    trap 'agent_stop; rm -rf "$scratch"' EXIT
}

# fail MESSAGE...: reports the failure with the agent's console so far, and ends the script.
fail() {
    echo "FAIL: $*" >&2
    if [ -n "$agent_console" ]; then
        echo "--- agent console ---" >&2
        cat "$agent_console" >&2 || true
    fi
    exit 1
}

# wait_for TENTHS TEXT FILE [TIMES]: waits up to TENTHS tenths of a second until FILE holds the
# fixed string TEXT at least TIMES times (once by default).
wait_for() {
    local tenths="$1" text="$2" file="$3" want="${4:-1}"
    for _ in $(seq "$tenths"); do
        [ "$(grep -cF -- "$text" "$file" 2>/dev/null || true)" -ge "$want" ] && return 0
        sleep 0.1
    done
    return 1
}
