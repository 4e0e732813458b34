"""Messages built by our BER encoder decode with pysnmp's decoder to the values they were built from,
and re-encode with pyasn1's encoder to the very same bytes: every integer in its fewest octets,
every length in its shortest form (X.690 8.3.2, 8.1.3). The same holds for the running agent's
answers to a walk of its whole MIB.

The messages come from the snmp_ber_samples helper (tests/snmp/tools/ber_samples.cpp), built next
to this test's working directory; argv[1], the agent's path, locates the build tree.
"""
import os
import socket
import subprocess
import sys

from pyasn1.codec.ber import decoder, encoder
from pysnmp.proto import api

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402

SYS_DESCR = (1, 3, 6, 1, 2, 1, 1, 1, 0)
SYS_UPTIME = (1, 3, 6, 1, 2, 1, 1, 3, 0)
SNMP_TRAP_OID = (1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0)

# name: (version, community, pdu class name, request-id, error-status, error-index, varbinds),
# each varbind (oid, pysnmp value class name, python value or None)
EXPECTED = {
    "v2c_response_all_types": (1, b"tarsin", "ResponsePDU", 1234567, 0, 0, [
        (SYS_DESCR, "OctetString", b"d" * 20),
        (SYS_UPTIME, "TimeTicks", 2147483647),
        ((1, 3, 6, 1, 4, 1, 12345, 1, 1, 0), "Integer", -129),
        ((1, 3, 6, 1, 4, 1, 12345, 1, 2, 0), "Integer", 2147483647),
        ((1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1), "Counter32", 16777216),
        ((1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1), "Gauge32", 5),
        ((1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 1), "Counter64", 9223372036854775807),
        ((1, 3, 6, 1, 2, 1, 1, 2, 0), "ObjectIdentifier", (1, 3, 6, 1, 4, 1, 12345, 4294967295)),
        ((1, 3, 6, 1, 2, 1, 1, 9, 0), "NoSuchObject", None),
        ((1, 3, 6, 1, 2, 1, 1, 9, 1), "NoSuchInstance", None),
        ((1, 3, 6, 1, 9), "EndOfMibView", None),
        ((2, 999, 3), "Null", None),
    ]),
    # The top-bit values travel with a leading 00 octet; without it pysnmp reads them as negative
    # and refuses them.
    "v2c_response_unsigned_top_bit": (1, b"tarsin", "ResponsePDU", 31, 0, 0, [
        (SYS_UPTIME, "TimeTicks", 2**31),
        ((1, 3, 6, 1, 2, 1, 1, 3, 1), "TimeTicks", 2**32 - 1),
        ((1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1), "Counter32", 2**31),
        ((1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 2), "Counter32", 2**32 - 1),
        ((1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1), "Gauge32", 2**31),
        ((1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 2), "Gauge32", 2**32 - 1),
        ((1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 1), "Counter64", 2**63),
        ((1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 2), "Counter64", 2**64 - 1),
    ]),
    "v2c_response_minimal_integers": (1, b"tarsin", "ResponsePDU", 32, 0, 0, [
        ((1, 3, 6, 1, 4, 1, 12345, 1, 3, 0), "Gauge32", 5000),
        ((1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1), "Gauge32", 0),
        ((1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1), "Counter32", 1),
        ((1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 1), "Counter64", 0),
        ((1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 2), "Counter64", 300),
        ((1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 0), "IpAddress", b"\x0a\x00\x00\x01"),
        ((1, 3, 6, 1, 4, 1, 12345, 9, 0), "Opaque", b"\x9f\x78\x00"),
        ((1, 3, 6, 1, 2, 1, 1, 4, 0), "OctetString", b"AB\x00C"),
    ]),
    "v2c_response_300_byte_contact": (1, b"quorrel", "ResponsePDU", 2147483647, 0, 0, [
        ((1, 3, 6, 1, 2, 1, 1, 4, 0), "OctetString", b"c" * 300),
    ]),
    "v1_response_no_such_name": (0, b"", "GetResponsePDU", 7, 2, 1, [
        ((1, 3, 6, 1, 2, 1, 1, 5, 0), "Null", None),
    ]),
    "v2c_trap_link_down": (1, b"tarsin", "SNMPv2TrapPDU", 99, 0, 0, [
        (SYS_UPTIME, "TimeTicks", 12345),
        (SNMP_TRAP_OID, "ObjectIdentifier", (1, 3, 6, 1, 6, 3, 1, 1, 5, 3)),
    ]),
    "v2c_inform_link_up": (1, b"tarsin", "InformRequestPDU", 100, 0, 0, [
        (SYS_UPTIME, "TimeTicks", 12345),
        (SNMP_TRAP_OID, "ObjectIdentifier", (1, 3, 6, 1, 6, 3, 1, 1, 5, 4)),
    ]),
    # GetBulk carries non-repeaters and max-repetitions where the others carry error fields.
    "v2c_getbulk": (1, b"tarsin", "GetBulkRequestPDU", -5, 1, 10, [
        ((1, 3, 6, 1, 2, 1, 1), "Null", None),
    ]),
}


def find_samples_tool(agent_path):
    candidates = [
        os.path.join(os.getcwd(), "snmp_ber_samples"),
        os.path.join(os.path.dirname(os.path.abspath(agent_path)), "tests", "snmp_ber_samples"),
    ]
    for path in candidates:
        if os.access(path, os.X_OK):
            return path
    raise SystemExit("snmp_ber_samples not built (looked in %s)" % candidates)


def value_class_name(value):
    name = type(value).__name__
    # pysnmp names the 32-bit types by their SMI names in both versions.
    return {"Unsigned32": "Gauge32"}.get(name, name)


