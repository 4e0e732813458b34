"""Malformed-traffic replay: the running agent gets a corpus of broken and hostile datagrams, and
after each one it must still answer a good request correctly. The corpus is derived from a good
request: every truncation, every length field made too long, too short, indefinite or long-form,
every tag replaced, plus hand-built cases (OIDs at and past their limits, oversized sub-identifiers,
huge varbind counts, wrong versions, datagram sizes around the 1024-byte limit, bad communities
and users, Reports and Responses nobody asked for).

Usage: test_robust_malformed.py <path-to-vemosnmpd>
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402

AGENT = None
HOST = "127.0.0.1"
ES_PORT = 16919  # the secondary endpoint holds no socket


PORT = None
RO, RW = b"tarsin", b"quorrel"
SYS_DESCR_OID = "1.3.6.1.2.1.1.1.0"
SYS_DESCR = b"Embedded SNMP Agent / Firmware V1.0.0"
ENGINE_ID = bytes.fromhex("80001F8800000001")
USM_STATS = "1.3.6.1.6.3.15.1.1"
GET, NEXT, RESPONSE, SET, BULK, INFORM, TRAP2, REPORT = (
    0xA0, 0xA1, 0xA2, 0xA3, 0xA5, 0xA6, 0xA7, 0xA8)
CONSTRUCTED = {0x30} | set(range(0xA0, 0xA9))


# --- BER writing -------------------------------------------------------------------------------

def length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, content):
    return bytes([tag]) + length(len(content)) + content


def integer(v):
    return tlv(0x02, v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big", signed=True))


def octets(b):
    return tlv(0x04, b)


def subid(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def oid_content(subids):
    return bytes([40 * subids[0] + subids[1]]) + b"".join(subid(s) for s in subids[2:])


def oid(text):
    return tlv(0x06, oid_content([int(p) for p in text.split(".")]))


NULL = b"\x05\x00"


def varbind(oid_bytes, value=NULL):
    return tlv(0x30, oid_bytes + value)


def pdu(kind, request_id, varbinds, status=0, index=0):
    return tlv(kind, integer(request_id) + integer(status) + integer(index) +
               tlv(0x30, b"".join(varbinds)))


def message(version, community, pdu_bytes):
    return tlv(0x30, integer(version) + octets(community) + pdu_bytes)


def get(request_id, version=1, community=RO, oids=(SYS_DESCR_OID,)):
    return message(version, community, pdu(GET, request_id, [varbind(oid(o)) for o in oids]))


def v3_message(user, flags, pdu_bytes, engine_id=ENGINE_ID, auth=b"", priv=b"", msg_id=77):
    header = tlv(0x30, integer(msg_id) + integer(65507) + octets(bytes([flags])) + integer(3))
    usm = tlv(0x30, octets(engine_id) + integer(1) + integer(1) + octets(user) + octets(auth) +
              octets(priv))
    scoped = tlv(0x30, octets(engine_id) + octets(b"") + pdu_bytes)
    return tlv(0x30, integer(3) + header + octets(usm) + scoped)


# --- BER reading (only as much as checking an answer needs) -------------------------------------

def read_tlv(data, pos):
    tag = data[pos]
    first = data[pos + 1]
    pos += 2
    if first & 0x80:
        count = first & 0x7F
        n = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    else:
        n = first
    return tag, data[pos:pos + n], pos + n


def children(content):
    pos, out = 0, []
    while pos < len(content):
        tag, value, pos = read_tlv(content, pos)
        out.append((tag, value))
    return out


def oid_text(content):
    parts = [content[0] // 40, content[0] % 40]
    v = 0
    for b in content[1:]:
        v = (v << 7) | (b & 0x7F)
        if not b & 0x80:
            parts.append(v)
            v = 0
    return ".".join(str(p) for p in parts)


def parse_answer(data):
    """Version, PDU tag, request-id, error-status and varbinds of a v1/v2c answer, or for a v3
    answer the PDU found in its plaintext scoped PDU (None when it is encrypted)."""
    _, body, _ = read_tlv(data, 0)
    fields = children(body)
    version = int.from_bytes(fields[0][1], "big", signed=True)
    if version == 3:
        if fields[3][0] != 0x30:
            return None
        pdu_tag, pdu_body = children(fields[3][1])[2]
    else:
        pdu_tag, pdu_body = fields[2]
    p = children(pdu_body)
    varbinds = []
    for _, vb in children(p[3][1]):
        (_, name), (vtag, value) = children(vb)
        varbinds.append((oid_text(name), vtag, value))
    return {"version": version, "type": pdu_tag,
            "request_id": int.from_bytes(p[0][1], "big", signed=True),
            "status": int.from_bytes(p[1][1], "big", signed=True), "varbinds": varbinds}


# --- Corpus derived from a good request ---------------------------------------------------------

def length_fields(data, start=0, end=None):
    """(offset of the tag, offset of the length field, size of the length field) for every TLV of
    a well-formed encoding, constructed ones walked into."""
    end = len(data) if end is None else end
    pos = start
    while pos < end:
        tag = data[pos]
        first = data[pos + 1]
        size = 1 + (first & 0x7F if first & 0x80 else 0)
        _, value, after = read_tlv(data, pos)
        yield pos, pos + 1, size
        if tag in CONSTRUCTED:
            yield from length_fields(data, pos + 1 + size, after)
        pos = after


def derived_corpus(good):
    cases = []
    for n in range(1, len(good)):
        cases.append(("truncated to %d bytes" % n, good[:n]))
    for tag_at, len_at, size in length_fields(good):
        n = int.from_bytes(good[len_at + 1:len_at + size], "big") if size > 1 else good[len_at]
        head, tail = good[:len_at], good[len_at + size:]
        where = "length at %d" % len_at
        for label, field in (("+1", length(n + 1)), ("-1", length(max(n - 1, 0))),
                             ("0x7f", b"\x7f"), ("indefinite", b"\x80"),
                             ("0x81 long form", b"\x81" + bytes([n])),
                             ("0x83", b"\x83" + n.to_bytes(3, "big")),
                             ("0x84 max", b"\x84\xff\xff\xff\xff"), ("0x82 max", b"\x82\xff\xff"),
                             ("0x85", b"\x85\x00\x00\x00\x00" + bytes([n])),
                             ("0xff", b"\xff")):
            cases.append(("%s %s" % (where, label), head + field + tail))
        for wrong in (0x00, 0x01, 0x1F, 0x31, 0x04, 0x06, 0x41, 0xA9, 0xBF, 0xFF):
            if wrong != good[tag_at]:
                cases.append(("tag at %d -> %#x" % (tag_at, wrong),
                              good[:tag_at] + bytes([wrong]) + good[tag_at + 1:]))
    return cases


def padded_get(request_id, size):
    """A well-formed GetRequest of exactly `size` bytes: a second varbind carries filler."""
    for filler in range(size, 0, -1):
        msg = message(1, RO, pdu(GET, request_id, [varbind(oid(SYS_DESCR_OID)),
                                                   varbind(oid(SYS_DESCR_OID),
                                                           octets(b"x" * filler))]))
        if len(msg) == size:
            return msg
    raise AssertionError("no padding gives %d bytes" % size)


def built_corpus():
    long_oid = tlv(0x06, oid_content([1, 3] + [7] * 31))  # 33 sub-identifiers
    big_oid = tlv(0x06, oid_content([1, 3] + [0xFFFFFFFF] * 30))  # 32, five octets each
    over_32_bits = tlv(0x06, b"\x2b\x90\x80\x80\x80\x00")  # 2^32 in five octets
    six_octets = tlv(0x06, b"\x2b\x81\x80\x80\x80\x80\x00")
    padded_subid = tlv(0x06, b"\x2b\x80\x80\x80\x80\x01")  # leading 0x80: not minimal
    unterminated = tlv(0x06, b"\x2b\x06\x81")  # last sub-identifier never ends
    many = [varbind(oid("1.3")) for _ in range(140)]
    cases = [
        ("0-length OID", message(1, RO, pdu(GET, 1, [varbind(tlv(0x06, b""))]))),
        ("33 sub-identifiers", message(1, RO, pdu(GET, 2, [varbind(long_oid)]))),
        ("32 five-octet sub-identifiers", message(1, RO, pdu(GET, 3, [varbind(big_oid)]))),
        ("sub-identifier of 2^32", message(1, RO, pdu(GET, 4, [varbind(over_32_bits)]))),
        ("six-octet sub-identifier", message(1, RO, pdu(GET, 5, [varbind(six_octets)]))),
        ("non-minimal sub-identifier", message(1, RO, pdu(GET, 6, [varbind(padded_subid)]))),
        ("unterminated sub-identifier", message(1, RO, pdu(GET, 7, [varbind(unterminated)]))),
        ("17 varbinds", get(8, oids=[SYS_DESCR_OID] * 17)),
        ("140 varbinds", message(1, RO, pdu(GET, 9, many))),
        ("varbind list claims 65535 bytes",
         tlv(0x30, integer(1) + octets(RO) + bytes([GET]) + length(13) + integer(10) +
             integer(0) + integer(0) + b"\x30\x82\xff\xff")),
        ("GetBulk with 140 varbinds and max-repetitions 2^31-1",
         message(1, RO, tlv(BULK, integer(11) + integer(0) + integer(0x7FFFFFFF) +
                            tlv(0x30, b"".join(many))))),
        ("GetBulk with negative counts",
         message(1, RO, tlv(BULK, integer(12) + integer(-5) + integer(-1) +
                            tlv(0x30, varbind(oid(SYS_DESCR_OID)))))),
        ("GetBulk in version 1", message(0, RO, tlv(BULK, integer(13) + integer(0) + integer(5) +
                                                    tlv(0x30, varbind(oid("1.3")))))),
        ("Counter64 value in version 1",
         message(0, RW, pdu(SET, 14, [varbind(oid("1.3.6.1.2.1.1.4.0"), tlv(0x46, b"\x01"))]))),
        ("request-id of 9 octets", tlv(0x30, integer(1) + octets(RO) + tlv(
            GET, tlv(0x02, b"\x01" * 9) + integer(0) + integer(0) +
            tlv(0x30, varbind(oid(SYS_DESCR_OID)))))),
        ("trailing garbage", get(15) + b"\x00\x00junk"),
        ("two messages in one datagram", get(16) + get(17)),
    ]
    for version in (2, 4, -1, 0x7FFFFFFF, 255):
        cases.append(("version %d" % version, get(20, version=version)))
    cases.append(("version of 5 octets", tlv(0x30, tlv(0x02, b"\x00\x00\x00\x00\x01") +
                                             octets(RO) + pdu(GET, 21, [varbind(oid("1.3"))]))))
    cases.append(("version as OCTET STRING", tlv(0x30, octets(b"\x01") + octets(RO) +
                                                 pdu(GET, 22, [varbind(oid("1.3"))]))))
    for size in (0, 1, 2, 1024, 1025, 1500, 4096, 65507):
        cases.append(("%d bytes of 0x30" % size, b"\x30" * size))
        cases.append(("%d bytes of 0xff" % size, b"\xff" * size))
    cases.append(("well-formed 1025-byte request", padded_get(30, 1025)))
    cases.append(("well-formed 1500-byte request", padded_get(31, 1500)))
    for community in (b"", b"tarsin ", b"TARSIN", b"tarsi", b"tarsin\x00", b"x" * 31,
                      b"x" * 32, b"x" * 255, b"\xff" * 16):
        cases.append(("community %r" % community[:40], get(40, community=community)))
    cases.append(("Set with the read-only community",
                  message(1, RO, pdu(SET, 41, [varbind(oid("1.3.6.1.2.1.1.4.0"),
                                                       octets(b"x"))]))))
    reportable_get = pdu(GET, 50, [varbind(oid(SYS_DESCR_OID))])
    cases += [
        ("v3 unknown user", v3_message(b"nobody", 0x04, reportable_get)),
        ("v3 empty user", v3_message(b"", 0x04, reportable_get)),
        ("v3 user of 33 bytes", v3_message(b"u" * 33, 0x04, reportable_get)),
        ("v3 known user, wrong digest",
         v3_message(b"c5newu", 0x05, reportable_get, auth=b"\x00" * 12)),
        ("v3 known user, short digest",
         v3_message(b"c5newu", 0x05, reportable_get, auth=b"\x00" * 3)),
        ("v3 unknown engine", v3_message(b"c5newu", 0x04, reportable_get, engine_id=b"\x80\x01")),
        ("v3 priv without auth", v3_message(b"c5newu", 0x06, reportable_get)),
        ("v3 encrypted garbage", v3_message(b"c5newu", 0x07, reportable_get,
                                            auth=b"\x00" * 12, priv=b"\x00" * 8)),
        ("v3 security model 99", tlv(0x30, integer(3) + tlv(0x30, integer(1) + integer(65507) +
                                                            octets(b"\x04") + integer(99)) +
                                     octets(b"") + tlv(0x30, b""))),
        ("v3 Report from a stranger",
         v3_message(b"nobody", 0x00, pdu(REPORT, 51, [varbind(oid(USM_STATS + ".3.0"),
                                                              tlv(0x41, b"\x05"))]))),
        ("v3 Response from a stranger",
         v3_message(b"", 0x00, pdu(RESPONSE, 52, [varbind(oid(SYS_DESCR_OID))]))),
        ("v2c Report", message(1, RO, pdu(REPORT, 53, [varbind(oid(USM_STATS + ".3.0"))]))),
        ("v2c Response nobody asked for", message(1, RO, pdu(RESPONSE, 54,
                                                             [varbind(oid(SYS_DESCR_OID))]))),
        ("v2c Response with a wrong community",
         message(1, b"stranger", pdu(RESPONSE, 55, [varbind(oid(SYS_DESCR_OID))]))),
        ("v1 Response nobody asked for", message(0, RO, pdu(RESPONSE, 56, []))),
        ("v2c Inform to the agent", message(1, RO, pdu(INFORM, 57, [varbind(oid("1.3"))]))),
        ("v2c Trap to the agent", message(1, RO, pdu(TRAP2, 58, [varbind(oid("1.3"))]))),
        ("v1 Trap to the agent", message(0, RO, tlv(0xA4, oid("1.3.6.1.4.1") +
                                                     tlv(0x40, bytes(4)) + integer(0) +
                                                     integer(0) + tlv(0x43, b"\x00") +
                                                     tlv(0x30, b"")))),
    ]
    return cases


# --- The test ----------------------------------------------------------------------------------

class MalformedTraffic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global PORT
        PORT = e2e_agent.free_port(16900, 18, start=os.getpid())
        cls.work = tempfile.TemporaryDirectory(prefix="vemo_robust_")
        with open(os.path.join(cls.work.name, "vemosnmpd.ini"), "w") as f:
            f.write("[snmp]\nlisten_port=%d\nes_port=%d\nengine_id=%s\n[log]\nlevel=2\n"
                    % (PORT, ES_PORT, ENGINE_ID.hex()))
        cls.log = open(os.path.join(cls.work.name, "agent.log"), "wb+")
        cls.agent = subprocess.Popen([AGENT], cwd=cls.work.name, stdout=cls.log,
                                     stderr=subprocess.STDOUT)
        cls.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.sock.bind((HOST, 0))
        cls.next_id = 100000
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                cls.ask_good(timeout=0.5)
                return
            except AssertionError:
                pass
        cls.tearDownClass()
        raise RuntimeError("agent did not answer on port %d" % PORT)

    @classmethod
    def tearDownClass(cls):
        cls.sock.close()
        if cls.agent.poll() is None:
            cls.agent.send_signal(signal.SIGTERM)
            try:
                cls.agent.wait(5)
            except subprocess.TimeoutExpired:
                cls.agent.kill()
                cls.agent.wait()
        cls.log.close()
        cls.work.cleanup()

    @classmethod
    def answers_until(cls, request_id, timeout):
        """Every answer read until the one carrying request_id; that one comes last."""
        seen = []
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("no answer with request-id %d; %d other answers, last: %r" %
                                     (request_id, len(seen), seen[-3:]))
            cls.sock.settimeout(left)
            try:
                data = cls.sock.recv(65535)
            except socket.timeout:
                continue
            answer = parse_answer(data)
            seen.append(answer)
            if answer is not None and answer["request_id"] == request_id:
                return seen

    @classmethod
    def ask_good(cls, timeout=3.0):
        cls.next_id += 1
        request_id = cls.next_id
        cls.sock.sendto(get(request_id), (HOST, PORT))
        seen = cls.answers_until(request_id, timeout)
        answer = seen[-1]
        expected = {"version": 1, "type": RESPONSE, "request_id": request_id, "status": 0,
                    "varbinds": [(SYS_DESCR_OID, 0x04, SYS_DESCR)]}
        if answer != expected:
            raise AssertionError("good request answered %r" % answer)
        return seen[:-1]

    def send_then_check_good(self, label, data):
        self.sock.sendto(data, (HOST, PORT))
        try:
            return self.ask_good()
        except AssertionError as e:
            self.fail("after %s: %s (agent %s)" % (label, e, "alive" if self.agent.poll() is None
                                                    else "exited %s" % self.agent.returncode))

    def test_derived_corpus_leaves_the_agent_answering(self):
        good = get(7)
        for label, data in derived_corpus(good):
            with self.subTest(case=label):
                self.send_then_check_good(label, data)

    def test_built_corpus_leaves_the_agent_answering(self):
        for label, data in built_corpus():
            with self.subTest(case=label):
                self.send_then_check_good(label, data)

    def test_answers_that_the_corpus_expects(self):
        def single(label, data):
            others = self.send_then_check_good(label, data)
            self.assertEqual(len(others), 1, "%s: answers %r" % (label, others))
            return others[0]

        # A 1024-byte request is taken; the 1025-byte one never reaches admission.
        self.assertEqual(single("1024-byte request", padded_get(60, 1024))["request_id"], 60)
        self.assertEqual(self.send_then_check_good("1025 bytes", padded_get(61, 1025)), [])
        for community in (b"tarsin ", b"TARSIN", b""):
            answer = single("community %r" % community, get(62, community=community))
            # An unproved sender gets the error without its own varbinds back.
            self.assertEqual((answer["type"], answer["status"], answer["varbinds"]),
                             (RESPONSE, 2, []), community)
        for version in (2, 4):
            self.assertEqual(self.send_then_check_good("version", get(63, version=version)), [])
        report = single("v3 unknown user",
                        v3_message(b"nobody", 0x04, pdu(GET, 64, [varbind(oid(SYS_DESCR_OID))])))
        self.assertEqual(report["type"], REPORT)
        self.assertEqual(report["varbinds"][0][0], USM_STATS + ".3.0")
        # Reports are never answered, whoever sends them.
        self.assertEqual(self.send_then_check_good("Report", v3_message(
            b"nobody", 0x00, pdu(REPORT, 65, [varbind(oid(USM_STATS + ".3.0"))]))), [])

    def contact(self):
        self.__class__.next_id += 1
        request_id = self.next_id
        self.sock.sendto(get(request_id, oids=("1.3.6.1.2.1.1.4.0",)), (HOST, PORT))
        return self.answers_until(request_id, 3.0)[-1]["varbinds"][0][2]

    def test_what_does_not_decode_whole_is_never_half_answered(self):
        sys_descr = oid(SYS_DESCR_OID)[2:]
        led = "1.3.6.1.4.1.12345.1.2"
        contact = "1.3.6.1.2.1.1.4.0"
        before = self.contact()
        silent = [
            # Only 0, 1 and 3 are versions: not v1 and v2c by their low octet.
            ("version 256", message(256, RO, pdu(GET, 90, [varbind(oid(SYS_DESCR_OID))]))),
            ("version 257", message(257, RO, pdu(GET, 91, [varbind(oid(SYS_DESCR_OID))]))),
            ("bytes after the message", get(92) + b"\x00"),
            # X.690 8.19.2: neither 2^32 nor a leading 0x80 octet names sysDescr.0.
            ("sub-identifier 2^32",
             message(1, RO, pdu(GET, 93, [varbind(tlv(0x06, sys_descr[:-1] + subid(2**32)))]))),
            ("sub-identifier led by 0x80",
             message(1, RO, pdu(GET, 94, [varbind(tlv(0x06, sys_descr[:-1] + b"\x80\x00"))]))),
            # The first varbind is fine, the second does not decode: nothing of it is written.
            ("Set with a malformed second varbind",
             message(1, RW, pdu(SET, 95, [varbind(oid(contact), octets(b"half-set")),
                                          varbind(oid(led), tlv(0x40, b"\x0a\x00"))]))),
            ("varbind longer than its contents",
             message(1, RW, pdu(SET, 96, [tlv(0x30, oid(contact) + octets(b"half-set") +
                                              b"\x00")]))),
        ]
        for label, data in silent:
            with self.subTest(case=label):
                self.assertEqual(self.send_then_check_good(label, data), [])
        self.assertEqual(self.contact(), before)

        # A well-formed IpAddress decodes: the Set is refused as a whole for its type.
        self.sock.sendto(message(1, RW, pdu(SET, 97, [
            varbind(oid(contact), octets(b"half-set")),
            varbind(oid(led), tlv(0x40, b"\x0a\x00\x00\x01"))])), (HOST, PORT))
        answer = self.answers_until(97, 3.0)[-1]
        self.assertEqual((answer["type"], answer["status"]), (RESPONSE, 7))
        self.assertEqual(self.contact(), before)

    def test_flood_overflows_the_queue_without_harm(self):
        # Far more than the eight queue slots at once, from a socket whose answers nobody reads.
        corpus = [data for _, data in derived_corpus(get(8))]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as flood:
            for i in range(3000):
                flood.sendto(corpus[i % len(corpus)], (HOST, PORT))
            for i in range(200):
                flood.sendto(get(70 + i), (HOST, PORT))
        # The kernel drops what overflows the agent's socket buffer, a good request too: ask
        # again until the agent has worked through the backlog, however loaded the host is.
        deadline = time.time() + 60
        while True:
            try:
                self.ask_good()
                return
            except AssertionError:
                if time.time() > deadline or self.agent.poll() is not None:
                    raise

    def test_zz_agent_still_running_without_fatal_lines(self):
        self.ask_good()
        self.assertIsNone(self.agent.poll())
        self.log.flush()
        self.log.seek(0)
        self.assertNotIn(b"[FATAL]", self.log.read())


if __name__ == "__main__":
    AGENT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
