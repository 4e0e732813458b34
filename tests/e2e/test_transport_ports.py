"""Where the running agent listens, and that the port is its own.

With no port it can bind (the configured one and every fallback port held), the agent ends with
status 1 after its FATAL line instead of running deaf. Where it listens is shown at the default
log level. Nobody can bind 127.0.0.1 at the agent's port beside it, not even with SO_REUSEADDR.
A port refused for lack of privilege is reported as such, not as a port someone holds.
"""

import os
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402
from e2e_ber import integer, octets, oid, read_tlv, seq, tlv  # noqa: E402

FALLBACK_PORTS = (161, 1610, 10161, 20161, 30161, 40161)
SYS_DESCR = (1, 3, 6, 1, 2, 1, 1, 1, 0)


def ini_for(port):
    return f"[snmp]\nlisten_port={port}\nes_port={port + 1}\n"


def answers_get(port):
    """True when a v2c Get of sysDescr.0 is answered on 127.0.0.1:port within 300 ms."""
    pdu = tlv(0xA0, integer(7) + integer(0) + integer(0) + seq(seq(oid(SYS_DESCR), b"\x05\x00")))
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.3)
        s.sendto(seq(integer(1), octets(b"tarsin"), pdu), ("127.0.0.1", port))
        tag, _, _ = read_tlv(s.recv(4096), 0)
        return tag == 0x30


def hold(port):
    """A socket holding 0.0.0.0:port without address reuse, or None when someone holds it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("0.0.0.0", port))
        return s
    except OSError:
        s.close()
        return None


def no_bindable_port_ends_the_agent(binary):
    port = e2e_agent.free_port(16740, 20)
    held = [hold(p) for p in (port,) + FALLBACK_PORTS]
    try:
        with e2e_agent.Agent(binary, ini_for(port)) as agent:
            agent.start()
            began = time.monotonic()
            try:
                status = agent.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                raise AssertionError("agent still runs without a port")
            took = time.monotonic() - began
            console = agent.console()
            assert status == 1, "exit status %d" % status
            assert "[FATAL] trans_init: 硬件初始化失败" in console, console
            assert took < 5, took
            agent.proc = None
    finally:
        for s in held:
            if s is not None:
                s.close()
    print("no bindable port: exit status 1 after %.2f s" % took)


def port_is_shown_and_private(binary):
    port = e2e_agent.free_port(16760, 20)
    with e2e_agent.Agent(binary, ini_for(port)) as agent:
        agent.start()
        agent.wait_until(lambda: answers_get(port))
        assert "[WARN] trans_hw_init: Windows套接字绑定成功 [端口:%d]" % port in agent.console()
        thief = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        thief.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            thief.bind(("127.0.0.1", port))
            raise AssertionError("a second socket bound 127.0.0.1:%d beside the agent" % port)
        except OSError:
            pass
        finally:
            thief.close()
        assert answers_get(port)
    print("port %d shown at WARN; a reuse bind beside the agent fails" % port)


def privileged_port_is_reported_as_a_permission_error(binary):
    if os.geteuid() != 0:
        print("privileged port: skipped (needs root to run the agent as nobody)")
        return
    with open("/proc/sys/net/ipv4/ip_unprivileged_port_start", encoding="ascii") as f:
        if int(f.read()) <= 161:
            print("privileged port: skipped (port 161 is not privileged on this host)")
            return
    with e2e_agent.Agent(binary, ini_for(161)) as agent:
        os.chmod(agent.workdir, 0o777)
        log = open(agent.log_path, "a", encoding="utf-8")
        agent.proc = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", agent.binary],
            cwd=agent.workdir, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + 5
        console = ""
        while time.monotonic() < deadline:
            console = agent.console()
            if "Windows套接字绑定成功" in console or agent.proc.poll() is not None:
                break
            time.sleep(0.1)
        assert "[WARN] trans_hw_init: 端口161无权限绑定" in console, console
        assert "端口161已被占用" not in console, console
        assert "[WARN] trans_hw_init: 选择备用端口" in console, console
    print("privileged port: reported as a permission error, fallback shown at WARN")


def main():
    binary = sys.argv[1]
    no_bindable_port_ends_the_agent(binary)
    port_is_shown_and_private(binary)
    privileged_port_is_reported_as_a_permission_error(binary)


if __name__ == "__main__":
    main()
