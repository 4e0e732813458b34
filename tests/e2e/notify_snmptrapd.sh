#!/usr/bin/env bash
# LED writes raise link notifications: net-snmp's snmptrapd on 127.0.0.1:162 receives the
# linkDown Trap (before the Set's Response) and acknowledges the linkUp Inform; without a
# receiver the Inform times out, and a sixth unacknowledged Inform goes out untracked.
set -euo pipefail

agent="$(readlink -f "$1")"
port=16300
led=1.3.6.1.4.1.12345.1.2
tmp="$(mktemp -d)"
source "$(dirname "$0")/lib/agent.bash"
trapd_pid=""
sniff_pid=""

cleanup() {
    stop_process "$sniff_pid"
    stop_process "$trapd_pid"
    agent_stop
    rm -rf "$tmp"
}
trap cleanup EXIT

# net-snmp keeps its persistent files under the temporary directory only.
export HOME="$tmp" SNMP_PERSISTENT_DIR="$tmp/persist"
mkdir -p "$tmp/agent" "$tmp/persist"

fail() {
    echo "FAIL: $*"
    echo "--- agent output"
    cat "$agent_console" || true
    echo "--- snmptrapd output"
    cat "$tmp/trapd.log" || true
    exit 1
}

count() {
    grep -cF -- "$1" "$2" || true
}

set_led() {
    snmpset -m '' -v2c -c quorrel -t 2 -r 0 -On "127.0.0.1:$port" "$led" i "$1"
}

start_trapd() {
    printf 'authCommunity log,execute,net tarsin\n' >"$tmp/snmptrapd.conf"
    : >"$tmp/trapd.log"
    snmptrapd -f -Lo -C -c "$tmp/snmptrapd.conf" -m '' -On -F 'NOTIFY %P|%v\n' \
        udp:127.0.0.1:162 >>"$tmp/trapd.log" 2>&1 &
    trapd_pid=$!
    wait_for 50 "NET-SNMP version" "$tmp/trapd.log" || fail "snmptrapd did not start"
}

# Records, in arrival order, the destination port of every UDP datagram the agent's port
# sends on loopback, until the first one that is not a notification.
cat >"$tmp/sniff.py" <<'EOF'
import socket, struct, sys, time
agent_port, out_path = int(sys.argv[1]), sys.argv[2]
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
s.bind(("lo", 0x0800))
s.settimeout(0.2)
deadline = time.time() + 10
with open(out_path, "w", buffering=1) as out:
    out.write("ready\n")
    while time.time() < deadline:
        try:
            data, addr = s.recvfrom(65535)
        except socket.timeout:
            continue
        if addr[2] != socket.PACKET_HOST or data[9] != 17:
            continue
        ihl = (data[0] & 0x0F) * 4
        sport, dport = struct.unpack("!HH", data[ihl:ihl + 4])
        if sport == agent_port:
            out.write("%d\n" % dport)
            if dport != 162:
                break
EOF

printf '[snmp]\nlisten_port=%d\n' "$port" >"$tmp/agent/vemosnmpd.ini"
start_trapd
agent_start "$agent" "$tmp/agent" "$port" || fail "agent does not answer on port $port"

echo "== linkDown Trap, received before the Set's Response"
python3 "$tmp/sniff.py" "$port" "$tmp/order.txt" &
sniff_pid=$!
wait_for 50 "ready" "$tmp/order.txt" || fail "packet recorder did not start"
set_led 0 || fail "Set ledControl 0 refused"
wait "$sniff_pid" || true
sniff_pid=""
wait_for 30 "NOTIFY TRAP2, SNMP v2c, community tarsin|" "$tmp/trapd.log" || fail "no SNMPv2-Trap"
line="$(grep -F "NOTIFY TRAP2" "$tmp/trapd.log" | head -1)"
echo "$line" | grep -qE '\|\.1\.3\.6\.1\.2\.1\.1\.3\.0 = Timeticks: \([0-9]+\)' ||
    fail "first varbind is not sysUpTime.0 as TimeTicks: $line"
echo "$line" | grep -qF $'\t.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.3' ||
    fail "second varbind is not snmpTrapOID.0 = linkDown: $line"
order="$(grep -v ready "$tmp/order.txt" | tr '\n' ' ')"
case "$order" in
"162 "[0-9]*) ;;
*) fail "agent datagrams out of order (destination ports: $order)" ;;
esac
echo "received: $line"
echo "agent datagrams by destination port, in order: $order"

echo "== linkUp Inform, acknowledged by snmptrapd and matched by the agent"
set_led 1 || fail "Set ledControl 1 refused"
wait_for 30 "NOTIFY INFORM, SNMP v2c, community tarsin|" "$tmp/trapd.log" || fail "no InformRequest"
grep -F "NOTIFY INFORM" "$tmp/trapd.log" | grep -qF '.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.4' ||
    fail "Inform does not carry linkUp"
# A matched acknowledgement frees the entry at once: no time-out may follow.
sleep 3.5
[ "$(count "Inform响应超时" "$agent_console")" -eq 0 ] || fail "acknowledged Inform timed out"
[ "$(count "Inform发送失败" "$agent_console")" -eq 0 ] || fail "Inform send failed"

echo "== no receiver: the Inform times out after 3000 ms"
stop_process "$trapd_pid"
trapd_pid=""
set_led 1 || fail "Set ledControl 1 refused"
sleep 1.5
[ "$(count "Inform响应超时" "$agent_console")" -eq 0 ] || fail "Inform timed out before 3000 ms"
wait_for 30 "[WARN] Inform响应超时 [RequestID:" "$agent_console" || fail "no time-out warning"
grep -qE '\[WARN\] Inform响应超时 \[RequestID:[0-9]+, 超时:3000ms\]' "$agent_console" ||
    fail "time-out warning malformed"

echo "== six unacknowledged Informs: the sixth is sent untracked"
for _ in 1 2 3 4 5 6; do
    set_led 1 >/dev/null || fail "Set ledControl 1 refused"
done
wait_for 20 "[WARN] Inform缓存已满，发送可能无法匹配响应 [NMS:127.0.0.1:162, RequestID:" \
    "$agent_console" || fail "no cache-full warning"
[ "$(count "[ERROR] Inform缓存已满，无法申请新缓存 [RequestID:" "$agent_console")" -eq 1 ] ||
    fail "expected exactly one cache-full error"
[ "$(count "Inform发送失败" "$agent_console")" -eq 0 ] || fail "an Inform send failed"
# The five tracked ones time out; the untracked sixth never does.
for _ in $(seq 50); do
    [ "$(count "Inform响应超时" "$agent_console")" -ge 6 ] && break
    sleep 0.1
done
sleep 0.5
[ "$(count "Inform响应超时" "$agent_console")" -eq 6 ] || fail "expected 1 + 5 time-outs"
grep -F "Inform" "$agent_console"
kill -0 "$agent_pid" || fail "agent exited"
echo "PASS"
