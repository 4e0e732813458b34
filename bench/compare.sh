#!/usr/bin/env bash
# Side-by-side benchmark on loopback: this agent, a private net-snmp snmpd and a bare UDP
# responder (the ceiling; a second one that polls between datagrams as the agent's main loop
# does), driven by bench/tools/snmp_load. Prints one table of medians over
# several runs, peak memory, idle CPU and callgrind instructions per GET.
#
#   bench/compare.sh [--runs N] [--count N] [--idle-secs N] [--no-callgrind]
#
# Uses only 127.0.0.1 and the UDP ports 16810-16817; everything it starts is stopped by pid at
# exit, and snmpd's configuration and persistent files live in a temporary directory.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs=3
count=30000       # requests per window-1 measurement
count_w16=100000  # requests per window-16 measurement (the loss figure is over these)
idle_secs=10
cg_count=5000
warmup=1000       # requests before each measurement, not counted in its figures
callgrind=1
while (($#)); do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --count) count=$2; count_w16=$2; shift 2 ;;
    --idle-secs) idle_secs=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    *) echo "usage: $0 [--runs N] [--count N] [--idle-secs N] [--no-callgrind]" >&2; exit 2 ;;
    esac
done

port_ours=16810 port_ours_es=16811 port_snmpd=16812 port_echo=16813
port_cg=16814 port_cg_es=16815 port_cg_snmpd=16816 port_spin=16817
# The agent's main loop polls for the next datagram for this long after each one.
agent_spin_us=50

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target vemosnmpd snmp_load udp_echo >/dev/null
agent="$build/vemosnmpd"
load="$build/bench/tools/snmp_load"
echo_bin="$build/bench/tools/udp_echo"

tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    for p in "${pids[@]}"; do
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the three responders -------------------------------------------------------------------
write_agent_dir() { # dir port es_port
    mkdir -p "$1"
    cat >"$1/vemosnmpd.ini" <<INI
[snmp]
listen_port=$2
es_port=$3
[usm_user]
priv_proto=AES
[log]
level=2
INI
}

write_snmpd_conf() { # file
    cat >"$1" <<CONF
rocommunity tarsin 127.0.0.1
createUser c5newu SHA "lorvinst274" AES "gaspelor613"
rouser c5newu authpriv
CONF
}

start_snmpd() { # dir port [wrapper...]; prints the pid
    local dir=$1 port=$2
    shift 2
    mkdir -p "$dir/persist"
    write_snmpd_conf "$dir/snmpd.conf"
    # Started through a link of its own name: a "pkill -x snmpd" elsewhere on the machine (the
    # dependency script stops the system's snmpd that way) leaves this one running.
    ln -sf /usr/sbin/snmpd "$dir/bench-snmpd"
    SNMP_PERSISTENT_DIR="$dir/persist" "$@" "$dir/bench-snmpd" -f -Lo -C -c "$dir/snmpd.conf" \
        -p "$dir/pid" "udp:127.0.0.1:$port" >"$dir/snmpd.log" 2>&1 &
    echo $!
}

wait_ready() { # port tries [extra snmp_load args]
    local port=$1 tries=$2
    shift 2
    for _ in $(seq 1 "$tries"); do
        if "$load" --port "$port" --count 1 --warmup 0 --timeout-ms 250 "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.2
    done
    echo "no answer on port $port" >&2
    return 1
}

write_agent_dir "$tmp/ours" $port_ours $port_ours_es
(cd "$tmp/ours" && exec "$agent" >agent.log 2>&1) &
pid_ours=$!
pids+=("$pid_ours")
pid_snmpd=$(start_snmpd "$tmp/snmpd" $port_snmpd)
pids+=("$pid_snmpd")
"$echo_bin" $port_echo &
pid_echo=$!
pids+=("$pid_echo")
"$echo_bin" $port_spin --spin-us $agent_spin_us &
pid_spin=$!
pids+=("$pid_spin")
wait_ready $port_ours 50
wait_ready $port_snmpd 50
wait_ready $port_echo 50 --echo
wait_ready $port_spin 50 --echo
# snmpd answers before its pid file is written; stop it by the pid it recorded.
for _ in $(seq 1 50); do
    [ -s "$tmp/snmpd/pid" ] && break
    sleep 0.1
