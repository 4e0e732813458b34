"""Timeliness against the running agent, with SNMPv3 messages built byte by byte so their engine
boots and time can be chosen: snmpEngineTime counts seconds; a message 200 s off gets an
authenticated notInTimeWindow Report; a message captured before a restart is refused after it,
because snmpEngineBoots grew."""
import hashlib
import hmac
import socket
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402
from e2e_ber import decode_oid, integer, octets, oid, parse, seq, tlv  # noqa: E402

PORT = 16440
USER = b"c5newu"
AUTH_PASS = b"lorvinst274"
DESCR = (1, 3, 6, 1, 2, 1, 1, 1, 0)
NOT_IN_TIME_WINDOWS = (1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0)
UNKNOWN_ENGINE_IDS = (1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0)


def localized_key(engine_id, password=AUTH_PASS, digest=hashlib.sha1):
    """RFC 3414 A.2: one megabyte of the repeated pass phrase, then localized."""
    data = (password * (1048576 // len(password) + 1))[:1048576]
    ku = digest(data).digest()
    return digest(ku + engine_id + ku).digest()


def localized_sha_key(engine_id):
    return localized_key(engine_id)


def request(msg_id, engine_id, boots, engine_time, key=None, request_id=1, user=USER,
            digest=hashlib.sha1, mac_len=12):
    """A GetRequest for sysDescr, authNoPriv when a key is given, else noAuthNoPriv."""
    pdu = tlv(0xA0, integer(request_id) + integer(0) + integer(0) +
              seq(seq(oid(DESCR), b"\x05\x00")))
    scoped = seq(octets(engine_id), octets(b""), pdu)
    if not key:
        mac_len = 0
    usm = seq(octets(engine_id), integer(boots), integer(engine_time),
              octets(user if key else b""), octets(b"\x00" * mac_len), octets(b""))
    flags = 0x05 if key else 0x04
    msg = seq(integer(3), seq(integer(msg_id), integer(65507), octets(bytes([flags])), integer(3)),
              octets(usm), scoped)
    if key:
        at = msg.index(bytes([0x04, mac_len]) + b"\x00" * mac_len) + 2
        mac = hmac.new(key, msg, digest).digest()[:mac_len]
        msg = msg[:at] + mac + msg[at + mac_len:]
    return msg


def exchange(sock, data):
    sock.sendto(data, ("127.0.0.1", PORT))
    reply, _ = sock.recvfrom(2048)
    (_, whole), = parse(reply)
    version, header, sec, scoped = parse(whole)
    _, _, flags, _ = parse(header[1])
    (_, usm), = parse(sec[1])
    engine_id, boots, etime, _, auth_params, _ = parse(usm)
    _, _, pdu = parse(scoped[1])
    request_id, status, _, varbinds = parse(pdu[1])
    first = parse(parse(varbinds[1])[0][1])
    return {
        "flags": flags[1][0],
        "engine_id": engine_id[1],
        "boots": int.from_bytes(boots[1], "big"),
        "time": int.from_bytes(etime[1], "big"),
        "pdu": pdu[0],
        "status": int.from_bytes(status[1], "big", signed=True),
        "oid": decode_oid(first[0][1]),
        "raw": reply,
        "mac": auth_params[1],
    }


def discover(sock):
    r = exchange(sock, request(1, b"", 0, 0))
    assert r["pdu"] == 0xA8 and r["oid"] == UNKNOWN_ENGINE_IDS, r
    return r


def main():
    ini = f"[snmp]\nlisten_port={PORT}\nes_port={PORT + 1}\n"
    with e2e_agent.Agent(sys.argv[1], ini) as agent, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(1.0)
        first = agent.start().wait_until(lambda: discover(sock))
        engine_id, boots = first["engine_id"], first["boots"]
        key = localized_sha_key(engine_id)

        # snmpEngineTime counts seconds, not milliseconds or main-loop passes.
        time.sleep(2.2)
        later = discover(sock)
        assert 1 <= later["time"] - first["time"] <= 4, (first, later)
        assert later["boots"] == boots

        # In the window: accepted, and answered (the file's user is authPriv, so authNoPriv is
        # refused by access control, with an authenticated Response).
        captured = request(100, engine_id, boots, later["time"], key, request_id=100)
        r = exchange(sock, captured)
        assert r["pdu"] == 0xA2 and r["status"] == 16, r
        assert r["flags"] & 0x01, r

        # 200 seconds ahead: an authenticated notInTimeWindow Report with our boots and time.
        r = exchange(sock, request(101, engine_id, boots, later["time"] + 200, key))
        assert r["pdu"] == 0xA8 and r["oid"] == NOT_IN_TIME_WINDOWS, r
        assert r["flags"] & 0x01, r
        assert r["boots"] == boots and abs(r["time"] - later["time"]) <= 2, r

        # After a restart the boots count has grown and the captured message is stale.
        agent.stop()
        agent.start()
        again = agent.wait_until(lambda: discover(sock))
        assert again["boots"] == boots + 1, (boots, again)
        r = exchange(sock, captured)
        assert r["pdu"] == 0xA8 and r["oid"] == NOT_IN_TIME_WINDOWS, r
        print("PASS")


if __name__ == "__main__":
    main()
