#!/usr/bin/env bash
# With the built-in user (SHA/DES), net-snmp's managers get the USM failures they know how to
# report: a wrong authentication or privacy pass phrase, an unknown user; SNMPv1 and SNMPv2c
# keep working beside SNMPv3.
set -euo pipefail

agent=$(realpath "$1")
port=16420
descr=1.3.6.1.2.1.1.1.0
source "$(dirname "$0")/lib/agent.bash"
agent_scratch

cat >"$scratch/vemosnmpd.ini" <<INI
[snmp]
listen_port=$port
es_port=$((port + 1))
INI
agent_start "$agent" "$scratch" "$port" || fail "agent never answered on port $port"

v3get() { # user auth-pass priv-pass
    snmpget -v3 -l authPriv -u "$1" -a SHA -A "$2" -x DES -X "$3" -t 2 -r 1 -On \
        "127.0.0.1:$port" "$descr" 2>&1
}

out=$(v3get c5newu lorvinst274 gaspelor613) || fail "default user: $out"
echo "$out" | grep -q "^\.$descr = STRING: " || fail "default user answered: $out"

out=$(v3get c5newu lorvinst275 gaspelor613) && fail "wrong authentication pass phrase served: $out"
echo "$out" | grep -q "Authentication failure" || fail "wrong authentication pass phrase: $out"

out=$(v3get c5newu lorvinst274 gaspelor614) && fail "wrong privacy pass phrase served: $out"
echo "$out" | grep -qi "decrypt" || fail "wrong privacy pass phrase: $out"

out=$(v3get c5nobody lorvinst274 gaspelor613) && fail "unknown user served: $out"
echo "$out" | grep -q "Unknown user name" || fail "unknown user: $out"

out=$(snmpget -v3 -l noAuthNoPriv -u c5newu -t 2 -r 1 -On "127.0.0.1:$port" "$descr" 2>&1) &&
    fail "noAuthNoPriv was served: $out"
echo "$out" | grep -q "authorizationError" || fail "noAuthNoPriv: $out"

for version in 1 2c; do
    out=$(snmpget -v "$version" -c tarsin -t 2 -r 1 -On "127.0.0.1:$port" "$descr" 2>&1) ||
        fail "SNMPv$version beside v3: $out"
    echo "$out" | grep -q "^\.$descr = STRING: " || fail "SNMPv$version answered: $out"
done

# The agent still serves v3 after all the refusals.
out=$(v3get c5newu lorvinst274 gaspelor613) || fail "default user after failures: $out"
if grep -q -e lorvinst274 -e gaspelor613 "$agent_console"; then
    fail "a pass phrase reached the console"
fi
echo "PASS"
