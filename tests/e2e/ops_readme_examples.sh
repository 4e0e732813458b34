#!/usr/bin/env bash
# The README's SNMPv1, SNMPv2c and SNMPv3 examples are run exactly as written, in order, against the
# agent started with the README's example vemosnmpd.ini, and must print the lines the README
# shows under them (Timeticks values aside).
set -euo pipefail

agent="$(readlink -f "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
readme="$repo/README.md"
port=16701
tmp="$(mktemp -d)"
source "$here/ops_base_mibs.bash"
source "$here/lib/agent.bash"
trap 'agent_stop; rm -rf "$tmp"' EXIT

export HOME="$tmp" SNMP_PERSISTENT_DIR="$tmp/persist"
if ! ops_fetch_base_mibs "$tmp/.snmp/mibs"; then
    echo "SKIP: the standard SNMPv2-SMI/-TC/-CONF modules are not installed and could not be" \
        "fetched (install snmp-mibs-downloader or erlang-snmp to run this test)"
    exit 0
fi

# The README's example configuration: the indented block that starts with its comment line.
mkdir -p "$tmp/agent"
awk '/^    ; vemosnmpd.ini used by the examples$/ { on = 1 }
     on && /^[^ ]/ { exit }
     on { sub(/^    /, ""); print }' "$readme" >"$tmp/agent/vemosnmpd.ini"
grep -q '^rw_community=' "$tmp/agent/vemosnmpd.ini" || fail "no example vemosnmpd.ini in README"
ro="$(sed -n 's/^ro_community=//p' "$tmp/agent/vemosnmpd.ini")"
printf '\n[snmp]\nlisten_port=%d\n' "$port" >>"$tmp/agent/vemosnmpd.ini"

# Each example is a "    $ snmp..." line and the indented lines under it: N.cmd and N.out.
mkdir -p "$tmp/ex"
awk -v dir="$tmp/ex" '
    /^    \$ snmp(get|getnext|walk|bulkwalk|set) / {
        n++; ex = 1; cmd = $0; sub(/^    \$ /, "", cmd)
        print cmd > (dir "/" n ".cmd"); printf "" > (dir "/" n ".out"); next
    }
    ex && /^    [^$]/ { line = $0; sub(/^    /, "", line); print line >> (dir "/" n ".out"); next }
    { ex = 0 }' "$readme"

# Output as compared: MIB-loading remarks about modules this machine lacks dropped, trailing
# blanks and blank lines trimmed, Timeticks values and the random octets of the generated engine
# ID masked.
normalise() {
    grep -vE '^(MIB search path: |Cannot find module |Did not find |Unlinked OID |Undefined identifier: |Cannot adopt OID |Created directory: )' |
        sed -E -e 's/[[:space:]]+$//' -e 's/Timeticks: \([0-9]+\) [0-9:.]+/Timeticks: (N)/' \
            -e 's/Hex-STRING: 80 00 30 39 05( [0-9A-F]{2}){8}/Hex-STRING: 80 00 30 39 05 (random)/' |
        sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

agent_start "$agent" "$tmp/agent" "$port" "$ro" ||
    fail "agent does not answer on port $port with the README's read-only community"

export AGENT="127.0.0.1:$port"
seen=""
for ((n = 1; ; n++)); do
    [ -f "$tmp/ex/$n.cmd" ] || break
    cmd="$(cat "$tmp/ex/$n.cmd")"
    case " $cmd " in
    *" -v1 "* | *" -v2c "* | *" -v3 "*) ;;
    *) continue ;;
    esac
    echo "\$ $cmd"
    actual="$(cd "$repo" && timeout 20 bash -c "$cmd" 2>&1 | normalise)" || true
    expected="$(normalise <"$tmp/ex/$n.out")"
    echo "$actual"
    [ "$actual" = "$expected" ] ||
        fail "output differs from the README:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
    seen+=" $(awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^-v/) v = $i; print $1 v }' <<<"$cmd")"
done
# A README edit that breaks the extraction must not pass as "nothing to check".
for needed in snmpget-v1 snmpwalk-v1 snmpset-v1 snmpget-v2c snmpwalk-v2c snmpbulkwalk-v2c \
    snmpset-v2c snmpget-v3 snmpwalk-v3 snmpbulkwalk-v3 snmpset-v3; do
    grep -qw -- "$needed" <<<"$seen" || fail "README has no $needed example that was run"
done
echo "PASS"