done
if [ -s "$tmp/snmpd/pid" ]; then
    pid_snmpd=$(cat "$tmp/snmpd/pid")
    pids+=("$pid_snmpd")
fi

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "== load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- idle CPU: both agents over the same interval, before any load ---------------------------
cpu_ticks() { # pid -> utime+stime of all its threads
    awk '{print $14 + $15}' "/proc/$1/stat"
}
echo "== idle CPU over ${idle_secs} s"
hz=$(getconf CLK_TCK)
ours0=$(cpu_ticks "$pid_ours")
snmpd0=$(cpu_ticks "$pid_snmpd")
sleep "$idle_secs"
idle_ours=$(awk -v a="$ours0" -v b="$(cpu_ticks "$pid_ours")" -v hz="$hz" -v s="$idle_secs" \
    'BEGIN{printf "%.2f", (b - a) / hz / s * 100}')
idle_snmpd=$(awk -v a="$snmpd0" -v b="$(cpu_ticks "$pid_snmpd")" -v hz="$hz" -v s="$idle_secs" \
    'BEGIN{printf "%.2f", (b - a) / hz / s * 100}')

declare -A target_pid=([ours]=$pid_ours [snmpd]=$pid_snmpd [ceiling]=$pid_echo [spin]=$pid_spin)

# --- throughput and latency -------------------------------------------------------------------
# name | snmp_load arguments
scenarios=(
    "GET w1|--op get --window 1"
    "GET w16|--op get --window 16"
    "GETNEXT w1|--op getnext --window 1"
    "GETBULK(10) w1|--op getbulk --max-rep 10 --oid 1.3.6.1.2.1.1 --window 1"
    "v3 authPriv GET w1|--op v3get --window 1"
)
res="$tmp/results"
mkdir -p "$res"
measure() { # scenario-index target run args...
    local i=$1 target=$2 run=$3
    shift 3
    local port extra=()
    case "$target" in
    ours) port=$port_ours ;;
    snmpd) port=$port_snmpd ;;
    ceiling) port=$port_echo; extra=(--echo) ;;
    spin) port=$port_spin; extra=(--echo) ;;
    esac
    local pid=${target_pid[$target]} before after
    before=$(cpu_ticks "$pid")
    "$load" --port "$port" "$@" "${extra[@]}" >"$res/last" 2>&1 || true
    after=$(cpu_ticks "$pid")
    # The responder's own CPU time (all threads) per answered request, with the load line.
    awk -v a="$before" -v b="$after" -v hz="$hz" -v w="$warmup" '
        { line = $0 }
        match($0, /ok=[0-9]+/) { ok = substr($0, RSTART + 3, RLENGTH - 3) }
        END { n = ok + w; if (ok > 0) printf "%s cpu_us=%.1f\n", line, (b - a) / hz * 1e6 / n; else print line }
    ' "$res/last" >>"$res/$i.$target"
}
for run in $(seq 1 "$runs"); do
    echo "== run $run of $runs"
    for i in "${!scenarios[@]}"; do
        IFS='|' read -r name args <<<"${scenarios[$i]}"
        n=$count
        [[ "$args" == *"--window 16"* ]] && n=$count_w16
        # The targets take turns within a run, so that a burst of load from elsewhere on the
        # machine falls on all of them alike.
        for target in ours snmpd ceiling spin; do
            # The echoes have no SNMPv3 engine to discover.
            [[ "$target" != ours && "$target" != snmpd && "$args" == *v3get* ]] && continue
            # shellcheck disable=SC2086
            measure "$i" "$target" "$run" $args --count "$n" --warmup "$warmup"
        done
    done
