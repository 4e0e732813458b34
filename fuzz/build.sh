#!/usr/bin/env bash
# Builds every fuzz target of targets.sh with clang's libFuzzer, ASan and UBSan into $FUZZ_OUT
# (default build-fuzz/ at the repository root). Usage: fuzz/build.sh [target...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/fuzz/targets.sh"
out="${FUZZ_OUT:-$root/build-fuzz}"
mkdir -p "$out/obj"
cxx="${CXX_FUZZ:-clang++-14}"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS -I"$root" -pthread)

# Two compilers at a time, the machine's two cores; a failed job fails the script.
running=0
spawn()
{
    if [ "$running" -ge 2 ]; then
        wait -n
        running=$((running - 1))
    fi
    "$@" &
    running=$((running + 1))
}
drain()
{
    while [ "$running" -gt 0 ]; do
        wait -n
        running=$((running - 1))
    done
}

# Each module source is compiled once, whichever targets share it.
names=()
declare -A objects=()
for entry in "${FUZZ_TARGETS[@]}"; do
    IFS='|' read -r name sources _seeds <<<"$entry"
    if [ "$#" -gt 0 ] && [[ " $* " != *" $name "* ]]; then
        continue
    fi
    names+=("$name")
    for s in $sources; do
        if [ -z "${objects[$s]:-}" ]; then
            objects[$s]="$out/obj/${s//\//_}.o"
            spawn "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$root/$s" -o "${objects[$s]}"
        fi
    done
done
drain

for entry in "${FUZZ_TARGETS[@]}"; do
    IFS='|' read -r name sources _seeds <<<"$entry"
    if [[ " ${names[*]} " != *" $name "* ]]; then
        continue
    fi
    objs=()
    for s in $sources; do
        objs+=("${objects[$s]}")
    done
    echo "building $name"
    spawn "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/$name.cpp" "${objs[@]}" \
        -lmbedcrypto -o "$out/$name"
done
drain
