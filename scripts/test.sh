#!/usr/bin/env bash
# Builds and runs every test: unit and end-to-end tests, the unit tests again under
# ASan+UBSan, the threaded tests under TSan, short fuzz runs, then the include-layering and
# formatting checks. Tests run one at a time: several of them bind fixed loopback ports.
# The two checks run last and both always run, so a formatting slip neither hides a test result
# nor the other check's findings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps.sh
jobs="$(nproc)"
started=$SECONDS
# The unit-test binaries, one per layer: the sanitizer builds need only these.
unit_tests=(test_platform test_transport test_config test_snmp test_notify test_mib test_core)

echo "== release build: unit and end-to-end tests"
cmake -S . -B build -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure

echo "== ASan+UBSan build: unit tests"
cmake -S . -B build-asan -DBUILD_TESTING=ON -DVEMO_ASAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs" --target "${unit_tests[@]}"
ctest --test-dir build-asan -L unit --output-on-failure

echo "== TSan build: threaded unit tests"
cmake -S . -B build-tsan -DBUILD_TESTING=ON -DVEMO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j"$jobs" --target test_platform test_transport test_core test_notify
for t in test_platform test_transport test_core test_notify; do
    TSAN_OPTIONS=halt_on_error=1 "build-tsan/tests/$t" --gtest_brief=1
done

echo "== short fuzz runs"
fuzz/run_short.sh

failed=()
echo "== include layering"
scripts/check_layers.sh || failed+=(layering)
echo "== formatting"
scripts/check_format.sh || failed+=(formatting)

echo "== test.sh took $((SECONDS - started)) s"
if ((${#failed[@]})); then
    echo "checks failed: ${failed[*]}"
    exit 1
fi