done

values() { # file key -> the key's values, one a line (none when the file has no such key)
    { grep -o "$2=[0-9.]*" "$1" 2>/dev/null || true; } | cut -d= -f2
}
field() { # file key -> median over the runs
    values "$1" "$2" | sort -n |
        awk '{v[NR]=$1} END{if (NR == 0) print "-"; else print v[int((NR + 1) / 2)]}'
}
total_lost() {
    values "$1" lost | awk '{s+=$1} END{print s+0}'
}
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN{if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b}'
}

hwm() {
    awk '/VmHWM/{printf "%.1f MB", $2 / 1024}' "/proc/$1/status"
}
hwm_ours=$(hwm "$pid_ours")
hwm_snmpd=$(hwm "$pid_snmpd")
hwm_ratio=$(awk -v a="$(awk '/VmHWM/{print $2}' /proc/$pid_ours/status)" \
    -v b="$(awk '/VmHWM/{print $2}' /proc/$pid_snmpd/status)" 'BEGIN{printf "%.2f", a / b}')

# --- instructions per GET under callgrind ------------------------------------------------------
callgrind_ir() { # pid outfile-prefix port -> instructions per GET over cg_count requests
    local pid=$1 prefix=$2 port=$3
    wait_ready "$port" 150 || return 1
    "$load" --port "$port" --count 500 --warmup 0 >/dev/null
    callgrind_control -z "$pid" >/dev/null
    "$load" --port "$port" --count "$cg_count" --warmup 0 --timeout-ms 5000 >/dev/null
    callgrind_control -d "$pid" >/dev/null
    local dump=""
    for _ in $(seq 1 50); do
        dump=$(ls "$prefix".* 2>/dev/null | head -1 || true)
        [ -n "$dump" ] && grep -q '^totals:' "$dump" && break
        sleep 0.2
    done
    awk -v n="$cg_count" '/^totals:/{printf "%.0f", $2 / n}' "$dump"
}
ir_ours="-"
ir_snmpd="-"
if ((callgrind)) && command -v callgrind_control >/dev/null; then
    echo "== callgrind: $cg_count GETs at window 1"
    write_agent_dir "$tmp/cg" $port_cg $port_cg_es
    (cd "$tmp/cg" && exec valgrind --tool=callgrind --callgrind-out-file="$tmp/cg/out" \
        "$agent" >agent.log 2>&1) &
    pid_cg=$!
    pids+=("$pid_cg")
    ir_ours=$(callgrind_ir "$pid_cg" "$tmp/cg/out" $port_cg || echo "-")
    kill "$pid_cg" 2>/dev/null || true
    pid_cgs=$(start_snmpd "$tmp/cgsnmpd" $port_cg_snmpd valgrind --tool=callgrind \
        --callgrind-out-file="$tmp/cgsnmpd/out")
    pids+=("$pid_cgs")
    ir_snmpd=$(callgrind_ir "$pid_cgs" "$tmp/cgsnmpd/out" $port_cg_snmpd || echo "-")
    kill "$pid_cgs" 2>/dev/null || true
fi

# --- the table ---------------------------------------------------------------------------------
echo
echo "Medians of $runs runs; requests per second, p99 latency in microseconds. ceiling: the echo"
echo "that blocks between datagrams; spin: the echo that polls ${agent_spin_us} us after each one."
printf '| %-20s | %9s | %9s | %9s | %9s | %10s | %12s | %9s | %8s | %9s | %9s |\n' \
    "Scenario" "ours" "snmpd" "ceiling" "spin" "ours/snmpd" "ours/ceiling" "ours/spin" \
    "p99 ours" "p99 snmpd" "lost o/s"
