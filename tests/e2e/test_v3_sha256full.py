"""SHA256FULL, the agent's own authentication variant (SHA-256 key localization with the whole
32-byte HMAC-SHA-256 on the wire), which no standard manager speaks: checked against Python's own
hmac with hand-built messages, both ways. SHA256 (RFC 7860, 24 bytes) is refused for that user."""
import hashlib
import hmac
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_v3_time_window as helpers  # noqa: E402

PORT = 16450
USER = b"fullUser"
AUTH_PASS = b"fullAuthPass9"
WRONG_DIGESTS = (1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0)


class Agent:
    def __init__(self, binary, workdir):
        self.binary, self.workdir = binary, workdir
        self.log = open(os.path.join(workdir, "agent.log"), "w")
        self.proc = subprocess.Popen([binary], cwd=workdir, stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def main():
    binary = os.path.realpath(sys.argv[1])
    workdir = tempfile.mkdtemp()
    with open(os.path.join(workdir, "vemosnmpd.ini"), "w") as f:
        f.write(f"[snmp]\nlisten_port={PORT}\nes_port={PORT + 1}\n"
                f"[usm_user]\nusername={USER.decode()}\nauth_proto=SHA256FULL\n"
                f"auth_pass={AUTH_PASS.decode()}\npriv_proto=AES\npriv_pass=fullPrivPass9\n")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(1.0)
    agent = None
    try:
        helpers.PORT = PORT  # the helpers talk to this test's agent
        agent = Agent(binary, workdir)
        first = helpers.wait_for_discovery(sock, agent)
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
    except Exception:
        with open(os.path.join(workdir, "agent.log")) as f:
            sys.stderr.write(f.read()[-4000:])
        raise
    finally:
        if agent:
            agent.stop()
        sock.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
