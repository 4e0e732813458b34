#!/usr/bin/env bash
# The MIB profiles with net-snmp's tools: the default profile walks exactly the seven objects;
# the standard profile walks with every name resolved by the system MIB modules, answers the
# discovery objects, keeps a written sysName, counts bad datagrams in the snmp group, shows the
# engine boots of its discovery Report; snmptrapd on two configured targets (one Trap, one
# Inform, admitted although the whitelist does not name them) receives coldStart, the LED's
# notifications (Informs acknowledged) and authenticationFailure after a wrong community and a
# wrong USM digest.
set -euo pipefail

agent="$(readlink -f "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
mibdir="$here/../../mibs"
port=16820
trap_port=16821
inform_port=16822
tmp="$(mktemp -d)"
source "$here/ops_base_mibs.bash"
source "$here/lib/agent.bash"
trapd_pid=""
cleanup() {
    stop_process "$trapd_pid"
    agent_stop
    rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp" SNMP_PERSISTENT_DIR="$tmp/persist"
mkdir -p "$tmp/default" "$tmp/standard" "$tmp/persist"

trapd_fail() {
    echo "--- snmptrapd output" >&2
    cat "$tmp/trapd.log" >&2 || true
    fail "$@"
}

echo "== default profile: the walk is exactly the seven objects"
printf '[snmp]\nlisten_port=%d\n' "$port" >"$tmp/default/vemosnmpd.ini"
agent_start "$agent" "$tmp/default" "$port" || fail "agent does not answer on port $port"
walk="$(snmpwalk -m '' -v2c -c tarsin -On -t 1 -r 1 "127.0.0.1:$port" .1 | grep -v 'No more variables' |
    cut -d' ' -f1)"
expected='.1.3.6.1.2.1.1.1.0
.1.3.6.1.2.1.1.3.0
.1.3.6.1.2.1.1.4.0
.1.3.6.1.4.1.12345.1.1
.1.3.6.1.4.1.12345.1.2
.1.3.6.1.4.1.12345.1.3
.1.3.6.1.6.3.10.2.1.1.0'
[ "$walk" = "$expected" ] || fail "default walk differs:"$'\n'"$walk"
agent_stop

echo "== standard profile with two notification targets"
printf 'authCommunity log,execute,net tarsin\n' >"$tmp/snmptrapd.conf"
: >"$tmp/trapd.log"
snmptrapd -f -Lo -C -c "$tmp/snmptrapd.conf" -m '' -On -F 'NOTIFY %P|%v\n' \
    "udp:127.0.0.1:$trap_port,udp:127.0.0.1:$inform_port" >>"$tmp/trapd.log" 2>&1 &
trapd_pid=$!
wait_for 50 "NET-SNMP version" "$tmp/trapd.log" || trapd_fail "snmptrapd did not start"
cat >"$tmp/standard/vemosnmpd.ini" <<EOF
[snmp]
listen_port=$port
[system]
location=Rack 7
name=edge-07
[mib]
profile=standard
[whitelist]
; The targets are admitted whatever the whitelist says (their Inform acknowledgements too).
allow_ip=192.0.2.1
[trap]
auth_traps=1
target1=127.0.0.1:$trap_port,trap
target2=127.0.0.1:$inform_port,inform
EOF
# Boots stored by an earlier run: this start is the 42nd.
echo 41 >"$tmp/standard/vemosnmpd.boots"
agent_start "$agent" "$tmp/standard" "$port" || fail "agent does not answer on port $port"
cold=".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1"
wait_for 30 "$cold" "$tmp/trapd.log" 2 || trapd_fail "coldStart did not reach both targets"
grep -F "$cold" "$tmp/trapd.log" | grep -qF 'TRAP2, SNMP v2c' || trapd_fail "no coldStart Trap"
grep -F "$cold" "$tmp/trapd.log" | grep -qF 'INFORM, SNMP v2c' || trapd_fail "no coldStart Inform"

