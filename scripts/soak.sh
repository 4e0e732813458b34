#!/usr/bin/env bash
# Soak test on loopback: four senders keep the agent busy with mixed well-formed requests (v1,
# v2c, v3) and malformed datagrams; every well-formed answer is checked, the agent must neither
# crash nor report a sanitizer or valgrind error, and its resident memory must stay flat.
#   scripts/soak.sh        the release build, the ASan+UBSan and the TSan builds (200000
#                          requests each), then valgrind memcheck on the release build (shorter)
#   scripts/soak.sh release|asan|tsan|valgrind ...   some of them
# SOAK_REQUESTS and SOAK_VALGRIND_REQUESTS override the counts. Ports 16930-16949.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
requests="${SOAK_REQUESTS:-200000}"
valgrind_requests="${SOAK_VALGRIND_REQUESTS:-10000}"
modes=("$@")
[ "${#modes[@]}" -gt 0 ] || modes=(release asan tsan valgrind)

work="$(mktemp -d /tmp/vemo_soak_XXXXXX)"
agent_pid=""
cleanup()
{
    if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then
        kill "$agent_pid" 2>/dev/null || true
        wait "$agent_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The sender is a target of the release build (bench/tools), whichever agent build it drives.
cmake -S . -B build >/dev/null
cmake --build build -j2 --target soak_sender >/dev/null
sender="$root/build/bench/tools/soak_sender"

build_agent()
{
    local dir="$1"
    shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j2 --target vemosnmpd >/dev/null
}

# Waits until the agent answers a v2c Get on its port.
wait_ready()
{
    local port="$1"
    for _ in $(seq 1 120); do
        if ! kill -0 "$agent_pid" 2>/dev/null; then
            return 1
        fi
        if snmpget -v2c -c tarsin -r0 -t1 "127.0.0.1:$port" 1.3.6.1.2.1.1.1.0 >/dev/null 2>&1; then
            return 0
        fi
        sleep 1
    done
    return 1
}

run_soak()
{
    local mode="$1" port="$2" count="$3" slack_kb="$4"
    shift 4
    local dir="$work/$mode"
    mkdir -p "$dir"
    # AES keeps the v3 requests within the sender's cipher; SHA authentication as by default.
    printf '[snmp]\nlisten_port=%d\nes_port=%d\n[usm_user]\npriv_proto=AES\n[log]\nlevel=3\n' \
        "$port" "$((port + 10))" >"$dir/vemosnmpd.ini"
    (cd "$dir" && exec "$@" >"$dir/agent.log" 2>&1) &
    agent_pid=$!
    if ! wait_ready "$port"; then
        echo "soak $mode: agent did not come up"
        tail -n 30 "$dir/agent.log"
        return 1
    fi
    echo "== soak $mode: $count requests"
    local rc=0
    "$sender" --port "$port" --requests "$count" --senders 4 --malformed-every 3 \
        --v3 --timeout-ms 5000 --agent-pid "$agent_pid" --rss-slack-kb "$slack_kb" || rc=1
    if ! kill -0 "$agent_pid" 2>/dev/null; then
        echo "soak $mode: the agent died"
        rc=1
    fi
    kill -TERM "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
    agent_pid=""
    if grep -aE 'AddressSanitizer|LeakSanitizer|runtime error|ThreadSanitizer|\[FATAL\]' \
        "$dir/agent.log" >/dev/null; then
        grep -aE -A20 'AddressSanitizer|LeakSanitizer|runtime error|ThreadSanitizer|\[FATAL\]' \
            "$dir/agent.log" | head -n 60
        rc=1
    fi
    if [ -f "$dir/valgrind.log" ]; then
        grep -E 'ERROR SUMMARY|definitely lost|indirectly lost' "$dir/valgrind.log" || true
        if ! grep -q 'ERROR SUMMARY: 0 errors' "$dir/valgrind.log"; then
            grep -B5 -A25 'Invalid\|uninitialised\|definitely lost in' "$dir/valgrind.log" |
                head -n 80
            rc=1
        fi
    fi
    [ "$rc" -eq 0 ] && echo "soak $mode: passed" || echo "soak $mode: FAILED"
    return "$rc"
}

status=0
for mode in "${modes[@]}"; do
    case "$mode" in
    release)
        # No allocation per request: memory must not move at all after the start.
        build_agent build
        run_soak release 16933 "$requests" 256 "$root/build/vemosnmpd" || status=1
        ;;
    asan)
        build_agent build-asan -DVEMO_ASAN=ON -DCMAKE_BUILD_TYPE=Debug
        # mbedTLS allocates and frees a digest context per HMAC; ASan holds freed blocks back
        # in its quarantine, which a small quarantine keeps from reading as growth.
        ASAN_OPTIONS=quarantine_size_mb=4:detect_leaks=0 \
            run_soak asan 16930 "$requests" 4096 "$root/build-asan/vemosnmpd" || status=1
        echo "== malformed-traffic replay against the ASan+UBSan agent"
        ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 tests/e2e/test_robust_malformed.py \
            "$root/build-asan/vemosnmpd" || status=1
        ;;
    tsan)
        build_agent build-tsan -DVEMO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
        TSAN_OPTIONS=halt_on_error=1 \
            run_soak tsan 16931 "$requests" 4096 "$root/build-tsan/vemosnmpd" || status=1
        ;;
    valgrind)
        # Memcheck's own bookkeeping grows with every block allocated and freed (mbedTLS digest
        # contexts) while the agent's heap in use stays the same: its leak check is the measure
        # here, and the memory bound only catches gross growth.
        build_agent build
        run_soak valgrind 16932 "$valgrind_requests" 4096 valgrind --tool=memcheck \
            --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=99 \
            --log-file="$work/valgrind/valgrind.log" "$root/build/vemosnmpd" || status=1
        ;;
    *)
        echo "unknown mode $mode (release, asan, tsan, valgrind)"
        exit 2
        ;;
    esac
done
exit "$status"
