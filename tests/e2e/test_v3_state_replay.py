"""A captured authPriv Set never replays through the engine state, through the real agent: not
after a corrupted, an empty or an unwritable state file (the boots stop at 2147483647 and the
agent says so), and not on an agent in another directory (each generates its own engine ID,
which survives a restart). The capture itself is shown to replay within its own run, so every
refusal below is the state's doing."""
import os
import socket
import subprocess
import sys
import threading

from pysnmp.hlapi import (ContextData, ObjectIdentity, ObjectType, OctetString, SnmpEngine,
                          UdpTransportTarget, UsmUserData, setCmd, usmAesCfb128Protocol,
                          usmHMACSHAAuthProtocol)

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402

CONTACT = "1.3.6.1.2.1.1.4.0"
ENGINE_ID_OID = "1.3.6.1.6.3.10.2.1.1.0"
USER, AUTH, PRIV = "replayUser", "replayAuth#1", "replayPriv#2"
LATCHED = "snmp_v3_state_start：引擎启动次数为 2147483647"


def ini(port, engine_id=None):
    text = ("[snmp]\nlisten_port=%d\nes_port=%d\n" % (port, port + 1) +
            ("engine_id=%s\n" % engine_id if engine_id else "") +
            "[usm_user]\nusername=%s\nauth_proto=SHA\nauth_pass=%s\npriv_proto=AES\n"
            "priv_pass=%s\n" % (USER, AUTH, PRIV))
    return text


def v2c(port, *args, command="snmpget", community="tarsin"):
    out = subprocess.run([command, "-m", "", "-v2c", "-c", community, "-t", "0.5", "-r", "1",
                          "-On", "-Oqv", "127.0.0.1:%d" % port] + list(args),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    return out.stdout.decode("utf-8", "replace").strip()


def contact(port):
    return v2c(port, CONTACT)


class Recorder:
    """A UDP relay between pysnmp and the agent that keeps every datagram pysnmp sent."""

    def __init__(self, agent_port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.upstream.settimeout(3)
        self.agent = ("127.0.0.1", agent_port)
        self.sent = []
        self.thread = threading.Thread(target=self.relay, daemon=True)
        self.thread.start()

    def relay(self):
        self.sock.settimeout(5)
        while True:
            try:
                data, client = self.sock.recvfrom(65535)
            except OSError:
                return
            self.sent.append(data)
            self.upstream.sendto(data, self.agent)
            try:
                self.sock.sendto(self.upstream.recv(65535), client)
            except OSError:
                pass

    def close(self):
        self.sock.close()
        self.upstream.close()


def capture_set(agent_port, value):
    """The authPriv Set datagram that pysnmp sent to write value into sysContact."""
    rec = Recorder(agent_port)
    try:
        error, status, _, _ = next(setCmd(
            SnmpEngine(), UsmUserData(USER, AUTH, PRIV, authProtocol=usmHMACSHAAuthProtocol,
                                      privProtocol=usmAesCfb128Protocol),
            UdpTransportTarget(("127.0.0.1", rec.port), timeout=2, retries=0), ContextData(),
            ObjectType(ObjectIdentity(CONTACT), OctetString(value))))
        assert not error and not status, "the Set to capture failed: %s %s" % (error, status)
        return rec.sent[-1]
    finally:
        rec.close()


def replay(port, datagram):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(1)
        s.sendto(datagram, ("127.0.0.1", port))
        try:
            s.recv(65535)
        except socket.timeout:
            pass


def start(agent, port):
    agent.start().wait_until(lambda: contact(port) != "" and "Timeout" not in contact(port),
                             pause=0.2)


def first_run_capture(agent, port):
    """Runs the agent once (boots 1), captures a Set, and proves the capture replays."""
    start(agent, port)
    captured = capture_set(port, "replayed")
    assert contact(port) == '"replayed"', contact(port)
    assert "replayed" not in v2c(port, CONTACT, "s", "reset", command="snmpset",
                                 community="quorrel")
    replay(port, captured)
    assert contact(port) == '"replayed"', "the captured Set does not replay in its own run"
    engine_id = v2c(port, ENGINE_ID_OID)
    agent.stop(grace=5)
    return captured, engine_id


def check_state_case(binary, name, spoil):
    port = e2e_agent.free_port(16540, 20)
    # The same engine ID in both runs: only the boots stand between the capture and a replay.
    with e2e_agent.Agent(binary, ini(port, "8000303905AABBCCDDEEFF0011")) as agent:
        captured, _ = first_run_capture(agent, port)
        spoil(agent.workdir)
        start(agent, port)
        before = contact(port)
        replay(port, captured)
        assert contact(port) == before != '"replayed"', "%s: the Set replayed" % name
        assert LATCHED in agent.console(), "%s: no ERROR about the stopped SNMPv3" % name
        assert "vemosnmpd.boots" in agent.console().split(LATCHED)[-1].splitlines()[0]


def corrupted(workdir):
    with open(os.path.join(workdir, "vemosnmpd.boots"), "w") as f:
        f.write("garbage\n")


def empty(workdir):
    open(os.path.join(workdir, "vemosnmpd.boots"), "w").close()


def unwritable(workdir):
    # Root writes anywhere: a directory where the temporary file goes stops every write.
    os.remove(os.path.join(workdir, "vemosnmpd.boots"))
    os.mkdir(os.path.join(workdir, "vemosnmpd.boots.tmp"))


def check_other_directory(binary):
    port_a = e2e_agent.free_port(16540, 20, start=6)
    port_b = e2e_agent.free_port(16540, 20, start=12)
    with e2e_agent.Agent(binary, ini(port_a)) as a, e2e_agent.Agent(binary, ini(port_b)) as b:
        captured, id_a = first_run_capture(a, port_a)
        start(a, port_a)
        assert v2c(port_a, ENGINE_ID_OID) == id_a, "the engine ID changed across a restart"
        start(b, port_b)
        id_b = v2c(port_b, ENGINE_ID_OID)
        assert id_b and id_a and id_b != id_a, (id_a, id_b)
        assert id_a.replace(" ", "").strip('"').upper().startswith("8000303905"), id_a
        before = contact(port_b)
        replay(port_b, captured)
        assert contact(port_b) == before, "a Set captured on one agent replayed on another"
        # A second agent in the same directory ends instead of advancing the same boots.
        second = subprocess.run([binary], cwd=a.workdir, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=10)
        text = second.stdout.decode("utf-8", "replace")
        assert second.returncode == 1 and "正被另一个代理使用" in text, text


def main():
    binary = os.path.realpath(sys.argv[1])
    for name, spoil in (("corrupted", corrupted), ("empty", empty), ("unwritable", unwritable)):
        check_state_case(binary, name, spoil)
        print("ok refused: %s state file" % name)
    check_other_directory(binary)
    print("ok refused on an agent in another directory; engine ID kept across a restart")
    print("PASS")


if __name__ == "__main__":
    main()
