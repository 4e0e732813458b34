"""Only the right MAC passes the running agent: for each authentication protocol, a request whose
MAC is wrong in one byte, all zeros, or of another protocol's length gets the wrongDigests Report,
while the same request with its right MAC is served (RFC 3414 3.2 step 6, RFC 7860)."""
import hashlib
import hmac
import os
import socket
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402
from e2e_ber import decode_oid, integer, octets, oid, parse, seq, tlv  # noqa: E402

USER = b"c5newu"
AUTH_PASS = b"lorvinst274"
DESCR = (1, 3, 6, 1, 2, 1, 1, 1, 0)
UNKNOWN_ENGINE_IDS = (1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0)
WRONG_DIGESTS = (1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0)

# keyword: (hash, MAC length)
PROTOCOLS = {
    "MD5": (hashlib.md5, 12),
    "SHA": (hashlib.sha1, 12),
    "SHA224": (hashlib.sha224, 16),
    "SHA256": (hashlib.sha256, 24),
    "SHA384": (hashlib.sha384, 32),
    "SHA512": (hashlib.sha512, 48),
}


def localized_key(engine_id, digest):
    """RFC 3414 A.2 with the protocol's own hash (RFC 7860)."""
    data = (AUTH_PASS * (1048576 // len(AUTH_PASS) + 1))[:1048576]
    ku = digest(data).digest()
    return digest(ku + engine_id + ku).digest()


def request(engine_id, boots, engine_time, mac_len, sign=None, request_id=1):
    """An authNoPriv GetRequest for sysDescr; sign(message) gives the MAC field's content."""
    pdu = tlv(0xA0, integer(request_id) + integer(0) + integer(0) +
              seq(seq(oid(DESCR), b"\x05\x00")))
    usm = seq(octets(engine_id), integer(boots), integer(engine_time), octets(USER),
              octets(b"\x00" * mac_len), octets(b""))
    msg = seq(integer(3), seq(integer(request_id), integer(65507), octets(b"\x05"), integer(3)),
              octets(usm), seq(octets(engine_id), octets(b""), pdu))
    at = msg.index(octets(USER)) + len(octets(USER)) + 2
    mac = sign(msg) if sign else b"\x00" * mac_len
    return msg[:at] + mac + msg[at + mac_len:]


def exchange(sock, port, data):
    sock.sendto(data, ("127.0.0.1", port))
    reply, _ = sock.recvfrom(2048)
    (_, whole), = parse(reply)
    _, _, sec, scoped = parse(whole)
    (_, usm), = parse(sec[1])
    engine_id, boots, etime, _, _, _ = parse(usm)
    _, _, pdu = parse(scoped[1])
    request_id, status, _, varbinds = parse(pdu[1])
    first = parse(parse(varbinds[1])[0][1])
    return {"engine_id": engine_id[1], "boots": int.from_bytes(boots[1], "big"),
            "time": int.from_bytes(etime[1], "big"), "pdu": pdu[0],
            "request_id": int.from_bytes(request_id[1], "big"),
            "status": int.from_bytes(status[1], "big"), "oid": decode_oid(first[0][1])}


def check_protocol(agent_path, keyword, port, sock):
    digest, mac_len = PROTOCOLS[keyword]
    ini = (f"[snmp]\nlisten_port={port}\nes_port={port + 1}\n[usm_user]\nusername={USER.decode()}\n"
           f"auth_proto={keyword}\nauth_pass={AUTH_PASS.decode()}\npriv_proto=AES\n"
           "priv_pass=gaspelor613\n")
    with e2e_agent.Agent(agent_path, ini) as agent:
        discovery = request(b"", 0, 0, 0)
        found = agent.start().wait_until(lambda: exchange(sock, port, discovery))
        assert found["pdu"] == 0xA8 and found["oid"] == UNKNOWN_ENGINE_IDS, found
        engine_id, boots, etime = found["engine_id"], found["boots"], found["time"]
        key = localized_key(engine_id, digest)

        def right(msg):
            return hmac.new(key, msg, digest).digest()[:mac_len]

        def flipped(i):
            return lambda msg: bytes(b ^ (0x01 if k == i else 0) for k, b in enumerate(right(msg)))

        # The right MAC is served: the file's user is authPriv, so an authNoPriv request gets the
        # authenticated authorizationError Response, not a Report.
        r = exchange(sock, port, request(engine_id, boots, etime, mac_len, right, 10))
        assert r["pdu"] == 0xA2 and r["status"] == 16 and r["request_id"] == 10, (keyword, r)

        other_len = 12 if mac_len != 12 else 48
        cases = [
            ("first byte", request(engine_id, boots, etime, mac_len, flipped(0), 11)),
            ("last byte", request(engine_id, boots, etime, mac_len, flipped(mac_len - 1), 12)),
            ("all zeros", request(engine_id, boots, etime, mac_len, None, 13)),
            ("another protocol's length",
             request(engine_id, boots, etime, other_len,
                     lambda msg: hmac.new(key, msg, digest).digest()[:other_len]
                     if other_len <= digest().digest_size else b"\x5a" * other_len, 14)),
        ]
        for name, data in cases:
            r = exchange(sock, port, data)
            assert r["pdu"] == 0xA8 and r["oid"] == WRONG_DIGESTS, (keyword, name, r)


def main():
    port = e2e_agent.free_port(16950, 10, start=os.getpid())
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(1.0)
        for keyword in PROTOCOLS:
            check_protocol(sys.argv[1], keyword, port, sock)
    print("PASS")


if __name__ == "__main__":
    main()
