#!/usr/bin/env bash
# Side-by-side benchmark on loopback: this agent, a private net-snmp snmpd and a bare UDP
# responder (the ceiling; a second one that polls between datagrams as the agent's main loop
# does), driven by bench/tools/snmp_load. Prints one table of medians over several runs, peak
# memory, idle CPU, a fleet of idle agents, fairness under a flood, callgrind instructions per
# GET and per GETBULK, and at the end every performance target with its figure and ratio.
#
#   bench/compare.sh [--runs N] [--count N] [--idle-secs N] [--no-callgrind]
#                    [--fleet N] [--fleet-secs N] [--fair-secs N] [--fleet-only]
#
#   --fleet N       agents in the fleet measurement (default 100; 0 leaves it out): each in its
#                   own directory on its own ports, their idle CPU together over --fleet-secs
#                   (default 60) and their total memory
#   --fleet-only    only the fleet measurement
#   --fair-secs N   length of each flood of the fairness cases (default 12)
#
# Uses only loopback addresses (127.0.0.1, and 127.0.0.2 as the flooding manager's) and the UDP
# ports 16810-16819 and 17100-17299; everything it starts is stopped by pid at exit, and snmpd's
# configuration and persistent files live in a temporary directory. Each load is bounded in count
# and time.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs=3
count=30000       # requests per window-1 measurement
count_w16=100000  # requests per window-16 measurement (the loss figure is over these)
idle_secs=60
cg_count=5000
warmup=1000       # requests before each measurement, not counted in its figures
callgrind=1
fleet_n=100
fleet_secs=60
fleet_only=0
fair_secs=12
while (($#)); do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --count) count=$2; count_w16=$2; shift 2 ;;
    --idle-secs) idle_secs=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    --fleet) fleet_n=$2; shift 2 ;;
    --fleet-secs) fleet_secs=$2; shift 2 ;;
    --fleet-only) fleet_only=1; shift ;;
    --fair-secs) fair_secs=$2; shift 2 ;;
    *)
        echo "usage: $0 [--runs N] [--count N] [--idle-secs N] [--no-callgrind] [--fleet N]" \
            "[--fleet-secs N] [--fair-secs N] [--fleet-only]" >&2
        exit 2
        ;;
    esac
done
if ((fleet_n > 100)); then
    echo "--fleet: at most 100 agents (ports 17100-17299)" >&2
    exit 2
fi

port_ours=16810 port_ours_es=16811 port_snmpd=16812 port_echo=16813
port_cg=16814 port_cg_es=16815 port_cg_snmpd=16816 port_spin=16817
port_fair=16818 port_fair_es=16819 port_fleet_base=17100
# The agent's main loop polls for the next datagram for this long after each one.
agent_spin_us=50
# The flooding manager's address: a second whitelisted station, so that a receive side that
# shares its work among senders can tell the two managers apart.
flood_addr=127.0.0.2
led_oid=1.3.6.1.4.1.12345.1.2

# Figures of the previous round (bench/RESULTS.md, five runs), the reference of the targets
# "no worse than today". Update them with RESULTS.md.
prev_p99_get=71.3 prev_p99_getnext=66.6 prev_p99_getbulk=58.4
prev_hwm_mb=2.8 prev_v3_rps=28518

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
[whitelist]
allow_ip=127.0.0.1,$flood_addr
[log]
level=2
INI
}

start_agent() { # dir port es_port [wrapper...]; prints the pid
    local dir=$1 port=$2 es_port=$3
    shift 3
    write_agent_dir "$dir" "$port" "$es_port"
    (cd "$dir" && exec "$@" "$agent" >agent.log 2>&1) &
    echo $!
}

stop_pid() { # pid: stops it and waits (up to 5 s) until it is gone, so its ports are free again
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 1 50); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
}

