#!/usr/bin/env bash
# Communities set in vemosnmpd.ini are the ones the running agent answers to; the built-in
# defaults stop reading anything, and the console never shows the new communities in the clear.
set -euo pipefail

agent=$(realpath "$1")
port=16201
oid=1.3.6.1.2.1.1.1.0
source "$(dirname "$0")/lib/agent.bash"
agent_scratch

cat >"$scratch/vemosnmpd.ini" <<INI
[community]
ro_community=e2eReader7
rw_community=e2eWriter9
[snmp]
listen_port=$port
es_port=16202
[log]
level=1
INI

get() { # version community
    snmpget -v "$1" -c "$2" -t 1 -r 0 -On "127.0.0.1:$port" "$oid" 2>&1
}

agent_start "$agent" "$scratch" "$port" e2eReader7 ||
    fail "no answer with the configured read-only community"
answered=$(get 2c e2eReader7) || fail "no answer with the configured read-only community"
echo "$answered" | grep -q "^\.$oid = STRING: " || fail "unexpected answer: $answered"

get 1 e2eReader7 | grep -q "^\.$oid = STRING: " || fail "SNMPv1 with the configured community"
get 2c e2eWriter9 | grep -q "^\.$oid = STRING: " || fail "read with the configured rw community"

# A wrong community is answered with noSuchName and no value, never with the object.
for old in tarsin quorrel; do
    out=$(get 2c "$old" || true)
    if echo "$out" | grep -q "STRING"; then
        fail "default community '$old' still reads the object: $out"
    fi
    echo "$out" | grep -q "noSuchName" || fail "default community '$old': $out"
done

# The agent still answers after the refused requests.
get 2c e2eReader7 | grep -q "^\.$oid = STRING: " || fail "no answer after refused requests"

grep -q "只读共同体(ro)  : e2e\*\*\*" "$agent_console" || fail "summary line missing"
if grep -q "e2eReader7\|e2eWriter9" "$agent_console"; then
    fail "a community reached the console in the clear"
fi
echo "PASS"
