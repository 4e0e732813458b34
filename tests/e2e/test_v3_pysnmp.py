"""pysnmp speaks SNMPv3 with the agent where net-snmp cannot: 3DES-EDE (draft-reeder) and the
Blumenthal AES-256 key extension, plus SHA-256 authentication; and the RFC 7860 family with the
Reeder AES key extension, from a second implementation."""
import sys

from pysnmp.hlapi import (CommunityData, ContextData, ObjectIdentity, ObjectType, OctetString,
                          SnmpEngine, UdpTransportTarget, UsmUserData, getCmd, nextCmd, setCmd,
                          usm3DESEDEPrivProtocol, usmAesBlumenthalCfb256Protocol,
                          usmAesCfb192Protocol, usmAesCfb256Protocol,
                          usmHMAC128SHA224AuthProtocol, usmHMAC192SHA256AuthProtocol,
                          usmHMAC256SHA384AuthProtocol, usmHMAC384SHA512AuthProtocol,
                          usmHMACMD5AuthProtocol, usmHMACSHAAuthProtocol)

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402

PORT = 16430
DESCR = "1.3.6.1.2.1.1.1.0"
CONTACT = "1.3.6.1.2.1.1.4.0"

CASES = [
    ("SHA", usmHMACSHAAuthProtocol, "3DES", usm3DESEDEPrivProtocol),
    ("MD5", usmHMACMD5AuthProtocol, "3DES", usm3DESEDEPrivProtocol),
    ("SHA256", usmHMAC192SHA256AuthProtocol, "AES256", usmAesBlumenthalCfb256Protocol),
    # pysnmp's usmAesCfb192/256Protocol extend the key as draft-reeder does.
    ("SHA512", usmHMAC384SHA512AuthProtocol, "AES256C", usmAesCfb256Protocol),
    ("SHA224", usmHMAC128SHA224AuthProtocol, "AES192C", usmAesCfb192Protocol),
    ("SHA384", usmHMAC256SHA384AuthProtocol, "AES256", usmAesBlumenthalCfb256Protocol),
]


def agent_ini(auth, priv):
    return (f"[snmp]\nlisten_port={PORT}\nes_port={PORT + 1}\n"
            f"[usm_user]\nusername=pyUser\nauth_proto={auth}\nauth_pass=pyAuthPhrase1\n"
            f"priv_proto={priv}\npriv_pass=pyPrivPhrase2\n")


def one(cmd):
    error, status, index, varbinds = next(cmd)
    if error:
        raise AssertionError(f"error indication: {error}")
    if status:
        raise AssertionError(f"error status: {status.prettyPrint()} at {index}")
    return varbinds


def answers_v2c():
    error, _, _, _ = next(getCmd(SnmpEngine(), CommunityData("tarsin"),
                                 UdpTransportTarget(("127.0.0.1", PORT), timeout=0.5, retries=0),
                                 ContextData(), ObjectType(ObjectIdentity(DESCR))))
    return not error


def check_case(binary, auth, auth_proto, priv, priv_proto):
    with e2e_agent.Agent(binary, agent_ini(auth, priv)) as agent:
        agent.start().wait_until(answers_v2c, pause=0.25)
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


def main():
    for auth, auth_proto, priv, priv_proto in CASES:
        print(f"{auth}/{priv}", flush=True)
        check_case(sys.argv[1], auth, auth_proto, priv, priv_proto)
    print("PASS")


if __name__ == "__main__":
    main()
