"""pysnmp speaks SNMPv3 with the agent where net-snmp cannot: 3DES-EDE (draft-reeder) and the
Blumenthal AES-256 key extension, plus SHA-256 authentication."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from pysnmp.hlapi import (CommunityData, ContextData, ObjectIdentity, ObjectType, OctetString,
                          SnmpEngine, UdpTransportTarget, UsmUserData, getCmd, nextCmd, setCmd,
                          usm3DESEDEPrivProtocol, usmAesBlumenthalCfb256Protocol,
                          usmHMAC192SHA256AuthProtocol, usmHMACMD5AuthProtocol,
                          usmHMACSHAAuthProtocol)

PORT = 16430
DESCR = "1.3.6.1.2.1.1.1.0"
CONTACT = "1.3.6.1.2.1.1.4.0"

CASES = [
    ("SHA", usmHMACSHAAuthProtocol, "3DES", usm3DESEDEPrivProtocol),
    ("MD5", usmHMACMD5AuthProtocol, "3DES", usm3DESEDEPrivProtocol),
    ("SHA256", usmHMAC192SHA256AuthProtocol, "AES256", usmAesBlumenthalCfb256Protocol),
]


def run_agent(agent, workdir, auth, priv):
    with open(os.path.join(workdir, "vemosnmpd.ini"), "w") as f:
        f.write(f"[snmp]\nlisten_port={PORT}\nes_port={PORT + 1}\n"
                f"[usm_user]\nusername=pyUser\nauth_proto={auth}\nauth_pass=pyAuthPhrase1\n"
                f"priv_proto={priv}\npriv_pass=pyPrivPhrase2\n")
    log = open(os.path.join(workdir, "agent.log"), "w")
    return subprocess.Popen([agent], cwd=workdir, stdout=log, stderr=subprocess.STDOUT)


def one(cmd):
    error, status, index, varbinds = next(cmd)
    if error:
        raise AssertionError(f"error indication: {error}")
    if status:
        raise AssertionError(f"error status: {status.prettyPrint()} at {index}")
    return varbinds


def wait_until_up(proc):
    for _ in range(40):
        if proc.poll() is not None:
            raise AssertionError("agent exited")
        error, _, _, _ = next(getCmd(SnmpEngine(), CommunityData("tarsin"),
                                     UdpTransportTarget(("127.0.0.1", PORT), timeout=0.5, retries=0),
                                     ContextData(), ObjectType(ObjectIdentity(DESCR))))
        if not error:
            return
        time.sleep(0.25)
    raise AssertionError("agent never answered")


def check_case(agent, auth, auth_proto, priv, priv_proto):
    workdir = tempfile.mkdtemp()
    proc = run_agent(agent, workdir, auth, priv)
    try:
        wait_until_up(proc)
        engine = SnmpEngine()
        user = UsmUserData("pyUser", "pyAuthPhrase1", "pyPrivPhrase2", authProtocol=auth_proto,
                           privProtocol=priv_proto)
        target = UdpTransportTarget(("127.0.0.1", PORT), timeout=2, retries=1)

        varbinds = one(getCmd(engine, user, target, ContextData(), ObjectType(ObjectIdentity(DESCR))))
        assert str(varbinds[0][0].getOid()) == DESCR and str(varbinds[0][1]), varbinds

        value = f"py-{auth}-{priv}"
        one(setCmd(engine, user, target, ContextData(),
                   ObjectType(ObjectIdentity(CONTACT), OctetString(value))))
        varbinds = one(getCmd(engine, user, target, ContextData(), ObjectType(ObjectIdentity(CONTACT))))
        assert str(varbinds[0][1]) == value, varbinds

        varbinds = one(nextCmd(engine, user, target, ContextData(),
                               ObjectType(ObjectIdentity("1.3.6.1.4.1.12345"))))
        assert str(varbinds[0][0].getOid()).startswith("1.3.6.1.4.1.12345."), varbinds

        wrong = UsmUserData("pyUser", "pyAuthPhrase1", "pyPrivPhraseX", authProtocol=auth_proto,
                            privProtocol=priv_proto)
        error, _, _, _ = next(getCmd(SnmpEngine(), wrong, target, ContextData(),
                                     ObjectType(ObjectIdentity(DESCR))))
        assert error, "a wrong privacy pass phrase was served"
    except Exception:
        with open(os.path.join(workdir, "agent.log")) as f:
            sys.stderr.write(f.read())
        raise
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    agent = os.path.realpath(sys.argv[1])
    for auth, auth_proto, priv, priv_proto in CASES:
        print(f"{auth}/{priv}", flush=True)
        check_case(agent, auth, auth_proto, priv, priv_proto)
    print("PASS")


if __name__ == "__main__":
    main()