printf '|%s|\n' "----------------------|-----------|-----------|-----------|-----------|------------|--------------|-----------|----------|-----------|-----------"
for i in "${!scenarios[@]}"; do
    IFS='|' read -r name _ <<<"${scenarios[$i]}"
    o=$(field "$res/$i.ours" rps)
    s=$(field "$res/$i.snmpd" rps)
    c=$(field "$res/$i.ceiling" rps)
    p=$(field "$res/$i.spin" rps)
    printf '| %-20s | %9s | %9s | %9s | %9s | %10s | %12s | %9s | %8s | %9s | %9s |\n' \
        "$name" "$o" "$s" "$c" "$p" "$(ratio "$o" "$s")" "$(ratio "$o" "$c")" "$(ratio "$o" "$p")" \
        "$(field "$res/$i.ours" p99_us)" "$(field "$res/$i.snmpd" p99_us)" \
        "$(total_lost "$res/$i.ours")/$(total_lost "$res/$i.snmpd")"
done
echo
echo "Median p50 latency in microseconds: a request's round trip, the figure noise moves least."
echo "The speed ratios are the other's p50 over ours: 1.50 means ours answers 1.5 times as fast."
printf '| %-20s | %8s | %8s | %8s | %8s | %16s | %18s | %15s |\n' "Scenario" "ours" "snmpd" \
    "ceiling" "spin" "speed ours/snmpd" "speed ours/ceiling" "speed ours/spin"
printf '|%s|\n' "----------------------|----------|----------|----------|----------|------------------|--------------------|-----------------"
for i in "${!scenarios[@]}"; do
    IFS='|' read -r name _ <<<"${scenarios[$i]}"
    o=$(field "$res/$i.ours" p50_us)
    s=$(field "$res/$i.snmpd" p50_us)
    c=$(field "$res/$i.ceiling" p50_us)
    p=$(field "$res/$i.spin" p50_us)
    printf '| %-20s | %8s | %8s | %8s | %8s | %16s | %18s | %15s |\n' "$name" "$o" "$s" "$c" "$p" \
        "$(ratio "$s" "$o")" "$(ratio "$c" "$o")" "$(ratio "$p" "$o")"
done
echo
echo "Median CPU time per request in microseconds: the responder's user and system time (all"
echo "threads) over a measurement, divided by the requests it answered."
printf '| %-20s | %8s | %8s | %8s | %8s |\n' "Scenario" "ours" "snmpd" "ceiling" "spin"
printf '|%s|\n' "----------------------|----------|----------|----------|----------"
for i in "${!scenarios[@]}"; do
    IFS='|' read -r name _ <<<"${scenarios[$i]}"
    printf '| %-20s | %8s | %8s | %8s | %8s |\n' "$name" "$(field "$res/$i.ours" cpu_us)" \
        "$(field "$res/$i.snmpd" cpu_us)" "$(field "$res/$i.ceiling" cpu_us)" \
        "$(field "$res/$i.spin" cpu_us)"
done
echo
printf '| %-32s | %12s | %12s | %10s |\n' "Resource" "ours" "snmpd" "ours/snmpd"
printf '|%s|\n' "----------------------------------|--------------|--------------|------------"
printf '| %-32s | %12s | %12s | %10s |\n' "Peak resident memory (VmHWM)" "$hwm_ours" "$hwm_snmpd" "$hwm_ratio"
printf '| %-32s | %11s%% | %11s%% | %10s |\n' "Idle CPU over ${idle_secs} s (one core)" "$idle_ours" "$idle_snmpd" "-"
printf '| %-32s | %12s | %12s | %10s |\n' "Instructions per GET (callgrind)" "$ir_ours" "$ir_snmpd" "$(ratio "$ir_ours" "$ir_snmpd")"
echo
echo "lost o/s: requests lost (no answer within 1 s) by ours/snmpd, summed over the runs."
echo "Raw lines per measurement:"
for i in "${!scenarios[@]}"; do
    for target in ours snmpd ceiling spin; do
        if [ -f "$res/$i.$target" ]; then
            sed "s/^/  [$target] /" "$res/$i.$target"
        fi
    done
done
