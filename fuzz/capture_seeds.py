#!/usr/bin/python3
"""Records the requests net-snmp's tools send to a running agent, as seed inputs for the message
fuzz target. A relay on loopback sits between the tools and the agent, so version-3 requests
carry real discovery, authentication and encryption against the agent's engine.

usage: capture_seeds.py AGENT_BINARY OUT_DIR   (ports 16900 and 16901)"""
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

AGENT_PORT = 16900
RELAY_PORT = 16901
INI = """[snmp]
listen_port=%d
es_port=16902
[log]
level=3
""" % AGENT_PORT


def relay(stop, captured):
    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", RELAY_PORT))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    back.bind(("127.0.0.1", 0))
    client = None
    while not stop.is_set():
        ready, _, _ = select.select([front, back], [], [], 0.1)
        for s in ready:
            data, peer = s.recvfrom(65535)
            if s is front:
                client = peer
                captured.append(data)
                back.sendto(data, ("127.0.0.1", AGENT_PORT))
            elif client is not None:
                front.sendto(data, client)


def main():
    agent, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vemo_seeds_")
    with open(os.path.join(work, "vemosnmpd.ini"), "w") as f:
        f.write(INI)
    proc = subprocess.Popen([agent], cwd=work, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    stop = threading.Event()
    captured = []
    t = threading.Thread(target=relay, args=(stop, captured))
    t.start()
    try:
        time.sleep(1.0)
        target = "127.0.0.1:%d" % RELAY_PORT
        v3 = ["-v3", "-u", "c5newu", "-l", "authPriv", "-a", "SHA", "-A", "lorvinst274",
              "-x", "DES", "-X", "gaspelor613"]
        v3_auth = ["-v3", "-u", "c5newu", "-l", "authNoPriv", "-a", "SHA", "-A", "lorvinst274"]
        runs = [
            ["snmpget", "-v1", "-c", "tarsin", target, "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0"],
            ["snmpgetnext", "-v1", "-c", "tarsin", target, "1.3.6.1.4.1.12345"],
            ["snmpset", "-v1", "-c", "quorrel", target, "1.3.6.1.2.1.1.4.0", "s", "ops"],
            ["snmpget", "-v2c", "-c", "tarsin", target, "1.3.6.1.2.1.1.5.0"],
            ["snmpbulkget", "-v2c", "-c", "tarsin", "-Cr5", target, "1.3.6.1.2.1.1"],
            ["snmpwalk", "-v2c", "-c", "tarsin", target, "1.3.6.1.4.1.12345"],
            ["snmpset", "-v2c", "-c", "quorrel", target, "1.3.6.1.4.1.12345.1.2.0", "i", "1"],
            ["snmpget", "-v2c", "-c", "wrong", target, "1.3.6.1.2.1.1.1.0"],
            ["snmpget"] + v3 + [target, "1.3.6.1.2.1.1.1.0"],
            ["snmpbulkget"] + v3 + ["-Cr3", target, "1.3.6.1.2.1.1"],
            ["snmpset"] + v3 + [target, "1.3.6.1.2.1.1.4.0", "s", "ops"],
            ["snmpgetnext"] + v3_auth + [target, "1.3.6.1.2.1.1"],
            ["snmpget", "-v3", "-u", "nobody", "-l", "noAuthNoPriv", target, "1.3.6.1.2.1.1.1.0"],
        ]
        for cmd in runs:
            subprocess.run(cmd + ["-r0", "-t1"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
    finally:
        stop.set()
        t.join()
        proc.terminate()
        proc.wait()
    seen = set()
    for data in captured:
        if data in seen:
            continue
        seen.add(data)
        with open(os.path.join(out_dir, "tool-%03d.bin" % len(seen)), "wb") as f:
            f.write(data)
    print("%d distinct requests recorded in %s" % (len(seen), out_dir))


if __name__ == "__main__":
    main()
