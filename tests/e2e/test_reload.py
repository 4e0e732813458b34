"""SIGHUP reload through the real binary: a changed notification target receives the LED's
notifications and the old one nothing more (an Inform still pending for it is dropped, not left to
time out), a changed USM pass phrase is answered and the old one refused, and requests queued at
the moment of the reload are all answered."""
import os
import signal
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402
import e2e_ber as ber  # noqa: E402

DESCR = "1.3.6.1.2.1.1.1.0"
LED = "1.3.6.1.4.1.12345.1.2"
RELOADED = "agent_reload_cfg_file：配置已重新加载"


def base_ini(port):
    return ("[snmp]\nlisten_port=%d\nes_port=%d\n[community]\nro_community=watch-5t\n"
            "rw_community=steer-9q\n" % (port, port + 1))


def reload(agent, text):
    """Writes the new file, sends SIGHUP and waits until the agent says it took it."""
    before = agent.console().count(RELOADED)
    with open(os.path.join(agent.workdir, "vemosnmpd.ini"), "w") as f:
        f.write(text)
    agent.proc.send_signal(signal.SIGHUP)
    agent.wait_until(lambda: agent.console().count(RELOADED) > before, pause=0.05)


def snmp(tool, port, args, *rest):
    out = subprocess.run([tool, "-m", "", "-t", "0.5", "-r", "0", "-On"] + args +
                         ["127.0.0.1:%d" % port] + list(rest),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    return out.returncode, out.stdout.decode("utf-8", "replace")


def set_led(port, value):
    rc, out = snmp("snmpset", port, ["-v2c", "-c", "steer-9q"], LED, "i", str(value))
    assert rc == 0, out


def listener():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    return sock


def notifications(sock, seconds):
    """PDU tags (0xA7 Trap, 0xA6 Inform) of every datagram the listener gets in the time."""
    return [ber.parse(ber.read_tlv(data, 0)[1])[2][0]
            for data in e2e_agent.receive_all(sock, seconds)]


def check_target_change(binary):
    port = e2e_agent.free_port(16520, 20)
    old, new = listener(), listener()
    old_port, new_port = old.getsockname()[1], new.getsockname()[1]
    # Loopback is admitted only as a target's address: that entry must survive the reload.
    listed = base_ini(port) + "[whitelist]\nallow_ip=192.0.2.1\n"
    ini = listed + "[trap]\ntarget1=127.0.0.1:%d,inform\n" % old_port
    with old, new, e2e_agent.Agent(binary, ini) as agent:
        agent.start().wait_until(lambda: snmp("snmpget", port, ["-v2c", "-c", "watch-5t"],
                                              DESCR)[0] == 0, pause=0.2)
        # The Informs go unacknowledged: coldStart's and the LED's are pending for this target
        # when the target goes.
        assert notifications(old, 0.5) == [0xA6], "no coldStart Inform at start"
        set_led(port, 1)
        assert notifications(old, 1) == [0xA6], "the configured target got no Inform"

        at_reload = len(agent.console())
        reload(agent, listed + "[trap]\ntarget1=127.0.0.1:%d,trap\n" % new_port)
        rc, out = snmp("snmpget", port, ["-v2c", "-c", "watch-5t"], DESCR)
        assert rc == 0, "the target's whitelist entry was lost in the reload: " + out
        set_led(port, 0)
        set_led(port, 1)
        assert notifications(new, 2) == [0xA7, 0xA7], "the new target got no Traps"
        assert notifications(old, 0.5) == [], "the removed target still gets notifications"
        console = agent.console()
        assert console.count("Inform已丢弃（通知目标已变更）") == 2, console
        # The dropped entries are gone: nothing of them times out after the Inform period.
        time.sleep(3.5)
        assert "Inform响应超时" not in agent.console()[at_reload:], agent.console()
        assert agent.proc.poll() is None


def usm_get(port, auth_pass, priv_pass):
    return snmp("snmpget", port, ["-v3", "-l", "authPriv", "-u", "opsadmin", "-a", "SHA", "-A",
                                  auth_pass, "-x", "AES", "-X", priv_pass], DESCR)


def check_usm_change(binary):
    port = e2e_agent.free_port(16520, 20, start=5)

    def ini(auth_pass):
        return (base_ini(port) + "[usm_user]\nusername=opsadmin\nauth_proto=SHA\nauth_pass=%s\n"
                "priv_proto=AES\npriv_pass=privacy-77w\n" % auth_pass)

    with e2e_agent.Agent(binary, ini("first-phrase-1")) as agent:
        agent.start().wait_until(lambda: usm_get(port, "first-phrase-1", "privacy-77w")[0] == 0,
                                 pause=0.2)
        reload(agent, ini("second-phrase-2"))
        rc, out = usm_get(port, "second-phrase-2", "privacy-77w")
        assert rc == 0 and "STRING" in out, out
        rc, out = usm_get(port, "first-phrase-1", "privacy-77w")
        assert rc != 0 and "Authentication failure" in out, out


def get_request(request_id):
    pdu = ber.tlv(0xA0, ber.integer(request_id) + ber.integer(0) + ber.integer(0) +
                  ber.seq(ber.seq(ber.oid([int(a) for a in DESCR.split(".")]), ber.tlv(0x05, b""))))
    return ber.seq(ber.integer(1), ber.octets(b"watch-5t"), pdu)


def response_id(data):
    _, message, _ = ber.read_tlv(data, 0)
    tag, pdu = ber.parse(message)[2]
    assert tag == 0xA2, hex(tag)
    return int.from_bytes(ber.parse(pdu)[0][1], "big", signed=True)


def check_queued_requests(binary):
    port = e2e_agent.free_port(16520, 20, start=10)
    with e2e_agent.Agent(binary, base_ini(port)) as agent:
        agent.start().wait_until(lambda: snmp("snmpget", port, ["-v2c", "-c", "watch-5t"],
                                              DESCR)[0] == 0, pause=0.2)
        text = base_ini(port) + "[system]\nlocation=rack 7\n"
        with open(os.path.join(agent.workdir, "vemosnmpd.ini"), "w") as f:
            f.write(text)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.settimeout(3)
            ids = set(range(7001, 7009))
            for request_id in sorted(ids):
                sock.sendto(get_request(request_id), ("127.0.0.1", port))
            agent.proc.send_signal(signal.SIGHUP)
            answered = set()
            for _ in ids:
                answered.add(response_id(sock.recv(4096)))
        assert answered == ids, sorted(ids - answered)
        agent.wait_until(lambda: RELOADED in agent.console(), pause=0.05)


def main():
    binary = os.path.realpath(sys.argv[1])
    check_target_change(binary)
    print("ok a changed notification target takes the notifications")
    check_usm_change(binary)
    print("ok a changed USM pass phrase is answered, the old one refused")
    check_queued_requests(binary)
    print("ok requests queued at the reload are answered")
    print("PASS")


if __name__ == "__main__":
    main()
