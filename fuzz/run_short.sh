#!/usr/bin/env bash
# Builds every fuzz target and runs each for its share of FUZZ_SECONDS (default 100), seeded
# from its seed directories. Fails on the first crash, sanitizer report or timeout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/fuzz/targets.sh"
total_seconds="${FUZZ_SECONDS:-100}"
out="${FUZZ_OUT:-$root/build-fuzz}"
export FUZZ_OUT="$out"

"$root/fuzz/build.sh"

per_target=$(( total_seconds / ${#FUZZ_TARGETS[@]} ))
[ "$per_target" -ge 5 ] || per_target=5
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for entry in "${FUZZ_TARGETS[@]}"; do
    IFS='|' read -r name _sources seeds <<<"$entry"
    corpus="$work/$name"
    mkdir -p "$corpus"
    for d in $seeds; do
        find "$root/$d" -maxdepth 1 -name '*.bin' -exec cp {} "$corpus/" \;
    done
    echo "fuzzing $name for ${per_target}s"
    # Artifacts (crashing inputs) land in the output directory for reproduction; the targets'
    # own log lines go to the run log, shown only when the run fails.
    "$out/$name" "$corpus" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 \
        -max_len=2048 -print_final_stats=1 -artifact_prefix="$out/$name-" >"$work/$name.log" 2>&1 || {
        tail -n 60 "$work/$name.log"
        echo "fuzz target $name failed"
        exit 1
    }
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$name.log" || true
done
echo "fuzz runs passed"
