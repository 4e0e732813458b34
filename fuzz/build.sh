#!/usr/bin/env bash
# Builds every fuzz target of targets.sh with clang's libFuzzer, ASan and UBSan into $FUZZ_OUT
# (default build-fuzz/ at the repository root). Usage: fuzz/build.sh [target...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/fuzz/targets.sh"
out="${FUZZ_OUT:-$root/build-fuzz}"
mkdir -p "$out"
cxx="${CXX_FUZZ:-clang++-14}"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS -I"$root" -pthread)

# Two compilers at a time, the machine's two cores; any failed build fails the script.
pids=()
for entry in "${FUZZ_TARGETS[@]}"; do
    IFS='|' read -r name sources _seeds <<<"$entry"
    if [ "$#" -gt 0 ] && [[ " $* " != *" $name "* ]]; then
        continue
    fi
    srcs=("$root/fuzz/$name.cpp")
    for s in $sources; do
        srcs+=("$root/$s")
    done
    echo "building $name"
    "$cxx" "${flags[@]}" "${srcs[@]}" -lmbedcrypto -o "$out/$name" &
    pids+=("$!")
    if [ "${#pids[@]}" -ge 2 ]; then
        wait "${pids[0]}"
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid"
done