echo "== the walk resolves every name with the system MIB modules and ends cleanly"
base="$tmp/.snmp/mibs"
ops_fetch_base_mibs "$base" || { echo "SKIP: the standard MIB modules are not available"; exit 0; }
mibopts=(-M "+$mibdir:$base" -m "SNMPv2-MIB:SNMP-FRAMEWORK-MIB:SNMP-USER-BASED-SM-MIB:VEMO-DEVICE-MIB")
snmpwalk "${mibopts[@]}" -v2c -c tarsin -t 1 -r 1 "127.0.0.1:$port" .1 >"$tmp/walk" 2>"$tmp/walk.err" ||
    fail "snmpwalk failed: $(cat "$tmp/walk.err")"
cat "$tmp/walk"
[ ! -s "$tmp/walk.err" ] || fail "snmpwalk reported: $(cat "$tmp/walk.err")"
[ "$(grep -vc 'No more variables' "$tmp/walk")" -eq 29 ] || fail "the walk does not hold 29 objects"
unresolved="$(grep -v 'No more variables' "$tmp/walk" | grep -vE '^(SNMPv2-MIB|SNMP-FRAMEWORK-MIB|SNMP-USER-BASED-SM-MIB|VEMO-DEVICE-MIB)::[A-Za-z]+\.0 = ' || true)"
[ -z "$unresolved" ] || fail "names not resolved:"$'\n'"$unresolved"
tail -n 1 "$tmp/walk" | grep -qF 'usmStatsDecryptionErrors.0' ||
    tail -n 1 "$tmp/walk" | grep -qF 'No more variables' || fail "the walk does not end at the last object"

echo "== discovery objects"
get="$(snmpget "${mibopts[@]}" -v2c -c tarsin "127.0.0.1:$port" SNMPv2-MIB::sysObjectID.0 \
    SNMPv2-MIB::sysName.0 SNMPv2-MIB::sysLocation.0 SNMPv2-MIB::sysServices.0 \
    VEMO-DEVICE-MIB::tempSensor.0)"
echo "$get"
expected='SNMPv2-MIB::sysObjectID.0 = OID: VEMO-DEVICE-MIB::vemoAgentProduct
SNMPv2-MIB::sysName.0 = STRING: edge-07
SNMPv2-MIB::sysLocation.0 = STRING: Rack 7
SNMPv2-MIB::sysServices.0 = INTEGER: 72
VEMO-DEVICE-MIB::tempSensor.0 = INTEGER: 25 degrees Celsius'
[ "$get" = "$expected" ] || fail "discovery objects differ"
snmpset "${mibopts[@]}" -v2c -c quorrel "127.0.0.1:$port" SNMPv2-MIB::sysName.0 s edge-42 >/dev/null
got="$(snmpget "${mibopts[@]}" -v2c -c tarsin -Ov "127.0.0.1:$port" SNMPv2-MIB::sysName.0)"
[ "$got" = "STRING: edge-42" ] || fail "sysName reads back '$got'"

echo "== snmp group counters move with bad datagrams"
counters() {
    snmpget "${mibopts[@]}" -v2c -c tarsin -Oqv "127.0.0.1:$port" SNMPv2-MIB::snmpInPkts.0 \
        SNMPv2-MIB::snmpInBadCommunityNames.0 SNMPv2-MIB::snmpInBadVersions.0 \
        SNMPv2-MIB::snmpInASNParseErrs.0 | tr '\n' ' '
}
read -r pkts0 names0 versions0 parse0 <<<"$(counters)"
snmpget -m '' -v2c -c wrongcommunity -t 0.5 -r 0 "127.0.0.1:$port" .1.3.6.1.2.1.1.1.0 \
    >/dev/null 2>&1 || true
/usr/bin/python3 - "$port" <<'EOF'
import socket, sys
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
# Version 5, community tarsin, a GetRequest for sysDescr.0.
bad_version = bytes.fromhex("3026020105040674617273696ea01902010102010002010030"
                            "0e300c06082b060102010101000500")
