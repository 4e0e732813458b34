"""SHA256FULL, the agent's own authentication variant (SHA-256 key localization with the whole
32-byte HMAC-SHA-256 on the wire), which no standard manager speaks: checked against Python's own
hmac with hand-built messages, both ways. SHA256 (RFC 7860, 24 bytes) is refused for that user."""
import hashlib
import hmac
import os
import socket
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_agent  # noqa: E402
import test_v3_time_window as helpers  # noqa: E402

PORT = 16450
USER = b"fullUser"
AUTH_PASS = b"fullAuthPass9"
WRONG_DIGESTS = (1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0)


def main():
    ini = (f"[snmp]\nlisten_port={PORT}\nes_port={PORT + 1}\n"
           f"[usm_user]\nusername={USER.decode()}\nauth_proto=SHA256FULL\n"
           f"auth_pass={AUTH_PASS.decode()}\npriv_proto=AES\npriv_pass=fullPrivPass9\n")
    helpers.PORT = PORT  # the helpers talk to this test's agent
    with e2e_agent.Agent(sys.argv[1], ini) as agent, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(1.0)
        first = agent.start().wait_until(lambda: helpers.discover(sock))
        engine_id, boots = first["engine_id"], first["boots"]
        key = helpers.localized_key(engine_id, AUTH_PASS, hashlib.sha256)

        # A 32-byte MAC is accepted: the answer is the authenticated authorizationError of an
        # authNoPriv request to an authPriv user, itself carrying a 32-byte MAC.
        r = helpers.exchange(sock, helpers.request(10, engine_id, boots, first["time"], key,
                                                   user=USER, digest=hashlib.sha256, mac_len=32))
        assert r["pdu"] == 0xA2 and r["status"] == 16, r
        assert r["flags"] & 0x01 and len(r["mac"]) == 32, r
        raw = r["raw"]
        at = raw.index(bytes([0x04, 0x20]) + r["mac"]) + 2
        zeroed = raw[:at] + b"\x00" * 32 + raw[at + 32:]
        assert hmac.new(key, zeroed, hashlib.sha256).digest() == r["mac"], "response MAC"

        # The truncated RFC 7860 form does not authenticate this user.
        r = helpers.exchange(sock, helpers.request(11, engine_id, boots, first["time"], key,
                                                   user=USER, digest=hashlib.sha256, mac_len=24))
        assert r["pdu"] == 0xA8 and r["oid"] == WRONG_DIGESTS, r
        print("PASS")


if __name__ == "__main__":
    main()
