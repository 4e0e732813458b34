#!/usr/bin/env bash
# VEMO-DEVICE-MIB: libsmi's smilint finds no error at level 3 (and does flag seeded faults),
# net-snmp resolves every object both ways, the product registration included, and names the
# agent's device objects with the types the agent actually sends.
set -euo pipefail

agent="$(readlink -f "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
mib="$here/../../mibs/VEMO-DEVICE-MIB.txt"
port=16700
tmp="$(mktemp -d)"
source "$here/ops_base_mibs.bash"
source "$here/lib/agent.bash"
trap 'agent_stop; rm -rf "$tmp"' EXIT

# net-snmp and libsmi both look in ~/.snmp/mibs (net-snmp by default, libsmi via SMIPATH).
export HOME="$tmp" SNMP_PERSISTENT_DIR="$tmp/persist"
base="$tmp/.snmp/mibs"
if ! ops_fetch_base_mibs "$base"; then
    echo "SKIP: the standard SNMPv2-SMI/-TC/-CONF modules are not installed and could not be" \
        "fetched (install snmp-mibs-downloader or erlang-snmp to run this test)"
    exit 0
fi

# Lines smilint reports about the given file (the base modules' own remarks are not ours).
smilint_on() {
    SMIPATH="$base:$(dirname "$1")" smilint -s -l 3 "$1" 2>&1 | grep -F "$1:" || true
}

echo "== smilint -l 3"
report="$(smilint_on "$mib")"
[ -z "$report" ] || fail "smilint reports:"$'\n'"$report"

echo "== smilint flags seeded faults"
mkdir -p "$tmp/bad"
bad="$tmp/bad/VEMO-DEVICE-MIB.txt"
while IFS='~' read -r edit expected; do
    sed "$edit" "$mib" >"$bad"
    ! cmp -s "$bad" "$mib" || fail "edit '$edit' changed nothing"
    report="$(smilint_on "$bad")"
    grep -qF -- "$expected" <<<"$report" || fail "smilint missed '$expected' after '$edit': $report"
done <<'CASES'
s/{ vemoDeviceObjects 2 }/{ vemoDeviceObjects 1 }/~already registered by `tempSensor'
s/MAX-ACCESS  read-write/MAX-ACCESS  read-create/~must not have a `read-create' access
s/Integer32 (-40..85)/Integer32 (85..-40)/~range limits must be
s/{ enterprises 12345 }/{ enterprise 12345 }/~unknown object identifier label `enterprise'
CASES

echo "== snmptranslate resolves every object both ways"
mibopts=(-M "+$(dirname "$mib")" -m +VEMO-DEVICE-MIB)
while read -r name oid; do
    got="$(snmptranslate "${mibopts[@]}" -On "VEMO-DEVICE-MIB::$name" 2>/dev/null)" || true
    [ "$got" = "$oid" ] || fail "$name translates to '$got', expected $oid"
    got="$(snmptranslate "${mibopts[@]}" "$oid" 2>/dev/null)" || true
    [ "$got" = "VEMO-DEVICE-MIB::$name" ] || fail "$oid translates to '$got'"
done <<'OBJECTS'
vemoDeviceMIB .1.3.6.1.4.1.12345
vemoDeviceObjects .1.3.6.1.4.1.12345.1
tempSensor .1.3.6.1.4.1.12345.1.1
ledControl .1.3.6.1.4.1.12345.1.2
fanSpeed .1.3.6.1.4.1.12345.1.3
vemoDeviceConformance .1.3.6.1.4.1.12345.2
vemoProducts .1.3.6.1.4.1.12345.3
vemoAgentProduct .1.3.6.1.4.1.12345.3.1
vemoDeviceGroup .1.3.6.1.4.1.12345.2.1.1
vemoDeviceCompliance .1.3.6.1.4.1.12345.2.2.1
OBJECTS

echo "== the agent's device objects by name, with the types the module declares"
mkdir -p "$tmp/agent"
printf '[snmp]\nlisten_port=%d\n' "$port" >"$tmp/agent/vemosnmpd.ini"
agent_start "$agent" "$tmp/agent" "$port" || fail "agent does not answer on port $port"
walk="$(snmpwalk -v2c -c tarsin "${mibopts[@]}" "127.0.0.1:$port" .1.3.6.1.4.1.12345 2>/dev/null)"
echo "$walk"
# A value whose tag differs from the module's SYNTAX prints as "Wrong Type"; an OID the
# module does not cover prints with a numeric tail or no module prefix.
expected='VEMO-DEVICE-MIB::tempSensor = INTEGER: 25 degrees Celsius
VEMO-DEVICE-MIB::ledControl = INTEGER: off(0)
VEMO-DEVICE-MIB::fanSpeed = Gauge32: 5000 rpm'
[ "$walk" = "$expected" ] || fail "walk with the module differs from:"$'\n'"$expected"
echo "PASS"
