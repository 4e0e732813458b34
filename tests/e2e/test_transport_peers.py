"""The running agent's UDP endpoint with several managers at once.

Each manager gets the answers to its own requests even when the requests of two managers wait in
the agent's queue together; a sender outside the whitelist gets nothing; an over-long datagram is
dropped with a warning and the agent keeps answering.
"""

import socket
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402
from e2e_ber import integer, octets, oid, read_tlv, seq, tlv  # noqa: E402

PORT = 16690
COMMUNITY = "peersRead5"
SYS_DESCR = (1, 3, 6, 1, 2, 1, 1, 1, 0)


def get_request(request_id):
    pdu = tlv(0xA0, integer(request_id) + integer(0) + integer(0) +
              seq(seq(oid(SYS_DESCR), b"\x05\x00")))
    return seq(integer(1), octets(COMMUNITY.encode()), pdu)


def response_id(datagram):
    """Request-id of a Response PDU, or None for anything else."""
    try:
        _, msg, _ = read_tlv(datagram, 0)
        _, _, pos = read_tlv(msg, 0)  # version
        _, _, pos = read_tlv(msg, pos)  # community
        tag, pdu, _ = read_tlv(msg, pos)
        if tag != 0xA2:
            return None
        _, rid, _ = read_tlv(pdu, 0)
        return int.from_bytes(rid, "big", signed=True)
    except IndexError:
        return None


def manager(address="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    return s


def answers(sock, expected=0):
    """Request-ids of the Responses reaching this manager: waits up to 1 s for the expected
    number, then 50 ms for any extra one."""
    ids = []
    sock.settimeout(1.0)
    while True:
        if len(ids) >= expected:
            sock.settimeout(0.05)
        try:
            ids.append(response_id(sock.recv(4096)))
        except socket.timeout:
            return ids


def main():
    ini = f"[community]\nro_community={COMMUNITY}\n[snmp]\nlisten_port={PORT}\nes_port={PORT + 1}\n"
    with e2e_agent.Agent(sys.argv[1], ini) as agent:
        run_checks(agent.start())


def run_checks(agent):
    a = manager()
    b = manager()

    def first_answer():
        a.sendto(get_request(1), ("127.0.0.1", PORT))
        return answers(a, 1) == [1]

    agent.wait_until(first_answer, pause=0)

    # Two managers' requests back to back, so that both often wait in the agent's queue
    # together: each reply goes to its own asker, never to the later sender.
    for i in range(30):
        first, second = (a, b) if i % 2 == 0 else (b, a)
        first.sendto(get_request(1000 + i if first is a else 5000 + i), ("127.0.0.1", PORT))
        second.sendto(get_request(1000 + i if second is a else 5000 + i), ("127.0.0.1", PORT))
        got_a, got_b = answers(a, 1), answers(b, 1)
        if got_a != [1000 + i] or got_b != [5000 + i]:
            raise AssertionError(f"round {i}: manager A got {got_a}, manager B got {got_b}")

    # A sender outside the default whitelist (192.168.3.54 and loopback 127.0.0.1) is ignored.
    stranger = manager("127.0.0.2")
    stranger.sendto(get_request(77), ("127.0.0.1", PORT))
    if answers(stranger, 1):
        raise AssertionError("a sender outside the whitelist was answered")

    # An over-long datagram is dropped with a warning; the next request is answered.
    a.sendto(b"\x30" * 1025, ("127.0.0.1", PORT))
    a.sendto(get_request(9), ("127.0.0.1", PORT))
    if answers(a, 1) != [9]:
        raise AssertionError("no answer after an over-long datagram")

    time.sleep(0.1)
    text = agent.console()
    for line in ("[WARN] udp_recv_thread: 数据报过长，已丢弃 [长度:1025",
                 "[WARN] ip_in_whitelist: 拒绝IP 127.0.0.2（不在白名单）"):
        if line not in text:
            raise AssertionError(f"missing log line: {line}")
    print("ok")


if __name__ == "__main__":
    main()