def check(name, wire, failures):
    version, community, pdu_name, request_id, err_status, err_index, varbinds = EXPECTED[name]
    got_version = int(api.decodeMessageVersion(wire))
    p_mod = api.protoModules[got_version]
    msg, rest = decoder.decode(wire, asn1Spec=p_mod.Message())

    def expect(what, got, want):
        if got != want:
            failures.append("%s: %s is %r, expected %r" % (name, what, got, want))

    expect("trailing bytes", bytes(rest), b"")
    expect("bytes as pyasn1 encodes the same message", encoder.encode(msg).hex(), wire.hex())
    expect("version", got_version, version)
    expect("community", bytes(p_mod.apiMessage.getCommunity(msg)), community)
    pdu = p_mod.apiMessage.getPDU(msg)
    expect("pdu type", type(pdu).__name__, pdu_name)
    expect("request-id", int(p_mod.apiPDU.getRequestID(pdu)), request_id)
    if pdu_name == "GetBulkRequestPDU":
        expect("non-repeaters", int(p_mod.apiBulkPDU.getNonRepeaters(pdu)), err_status)
        expect("max-repetitions", int(p_mod.apiBulkPDU.getMaxRepetitions(pdu)), err_index)
    else:
        expect("error-status", int(p_mod.apiPDU.getErrorStatus(pdu)), err_status)
        expect("error-index", int(p_mod.apiPDU.getErrorIndex(pdu)), err_index)
    got_varbinds = p_mod.apiPDU.getVarBinds(pdu)
    expect("varbind count", len(got_varbinds), len(varbinds))
    for i, ((oid, value), (want_oid, want_class, want_value)) in enumerate(zip(got_varbinds, varbinds)):
        expect("varbind %d name" % i, tuple(oid), want_oid)
        expect("varbind %d type" % i, value_class_name(value), want_class)
        if want_value is None:
            continue
        if isinstance(want_value, bytes):
            got = bytes(value.asOctets())
        elif isinstance(want_value, tuple):
            got = tuple(value)
        else:
            got = int(value)
        expect("varbind %d value" % i, got, want_value)


def walk_request(community, request_id, oid):
    mod = api.protoModules[api.protoVersion2c]
    pdu = mod.GetBulkRequestPDU()
    mod.apiBulkPDU.setDefaults(pdu)
    mod.apiBulkPDU.setRequestID(pdu, request_id)
    mod.apiBulkPDU.setNonRepeaters(pdu, 0)
    mod.apiBulkPDU.setMaxRepetitions(pdu, 3)
    mod.apiBulkPDU.setVarBinds(pdu, [(oid, mod.Null(""))])
    msg = mod.Message()
    mod.apiMessage.setDefaults(msg)
    mod.apiMessage.setCommunity(msg, community)
    mod.apiMessage.setPDU(msg, pdu)
    return encoder.encode(msg)


def check_agent_answers(agent_path, failures):
    """Walks the running agent with GetBulk; each answer must be pyasn1's own encoding of it."""
    port = e2e_agent.free_port(16930, 10, start=os.getpid())
    mod = api.protoModules[api.protoVersion2c]
    with e2e_agent.Agent(agent_path, "[snmp]\nlisten_port=%d\n" % port) as agent, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(0.5)

        def ask(request_id, oid):
            sock.sendto(walk_request(b"tarsin", request_id, oid), ("127.0.0.1", port))
            return sock.recvfrom(4096)[0]

        agent.start().wait_until(lambda: ask(1, (1, 3, 6, 1)))
        oid, seen, types = (1, 3, 6, 1), set(), set()
        for request_id in range(2, 40):
            wire = ask(request_id, oid)
            msg, rest = decoder.decode(wire, asn1Spec=mod.Message())
            if encoder.encode(msg) != wire or bytes(rest):
                failures.append("agent answer not canonical: %s" % wire.hex())
            binds = mod.apiPDU.getVarBinds(mod.apiMessage.getPDU(msg))
            names = [tuple(name) for name, _ in binds]
            types.update(type(value).__name__ for _, value in binds)
            if names[-1] in seen:  # the walk came round again
                break
            seen.update(names)
            oid = names[-1]
        # The fan's Gauge32 and sysUpTime's TimeTicks are among what was checked.
        if "TimeTicks" not in types or not types & {"Gauge32", "Unsigned32"}:
            failures.append("walk saw no Gauge32 or no TimeTicks: %s" % sorted(types))
        if len(seen) < 7:
            failures.append("walk saw only %d objects" % len(seen))


def main():
    if len(sys.argv) < 2:
        raise SystemExit("usage: test_ber_pysnmp.py <agent path>")
    tool = find_samples_tool(sys.argv[1])
    out = subprocess.run([tool], check=True, capture_output=True, text=True, timeout=30).stdout
    samples = dict(line.split(" ", 1) for line in out.splitlines() if line.strip())
    failures = []
    missing = set(EXPECTED) - set(samples)
    if missing:
        failures.append("samples not produced: %s" % sorted(missing))
    for name in sorted(set(EXPECTED) & set(samples)):
        try:
            check(name, bytes.fromhex(samples[name].strip()), failures)
        except Exception as exc:  # a decoder refusal is a failure of ours, reported per sample
            failures.append("%s: pysnmp could not decode it: %r" % (name, exc))
    check_agent_answers(sys.argv[1], failures)
    print("agent walk checked")
    for f in failures:
        print("FAIL", f)
    print("%d samples checked, %d failures" % (len(EXPECTED), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
