#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds per target,
# default 25), starting from the recorded seed corpora. Any crash, sanitizer report or leak
# fails the run and leaves the input in build-fuzz/artifacts/.
#   fuzz/run_short.sh            the short run of the test command
#   fuzz/run_short.sh 1800       a long run: half an hour per target
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-25}"
build="$root/build-fuzz"

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j2 >/dev/null

mkdir -p "$build/artifacts"
# target:max_len; each reads at most what the agent would ever take from that input.
targets=(message:1100 ini:4200 ip_keyfile:512 oid_text:256)
for entry in "${targets[@]}"; do
    name="${entry%%:*}"
    max_len="${entry##*:}"
    work="$build/corpus/$name"
    mkdir -p "$work"
    log="$build/fuzz_$name.log"
    if ! "$build/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
        "$work" "$root/fuzz/corpus/$name" >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "fuzz_$name: FAILED (log: $log)"
        exit 1
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "fuzz_$name: ${runs:-?} executions in ${seconds}s, no failure"
done
