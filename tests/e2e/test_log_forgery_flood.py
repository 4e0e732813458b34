"""Log lines a peer can neither forge nor flood, through the real agent: a user name holding a
newline and terminal controls comes out escaped on one line; 10,000 datagrams from an address
outside the whitelist give a few dozen lines at most, one of them telling how many were
suppressed; a wrong community shows nothing of the configured ones."""
import os
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402
import test_robust_malformed as wire  # noqa: E402  (BER builders of the malformed-traffic test)

FORGED_USER = b"x\n[99999] [ERROR] FORGED\x1b[2J"
REFUSED = "ip_in_whitelist: 拒绝IP 127.0.0.2"


def get_request():
    return wire.pdu(wire.GET, 5, [wire.varbind(wire.oid(wire.SYS_DESCR_OID))])


def exchange(sock, port, datagram):
    sock.sendto(datagram, ("127.0.0.1", port))
    return sock.recv(4096)


def check_forged_user(agent, port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(1)
        # Reportable, no authentication: the unknown user is reported, and logged.
        agent.wait_until(lambda: exchange(s, port, wire.v3_message(FORGED_USER, 0x04,
                                                                   get_request())))
    time.sleep(0.2)
    console = agent.console()
    assert "\x1b" not in console, "a terminal control reached the console"
    assert not any(line.startswith("[99999]") for line in console.splitlines()), console
    forged = [line for line in console.splitlines() if "FORGED" in line]
    assert forged, console
    for line in forged:
        assert "x\\x0A[99999] [ERROR] FORGED\\x1B[2J" in line, line


def check_flood(agent, port):
    flood = 10000
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.2", 0))  # loopback, but not 127.0.0.1, which is always allowed
        datagram = wire.get(9)
        for _ in range(flood):
            s.sendto(datagram, ("127.0.0.1", port))
    # Once the second is over, the main loop tells what it suppressed at its next pass (an
    # idle loop passes at least once a second).
    agent.wait_until(lambda: "抑制了" in agent.console(), tries=40, pause=0.1)
    lines = agent.console().splitlines()
    refused = [line for line in lines if REFUSED in line]
    told = [line for line in lines if "抑制了" in line and "白名单拒绝" in line]
    suppressed = sum(int(line.split("抑制了")[1].split("行")[0]) for line in told)
    print("flood of %d datagrams: %d refusal lines, %d suppressed, %d suppressed-count lines"
          % (flood, len(refused), suppressed, len(told)))
    assert 1 <= len(refused) <= 40, "%d refusal lines for %d datagrams" % (len(refused), flood)
    assert told, "no line tells how many refusal lines were suppressed"
    # Datagrams the kernel dropped under the flood never reached the agent.
    assert len(refused) + suppressed <= flood and suppressed >= flood // 4, (len(refused),
                                                                             suppressed)


def check_wrong_community(agent, port):
    out = subprocess.run(["snmpget", "-m", "", "-v2c", "-c", "guess-xyz", "-t", "0.5", "-r", "0",
                          "127.0.0.1:%d" % port, "1.3.6.1.2.1.1.1.0"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    assert b"STRING" not in out.stdout
    time.sleep(0.1)
    wrong = [line for line in agent.console().splitlines() if "共同体名验证失败" in line]
    assert wrong and "请求='gue***'" in wrong[-1], wrong
    assert "tar" not in wrong[-1] and "quo" not in wrong[-1], wrong[-1]


def main():
    binary = os.path.realpath(sys.argv[1])
    port = e2e_agent.free_port(16580, 20)
    ini = ("[snmp]\nlisten_port=%d\nes_port=%d\nengine_id=%s\n[whitelist]\nallow_ip=10.9.9.9\n"
           % (port, port + 1, wire.ENGINE_ID.hex()))
    with e2e_agent.Agent(binary, ini) as agent:
        agent.start()
        check_forged_user(agent, port)
        print("ok forged user name escaped")
        check_flood(agent, port)
        print("ok flood from a refused address limited")
        check_wrong_community(agent, port)
        print("ok wrong community line")
        assert agent.proc.poll() is None
    print("PASS")


if __name__ == "__main__":
    main()
