"""The agent under test for the Python end-to-end tests: run in a scratch directory that holds its
vemosnmpd.ini, its console kept in agent.log there, waited for until it answers, shown on a
failure and ended on exit."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port(first, count, start=0):
    """The first port of first..first+count-1 nobody holds, tried from first+start round the
    range: a test may run in several worktrees at once."""
    for i in range(count):
        port = first + (start + i) % count
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port in %d-%d" % (first, first + count - 1))


def receive_all(sock, seconds):
    """Every datagram the socket gets within the time, as bytes."""
    got = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            got.append(sock.recv(4096))
        except socket.timeout:
            break
    return got


class Agent:
    """One agent process at a time; start() again after stop() restarts it in the same directory
    (so its engine-boots file carries over) and appends to the same console file."""

    def __init__(self, binary, ini, prefix="vemo_e2e_"):
        self.binary = os.path.realpath(binary)
        self.workdir = tempfile.mkdtemp(prefix=prefix)
        self.log_path = os.path.join(self.workdir, "agent.log")
        self.proc = None
        with open(os.path.join(self.workdir, "vemosnmpd.ini"), "w", encoding="utf-8") as f:
            f.write(ini)

    def start(self):
        with open(self.log_path, "a", encoding="utf-8") as log:
            self.proc = subprocess.Popen([self.binary], cwd=self.workdir, stdout=log,
                                         stderr=subprocess.STDOUT)
        return self

    def wait_until(self, probe, tries=40, pause=0.1):
        """Calls probe until it gives a true value and returns that value; a probe that raises
        OSError (a socket time-out) counts as not answered yet."""
        for _ in range(tries):
            if self.proc.poll() is not None:
                raise AssertionError("agent exited with status %d" % self.proc.returncode)
            try:
                answer = probe()
            except OSError:
                answer = None
            if answer:
                return answer
            time.sleep(pause)
        raise AssertionError("agent never answered")

    def console(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, grace=0.0):
        """Ends the agent: with a grace period it is asked with SIGTERM first."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            if grace > 0:
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(timeout=grace)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
            else:
                self.proc.kill()
        self.proc.wait()
        self.proc = None

    def close(self):
        self.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None:
            sys.stderr.write("--- agent console ---\n" + self.console())
        self.close()
        return False
