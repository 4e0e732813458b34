#!/usr/bin/env bash
# Builds every fuzz target through CMake (-DVEMO_FUZZ=ON, clang++, ASan+UBSan, assertions on)
# and runs each for its share of FUZZ_SECONDS (default 100), seeded from its seed directories
# (the list is fuzz/CMakeLists.txt). Fails on the first crash, sanitizer report or timeout.
#   fuzz/run_short.sh [target...]   only the targets named
# FUZZ_OUT is the build directory (default build-fuzz/ at the repository root); a crashing input
# lands there as <target>-crash-... for reproduction (build-fuzz/fuzz/<target> <input>).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
total_seconds="${FUZZ_SECONDS:-100}"
out="${FUZZ_OUT:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"
cc="${CC_FUZZ:-clang}"

# Debug keeps assert() live; VEMO_FUZZ raises the optimisation to -O1.
cmake -S "$root" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DVEMO_FUZZ=ON \
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$out" -j"$(nproc)" --target fuzz_all

mapfile -t targets <"$out/fuzz/targets.txt"
if (($#)); then
    chosen=()
    for entry in "${targets[@]}"; do
        [[ " $* " == *" ${entry%%|*} "* ]] && chosen+=("$entry")
    done
    targets=("${chosen[@]}")
fi
((${#targets[@]})) || { echo "no fuzz target matches: $*"; exit 2; }

per_target=$((total_seconds / ${#targets[@]}))
[ "$per_target" -ge 5 ] || per_target=5
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for entry in "${targets[@]}"; do
    IFS='|' read -r name seeds <<<"$entry"
    corpus="$work/$name"
    mkdir -p "$corpus"
    for d in $seeds; do
        find "$root/$d" -maxdepth 1 -name '*.bin' -exec cp {} "$corpus/" \;
    done
    echo "fuzzing $name for ${per_target}s"
    # The targets' own log lines go to the run log, shown only when the run fails.
    "$out/fuzz/$name" "$corpus" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 \
        -max_len=2048 -print_final_stats=1 -artifact_prefix="$out/$name-" >"$work/$name.log" 2>&1 || {
        tail -n 60 "$work/$name.log"
        echo "fuzz target $name failed"
        exit 1
    }
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$name.log" || true
done
echo "fuzz runs passed"