# Time on a processor of all the threads of a process, in nanoseconds: the scheduler's own
# account, fine enough for an idle process (the clock ticks of /proc/PID/stat are 10 ms).
cpu_ns() { # pid...
    local pid
    for pid in "$@"; do
        cat /proc/"$pid"/task/*/schedstat 2>/dev/null || true
    done | awk '{s += $1} END{printf "%.0f", s}'
}
share_of_core() { # ns_before ns_after seconds -> percent of one core
    awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN{printf "%.3f", (b - a) / 1e9 / s * 100}'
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

# --- a fleet of idle agents ------------------------------------------------------------------
fleet_cpu="-" fleet_rss_mb="-" fleet_pss_mb="-"
measure_fleet() {
    ((fleet_n > 0)) || return 0
    echo "== fleet: $fleet_n idle agents, CPU over ${fleet_secs} s"
    local fleet_pids=() i port pid
    for ((i = 0; i < fleet_n; i++)); do
        port=$((port_fleet_base + 2 * i))
        pid=$(start_agent "$tmp/fleet/$i" "$port" $((port + 1)))
        fleet_pids+=("$pid")
        pids+=("$pid")
    done
    for ((i = 0; i < fleet_n; i++)); do
        wait_ready $((port_fleet_base + 2 * i)) 100
    done
    # Start-up work (configuration, key derivation) is over before the measurement begins.
    sleep 2
    local before after
    before=$(cpu_ns "${fleet_pids[@]}")
    sleep "$fleet_secs"
    after=$(cpu_ns "${fleet_pids[@]}")
    fleet_cpu=$(share_of_core "$before" "$after" "$fleet_secs")
    # RSS counts the pages the agents share (the binary's text) once per agent; PSS divides them.
    fleet_rss_mb=$(for pid in "${fleet_pids[@]}"; do awk '/VmRSS/{print $2}' "/proc/$pid/status"; done |
        awk '{s += $1} END{printf "%.1f", s / 1024}')
    fleet_pss_mb=$(for pid in "${fleet_pids[@]}"; do awk '/^Pss:/{print $2}' "/proc/$pid/smaps_rollup"; done |
        awk '{s += $1} END{printf "%.1f", s / 1024}')
    for pid in "${fleet_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${fleet_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    echo "fleet: agents=$fleet_n cpu_percent_of_core=$fleet_cpu rss_total_mb=$fleet_rss_mb" \
        "pss_total_mb=$fleet_pss_mb"
}
# First, on a machine where nothing else of this benchmark runs yet.
measure_fleet
if ((fleet_only)); then
    exit 0
fi

pid_ours=$(start_agent "$tmp/ours" $port_ours $port_ours_es)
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
ours0=$(cpu_ns "$pid_ours")
snmpd0=$(cpu_ns "$pid_snmpd")
sleep "$idle_secs"
idle_ours=$(share_of_core "$ours0" "$(cpu_ns "$pid_ours")" "$idle_secs")
idle_snmpd=$(share_of_core "$snmpd0" "$(cpu_ns "$pid_snmpd")" "$idle_secs")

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

# --- fairness: a polite manager while another floods ----------------------------------------
# A fresh agent for each case, so that neither the load before nor the first flood's Informs
# weigh on it. The flood runs for fair_secs from $flood_addr; one second in, the polite manager
# sends 50 GETs a second from 127.0.0.1 until a second before the flood ends.
fair_case() { # name flood-args...
    local name=$1
    shift
    local dir="$tmp/fair-$name" pid_fair pid_flood
    pid_fair=$(start_agent "$dir" $port_fair $port_fair_es)
    pids+=("$pid_fair")
    wait_ready $port_fair 50
    "$load" --port $port_fair --mode flood --bind "$flood_addr" --count 100000000 \
        --duration-s "$fair_secs" "$@" >"$res/fair.$name.flood" 2>&1 &
    pid_flood=$!
    pids+=("$pid_flood")
    sleep 1
    local polite_n=$(((fair_secs - 2) * 50))
    "$load" --port $port_fair --mode polite --rate 50 --deadline-ms 100 --count "$polite_n" \
        --duration-s $((fair_secs - 2)) >"$res/fair.$name.polite" 2>&1 || true
    wait "$pid_flood" 2>/dev/null || true
    stop_pid "$pid_fair"
    echo "  [$name] $(cat "$res/fair.$name.polite")"
    echo "  [$name] $(cat "$res/fair.$name.flood")"
}
fair_get="-" fair_set="-"
if ((fair_secs >= 4)); then
    echo "== fairness: polite manager at 50 GETs/s while a flood of ${fair_secs} s runs"
    fair_case get --op get
    fair_case ledset --op set --oid "$led_oid" --community quorrel --value alt
    fair_get=$(values "$res/fair.get.polite" within_fraction)
    fair_set=$(values "$res/fair.ledset.polite" within_fraction)
fi

hwm() {
    awk '/VmHWM/{printf "%.1f MB", $2 / 1024}' "/proc/$1/status"
}
hwm_ours=$(hwm "$pid_ours")
hwm_snmpd=$(hwm "$pid_snmpd")
hwm_ratio=$(awk -v a="$(awk '/VmHWM/{print $2}' /proc/$pid_ours/status)" \
    -v b="$(awk '/VmHWM/{print $2}' /proc/$pid_snmpd/status)" 'BEGIN{printf "%.2f", a / b}')

# --- instructions per request under callgrind ------------------------------------------------
callgrind_ir() { # pid outfile-prefix port snmp_load-args... -> instructions per request
    local pid=$1 prefix=$2 port=$3
    shift 3
    wait_ready "$port" 150 || return 1
    "$load" --port "$port" --count 500 --warmup 0 "$@" >/dev/null
    local dumps_before
    dumps_before=$(ls "$prefix".* 2>/dev/null | wc -l)
    callgrind_control -z "$pid" >/dev/null 2>&1
    "$load" --port "$port" --count "$cg_count" --warmup 0 --timeout-ms 5000 "$@" >/dev/null
    callgrind_control -d "$pid" >/dev/null 2>&1
    local dump=""
    for _ in $(seq 1 50); do
        if (($(ls "$prefix".* 2>/dev/null | wc -l) > dumps_before)); then
            dump=$(ls -t "$prefix".* | head -1)
            grep -q '^totals:' "$dump" && break
        fi
        sleep 0.2
    done
    [ -n "$dump" ] || return 1
    awk -v n="$cg_count" '/^totals:/{printf "%.0f", $2 / n}' "$dump"
}
bulk_args=(--op getbulk --max-rep 10 --oid 1.3.6.1.2.1.1)
ir_ours="-" ir_snmpd="-" ir_bulk_ours="-" ir_bulk_snmpd="-"
if ((callgrind)) && command -v callgrind_control >/dev/null; then
    echo "== callgrind: $cg_count GETs and $cg_count GETBULK(10) at window 1"
    pid_cg=$(start_agent "$tmp/cg" $port_cg $port_cg_es valgrind --tool=callgrind \
        --callgrind-out-file="$tmp/cg/out")
    pids+=("$pid_cg")
    ir_ours=$(callgrind_ir "$pid_cg" "$tmp/cg/out" $port_cg --op get || echo "-")
    ir_bulk_ours=$(callgrind_ir "$pid_cg" "$tmp/cg/out" $port_cg "${bulk_args[@]}" || echo "-")
    stop_pid "$pid_cg"
    pid_cgs=$(start_snmpd "$tmp/cgsnmpd" $port_cg_snmpd valgrind --tool=callgrind \
        --callgrind-out-file="$tmp/cgsnmpd/out")
    pids+=("$pid_cgs")
    ir_snmpd=$(callgrind_ir "$pid_cgs" "$tmp/cgsnmpd/out" $port_cg_snmpd --op get || echo "-")
    ir_bulk_snmpd=$(callgrind_ir "$pid_cgs" "$tmp/cgsnmpd/out" $port_cg_snmpd "${bulk_args[@]}" ||
        echo "-")
    stop_pid "$pid_cgs"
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
printf '| %-32s | %12s | %12s | %10s |\n' "Instructions per GETBULK(10)" "$ir_bulk_ours" "$ir_bulk_snmpd" "$(ratio "$ir_bulk_ours" "$ir_bulk_snmpd")"

# --- the targets -------------------------------------------------------------------------------
# ok: figure compared with the bound; "-" when the figure is missing.
check() { # figure op bound -> met / not met / -
    awk -v f="$1" -v op="$2" -v b="$3" 'BEGIN{
        if (f == "-" || f == "") { print "-"; exit }
        ok = (op == "<=" && f + 0 <= b + 0) || (op == "<" && f + 0 < b + 0) ||
             (op == ">=" && f + 0 >= b + 0) || (op == "==" && f + 0 == b + 0)
        print ok ? "met" : "NOT met" }'
}
percent() { # fraction -> percent with one decimal
    awk -v f="$1" 'BEGIN{if (f == "-" || f == "") print "-"; else printf "%.1f", f * 100}'
}
target_row() { # target figure goal ratio verdict
    printf '| %-48s | %16s | %-24s | %7s | %-7s |\n' "$@"
}
echo
echo "Targets: figures of this run (medians), the goal, ratio (figure over its reference) and verdict."
printf '| %-48s | %16s | %-24s | %7s | %-7s |\n' "Target" "figure" "goal" "ratio" "verdict"
printf '|%s|\n' "--------------------------------------------------|------------------|--------------------------|---------|---------"
target_row "Idle CPU, one agent over ${idle_secs} s, % of a core" "$idle_ours" "<= 0.05" \
    "$(ratio "$idle_ours" 0.05)" "$(check "$idle_ours" "<=" 0.05)"
if ((fleet_n > 0)); then
    target_row "Idle CPU, $fleet_n agents together, % of a core" "$fleet_cpu" "< 5" \
        "$(ratio "$fleet_cpu" 5)" "$(check "$fleet_cpu" "<" 5)"
    target_row "Memory, $fleet_n agents: RSS / PSS total, MB" "$fleet_rss_mb / $fleet_pss_mb" \
        "(reported)" "-" "-"
fi
o=$(field "$res/1.ours" rps)
r=$(ratio "$o" "$(field "$res/1.ceiling" rps)")
target_row "GET window 16, requests/s vs blocking echo" "$o" ">= 0.8x ceiling" "$r" "$(check "$r" ">=" 0.8)"
o=$(field "$res/1.ours" cpu_us)
target_row "CPU per GET at window 16, us" "$o" "<= 6" "$(ratio "$o" 6)" "$(check "$o" "<=" 6)"
for i in 0 2 3; do
    IFS='|' read -r name _ <<<"${scenarios[$i]}"
    o=$(field "$res/$i.ours" rps)
    r=$(ratio "$o" "$(field "$res/$i.spin" rps)")
    target_row "$name, requests/s vs polling echo" "$o" ">= 0.9x spin" "$r" "$(check "$r" ">=" 0.9)"
done
for entry in "0|$prev_p99_get" "2|$prev_p99_getnext" "3|$prev_p99_getbulk"; do
    IFS='|' read -r i prev <<<"$entry"
    IFS='|' read -r name _ <<<"${scenarios[$i]}"
    o=$(field "$res/$i.ours" p99_us)
    target_row "$name p99, us (previous round $prev)" "$o" "<= $prev" "$(ratio "$o" "$prev")" \
        "$(check "$o" "<=" "$prev")"
done
o=$(percent "$fair_get")
target_row "Polite GETs within 100 ms under a GET flood, %" "$o" ">= 99" "$(ratio "$o" 100)" \
    "$(check "$o" ">=" 99)"
o=$(percent "$fair_set")
target_row "Polite GETs within 100 ms, LED Set flood, %" "$o" ">= 99" "$(ratio "$o" 100)" \
    "$(check "$o" ">=" 99)"
o=$(total_lost "$res/1.ours")
target_row "Lost at window 16 ($runs x $count_w16 GETs)" "$o" "0" "-" "$(check "$o" "==" 0)"
o=$(awk -v k="$(awk '/VmHWM/{print $2}' /proc/$pid_ours/status)" 'BEGIN{printf "%.1f", k / 1024}')
target_row "Peak resident memory (VmHWM), MB" "$o" "<= $prev_hwm_mb" "$(ratio "$o" "$prev_hwm_mb")" \
    "$(check "$o" "<=" "$prev_hwm_mb")"
o=$(field "$res/4.ours" rps)
r=$(ratio "$o" "$prev_v3_rps")
target_row "v3 authPriv GET w1, requests/s" "$o" ">= $prev_v3_rps" "$r" "$(check "$r" ">=" 1)"
target_row "Instructions per GET (callgrind)" "$ir_ours" "(steady figure)" \
    "$(ratio "$ir_ours" "$ir_snmpd")" "-"
target_row "Instructions per GETBULK(10) (callgrind)" "$ir_bulk_ours" "(steady figure)" \
    "$(ratio "$ir_bulk_ours" "$ir_bulk_snmpd")" "-"
echo "The ratios of the instruction counts are ours over snmpd's."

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
