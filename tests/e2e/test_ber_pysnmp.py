"""Messages built by our BER encoder decode with pysnmp's decoder to the values they were built from.

The messages come from the snmp_ber_samples helper (tests/snmp/tools/ber_samples.cpp), built next
to this test's working directory; argv[1], the agent's path, locates the build tree.
"""
import os
import subprocess
import sys

from pyasn1.codec.ber import decoder
from pysnmp.proto import api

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
    for f in failures:
        print("FAIL", f)
    print("%d samples checked, %d failures" % (len(EXPECTED), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
