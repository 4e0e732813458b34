#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(cmake g++ make libgtest-dev libbenchmark-dev libmbedtls-dev clang libclang-rt-14-dev
          clang-format snmp snmptrapd snmpd python3-pysnmp4 smitools valgrind procps iproute2)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The snmpd package may start its system service on port 161, the agent's port; stop that
# service only, never another snmpd (the benchmark runs one of its own).
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet snmpd 2>/dev/null; then
    systemctl stop snmpd || true
elif [ -s /run/snmpd.pid ]; then
    kill "$(cat /run/snmpd.pid)" 2>/dev/null || true
fi
