"""The agent under a service manager, through the real binary: READY=1 once it answers, WATCHDOG=1
at half WATCHDOG_USEC, STOPPING=1 and exit status 0 with one shutdown line on SIGTERM or SIGINT,
SIGHUP rereads the configuration, and a console pipe closed by its reader never kills it."""
import os
import signal
import socket
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402

DESCR = "1.3.6.1.2.1.1.1.0"


def ini(port, level=2):
    return "[snmp]\nlisten_port=%d\nes_port=%d\n[log]\nlevel=%d\n" % (port, port + 1, level)


def answers(port, community="tarsin"):
    out = subprocess.run(["snmpget", "-m", "", "-v2c", "-c", community, "-t", "0.5", "-r", "0",
                          "-On", "127.0.0.1:%d" % port, DESCR],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    return "STRING" in out.stdout.decode("utf-8", "replace")


def start(binary, workdir, env=None, stdout=None):
    log = stdout if stdout is not None else open(os.path.join(workdir, "agent.log"), "a")
    return subprocess.Popen([binary], cwd=workdir, stdout=log, stderr=subprocess.STDOUT,
                            env=dict(os.environ, **(env or {})))


def receive_all(sock, seconds):
    """Every datagram the fake service manager gets within the time."""
    return [data.decode() for data in e2e_agent.receive_all(sock, seconds)]


def notify_socket(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    return sock


def check_notify_and_stop(binary, sig, name, abstract):
    port = e2e_agent.free_port(16500, 20)
    with e2e_agent.Agent(binary, ini(port)) as agent:
        if abstract:
            address = "@vemo-notify-%d" % os.getpid()
            sock = notify_socket("\0" + address[1:])
        else:
            address = os.path.join(agent.workdir, "notify")
            sock = notify_socket(address)
        with sock:
            agent.proc = start(binary, agent.workdir,
                               {"NOTIFY_SOCKET": address, "WATCHDOG_USEC": "400000"})
            sock.settimeout(5)
            first = sock.recv(4096).decode()
            assert first == "READY=1", first
            # Ready means listening: the first request after it is answered.
            assert answers(port), "READY=1 before the agent answers"
            kicks = receive_all(sock, 1.1)
            # 200 ms between kicks: about five in 1.1 s, never the whole period's worth of silence.
            assert 3 <= kicks.count("WATCHDOG=1") <= 8, kicks
            assert set(kicks) == {"WATCHDOG=1"}, kicks

            # Written at a clean stop as well: gone while running, back after the signal.
            os.remove(os.path.join(agent.workdir, "vemosnmpd.boots"))
            agent.proc.send_signal(sig)
            assert agent.proc.wait(timeout=5) == 0, "exit status %d" % agent.proc.returncode
            tail = receive_all(sock, 0.2)
            assert "STOPPING=1" in tail, tail
        with open(os.path.join(agent.workdir, "vemosnmpd.boots")) as f:
            assert f.read().startswith("boots=1\nengine_id=8000303905"), "state not written"
        console = agent.console()
        shutdown = [line for line in console.splitlines() if "代理停止" in line]
        assert shutdown == [shutdown[0]] and ("[WARN] main：收到%s，代理停止" % name) in shutdown[0], \
            console
        # The port is free again at once: the socket was closed, not left to the kernel.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("0.0.0.0", port))


def check_sighup_reload(binary):
    """SIGHUP rereads the file: a new community is answered and the old one refused; an invalid
    file keeps the running configuration; a new port waits for a restart."""
    port = e2e_agent.free_port(16500, 20, start=5)
    base = "[snmp]\nlisten_port=%d\nes_port=%d\n" % (port, port + 1)
    with e2e_agent.Agent(binary, base + "[community]\nro_community=oldReader1\n") as agent:
        agent.start().wait_until(lambda: answers(port, "oldReader1"), pause=0.2)
        ini = os.path.join(agent.workdir, "vemosnmpd.ini")

        def reload(text):
            with open(ini, "w") as f:
                f.write(text)
            agent.proc.send_signal(signal.SIGHUP)

        reload(base + "[community]\nro_community=newReader2\n")
        agent.wait_until(lambda: answers(port, "newReader2"), pause=0.1)
        assert not answers(port, "oldReader1"), "the old community still reads after SIGHUP"

        reload(base + "[community]\nro_community=badReader3\nro_comunity=typo\n")
        agent.wait_until(lambda: "继续使用当前配置" in agent.console(), pause=0.1)
        assert answers(port, "newReader2") and not answers(port, "badReader3")

        reload("[snmp]\nlisten_port=%d\nes_port=%d\n[community]\nro_community=newReader2\n"
               % (port + 5, port + 6))
        agent.wait_until(lambda: "需要重启才能生效" in agent.console(), pause=0.1)
        assert answers(port, "newReader2"), "the port changed without a restart"
        assert agent.proc.poll() is None, "SIGHUP ended the agent"


def check_closed_console(binary):
    """At DEBUG every request writes lines: with the reader gone, each write fails with EPIPE,
    and SIGPIPE would end the agent at the first of them."""
    port = e2e_agent.free_port(16500, 20, start=10)
    with e2e_agent.Agent(binary, ini(port, level=0)) as agent:
        open(agent.log_path, "w").close()  # the console goes to the pipe, not to this file
        agent.proc = start(binary, agent.workdir, stdout=subprocess.PIPE)
        agent.wait_until(lambda: answers(port), pause=0.2)
        agent.proc.stdout.close()
        for _ in range(3):
            assert answers(port), "no answer after the console reader went away"
            assert answers(port, "wrong-community") is False
        assert agent.proc.poll() is None, "the agent died with status %s" % agent.proc.returncode
        agent.proc.send_signal(signal.SIGTERM)
        assert agent.proc.wait(timeout=5) == 0


def main():
    binary = os.path.realpath(sys.argv[1])
    check_notify_and_stop(binary, signal.SIGTERM, "SIGTERM", abstract=False)
    print("ok READY, WATCHDOG, STOPPING and SIGTERM (path socket)")
    check_notify_and_stop(binary, signal.SIGINT, "SIGINT", abstract=True)
    print("ok READY, WATCHDOG, STOPPING and SIGINT (abstract socket)")
    check_sighup_reload(binary)
    print("ok SIGHUP reload")
    check_closed_console(binary)
    print("ok closed console pipe")
    print("PASS")


if __name__ == "__main__":
    main()