s.sendto(bad_version, ("127.0.0.1", port))
s.sendto(b"\x30\x05\xff\xff\xff\xff\xff", ("127.0.0.1", port))
EOF
sleep 0.3
read -r pkts1 names1 versions1 parse1 <<<"$(counters)"
echo "inPkts $pkts0 -> $pkts1, badCommunityNames $names0 -> $names1," \
    "badVersions $versions0 -> $versions1, asnParseErrs $parse0 -> $parse1"
[ "$names1" -eq $((names0 + 1)) ] || fail "snmpInBadCommunityNames did not move by one"
[ "$versions1" -eq $((versions0 + 1)) ] || fail "snmpInBadVersions did not move by one"
[ "$parse1" -eq $((parse0 + 1)) ] || fail "snmpInASNParseErrs did not move by one"
# The three datagrams and the first counters Get itself.
[ "$pkts1" -ge $((pkts0 + 4)) ] || fail "snmpInPkts did not count every datagram"

echo "== authenticationFailure after the wrong community"
auth=".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.5"
wait_for 30 "$auth" "$tmp/trapd.log" 2 || trapd_fail "authenticationFailure did not reach both targets"
echo "== authenticationFailure after a wrong USM digest, a second later"
sleep 1.1
snmpget -m '' -v3 -u c5newu -l authNoPriv -a SHA -A wrong-pass-phrase -t 0.5 -r 0 \
    "127.0.0.1:$port" .1.3.6.1.2.1.1.1.0 >/dev/null 2>&1 || true
wait_for 30 "$auth" "$tmp/trapd.log" 4 || trapd_fail "no authenticationFailure for the wrong digest"

echo "== snmpEngineBoots.0 equals the boots of a discovery Report"
# A discovery message (RFC 3414 section 4): no engine ID, no user, reportable.
report_boots="$(PYTHONPATH="$here" /usr/bin/python3 - "$port" <<'EOF'
import socket, sys
from e2e_ber import integer, octets, parse, seq, tlv
port = int(sys.argv[1])
usm = seq(octets(b""), integer(0), integer(0), octets(b""), octets(b""), octets(b""))
pdu = tlv(0xA0, integer(1) + integer(0) + integer(0) + seq())
msg = seq(integer(3), seq(integer(1), integer(65507), octets(b"\x04"), integer(3)),
          octets(usm), seq(octets(b""), octets(b""), pdu))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
s.sendto(msg, ("127.0.0.1", port))
reply = s.recv(2048)
_, _, sec_params, _ = parse(parse(reply)[0][1])
_, boots, _, _, _, _ = parse(parse(sec_params[1])[0][1])
print(int.from_bytes(boots[1], "big"))
EOF
)"
boots="$(snmpget "${mibopts[@]}" -v2c -c tarsin -Oqv "127.0.0.1:$port" SNMP-FRAMEWORK-MIB::snmpEngineBoots.0)"
echo "Report boots '$report_boots', snmpEngineBoots.0 '$boots'"
[ "$report_boots" = 42 ] && [ "$boots" = 42 ] || fail "boots differ or are not the 42nd start"

echo "== the LED's notifications reach both targets; the Informs are acknowledged"
led=VEMO-DEVICE-MIB::ledControl.0
snmpset "${mibopts[@]}" -v2c -c quorrel "127.0.0.1:$port" "$led" i 0 >/dev/null
snmpset "${mibopts[@]}" -v2c -c quorrel "127.0.0.1:$port" "$led" i 1 >/dev/null
down=".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.3"
up=".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.4"
wait_for 30 "$down" "$tmp/trapd.log" 2 || trapd_fail "linkDown did not reach both targets"
wait_for 30 "$up" "$tmp/trapd.log" 2 || trapd_fail "linkUp did not reach both targets"
grep -F "$up" "$tmp/trapd.log" | grep -qF 'INFORM, SNMP v2c' || trapd_fail "no linkUp Inform"
grep -F "$down" "$tmp/trapd.log" | grep -qF 'TRAP2, SNMP v2c' || trapd_fail "no linkDown Trap"
# An Inform left unacknowledged is reported after 3 s.
sleep 3.5
! grep -qF "Inform响应超时" "$agent_console" || fail "an Inform was not acknowledged"
echo "PASS"
