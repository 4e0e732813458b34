#!/usr/bin/env bash
# Builds the agent and runs it in the current working directory (where it reads vemosnmpd.ini).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target vemosnmpd
exec "$root/build/vemosnmpd"
