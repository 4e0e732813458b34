#!/usr/bin/env bash
# Request integrity seen from net-snmp's tools: a Set with a value of a type the object does not
# take (IpAddress for ledControl) is refused whole, a request of 17 varbinds is tooBig, a GetBulk
# with max-repetitions 0 answers its non-repeaters only, and a Set that is refused sends no
# notification while a committed one sends exactly one (snmptrapd on 127.0.0.1:162).
set -euo pipefail

agent="$(readlink -f "$1")"
source "$(dirname "$0")/lib/agent.bash"
tmp="$(mktemp -d)"
trapd_pid=""
cleanup() {
    stop_process "$trapd_pid"
    agent_stop
    rm -rf "$tmp"
}
trap cleanup EXIT
export HOME="$tmp" SNMP_PERSISTENT_DIR="$tmp/persist"
mkdir -p "$tmp/agent" "$tmp/persist"

port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
led=.1.3.6.1.4.1.12345.1.2
contact=.1.3.6.1.2.1.1.4.0
target="127.0.0.1:$port"
net=(-m '' -On -t 2 -r 0)

notifications() {
    grep -cE '^NOTIFY (TRAP2|INFORM)' "$tmp/trapd.log" || true
}

printf 'authCommunity log,execute,net tarsin\n' >"$tmp/snmptrapd.conf"
: >"$tmp/trapd.log"
snmptrapd -f -Lo -C -c "$tmp/snmptrapd.conf" -m '' -On -F 'NOTIFY %P|%v\n' udp:127.0.0.1:162 \
    >>"$tmp/trapd.log" 2>&1 &
trapd_pid=$!
wait_for 50 "NET-SNMP version" "$tmp/trapd.log" || fail "snmptrapd did not start"

printf '[snmp]\nlisten_port=%d\n' "$port" >"$tmp/agent/vemosnmpd.ini"
agent_start "$agent" "$tmp/agent" "$port" || fail "agent does not answer on port $port"

echo "== a value of the wrong type refuses the whole Set"
snmpset "${net[@]}" -v2c -c quorrel "$target" "$contact" s before >/dev/null || fail "Set sysContact"
out="$(snmpset "${net[@]}" -v2c -c quorrel "$target" "$contact" s x "$led" a 10.0.0.1 2>&1 || true)"
echo "$out"
echo "$out" | grep -q 'wrongType' || fail "v2c Set with an IpAddress for ledControl: $out"
echo "$out" | grep -q 'Failed object: \.1\.3\.6\.1\.4\.1\.12345\.1\.2' || fail "wrong failed object: $out"
out="$(snmpset "${net[@]}" -v1 -c quorrel "$target" "$contact" s x "$led" a 10.0.0.1 2>&1 || true)"
echo "$out" | grep -q 'badValue' || fail "v1 Set with an IpAddress for ledControl: $out"
now="$(snmpget "${net[@]}" -Oqv -v2c -c tarsin "$target" "$contact")"
[ "$now" = '"before"' ] || [ "$now" = before ] || fail "a refused Set wrote sysContact: $now"

echo "== 17 varbinds: tooBig, nothing applied"
oids=()
for _ in $(seq 17); do oids+=(.1.3.6.1.2.1.1.1.0); done
out="$(snmpget "${net[@]}" -v2c -c tarsin "$target" "${oids[@]}" 2>&1 || true)"
echo "$out" | grep -q 'tooBig' || fail "17-varbind Get not tooBig: $out"
sets=()
for _ in $(seq 17); do sets+=("$contact" s seventeen); done
out="$(snmpset "${net[@]}" -v2c -c quorrel "$target" "${sets[@]}" 2>&1 || true)"
echo "$out" | grep -q 'tooBig' || fail "17-varbind Set not tooBig: $out"
now="$(snmpget "${net[@]}" -Oqv -v2c -c tarsin "$target" "$contact")"
[ "$now" = '"before"' ] || [ "$now" = before ] || fail "a 17-varbind Set wrote sysContact: $now"

echo "== GetBulk with max-repetitions 0: the non-repeater only"
out="$(snmpbulkget "${net[@]}" -v2c -c tarsin -Cn1 -Cr0 "$target" .1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1)"
echo "$out"
[ "$(printf '%s\n' "$out" | grep -c .)" = 1 ] || fail "expected one varbind, got: $out"
printf '%s\n' "$out" | grep -q '^\.1\.3\.6\.1\.2\.1\.1\.3\.0 = Timeticks' ||
    fail "the non-repeater's successor is not sysUpTime.0: $out"
out="$(snmpbulkget "${net[@]}" -v2c -c tarsin -Cn0 -Cr0 "$target" .1.3.6.1.2.1.1 2>&1 || true)"
[ -z "$(printf '%s' "$out" | grep ' = ')" ] || fail "max-repetitions 0 without non-repeaters: $out"

echo "== refused Sets send no notification"
snmpset "${net[@]}" -v2c -c quorrel "$target" "$led" i 1 >/dev/null || fail "Set ledControl 1"
wait_for 30 "NOTIFY INFORM" "$tmp/trapd.log" || fail "no Inform for a committed Set"
sleep 0.5
before="$(notifications)"
long="$(printf 'c%.0s' $(seq 300))"
out="$(snmpset "${net[@]}" -v2c -c quorrel "$target" "$led" i 0 "$contact" s "$long" 2>&1 || true)"
echo "$out" | grep -q 'wrongValue' || fail "rolled-back Set not refused with wrongValue: $out"
out="$(snmpset "${net[@]}" -v2c -c quorrel "$target" "$led" i 0 "$led" i 7 2>&1 || true)"
echo "$out" | grep -q 'wrongValue' || fail "second LED value not refused: $out"
out="$(snmpset "${net[@]}" -v2c -c tarsin "$target" "$led" i 0 2>&1 || true)"
echo "$out" | grep -q 'noAccess' || fail "read-only community Set not refused: $out"
sleep 1
[ "$(notifications)" = "$before" ] || fail "a refused Set sent a notification: $(cat "$tmp/trapd.log")"
state="$(snmpget "${net[@]}" -Oqv -v2c -c tarsin "$target" "$led")"
[ "$state" = 1 ] || fail "refused Sets changed ledControl to $state"

echo "== a committed Set sends exactly one notification"
snmpset "${net[@]}" -v2c -c quorrel "$target" "$led" i 0 "$contact" s noc >/dev/null ||
    fail "committed Set refused"
wait_for 30 "NOTIFY TRAP2" "$tmp/trapd.log" || fail "no linkDown Trap for a committed Set"
sleep 0.5
[ "$(notifications)" = "$((before + 1))" ] || fail "expected one notification: $(cat "$tmp/trapd.log")"
echo "PASS: integrity_netsnmp"
