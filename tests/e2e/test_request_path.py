"""Request path end to end: the built agent on loopback against net-snmp's tools and pysnmp.

Usage: test_request_path.py <path-to-vemosnmpd>
"""
import os
import signal
import socket
import subprocess
import sys
import unittest

from pyasn1.codec.ber import decoder, encoder
from pysnmp.hlapi import (CommunityData, ContextData, ObjectIdentity, ObjectType, SnmpEngine,
                          UdpTransportTarget, bulkCmd, nextCmd)
from pysnmp.proto import api

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402

AGENT = None
FIRST_PORT, PORT_COUNT = 16160, 10
HOST = "127.0.0.1"

SYS_DESCR = "1.3.6.1.2.1.1.1.0"
SYS_OBJECT_ID = "1.3.6.1.2.1.1.2.0"  # not served
SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
SYS_CONTACT = "1.3.6.1.2.1.1.4.0"
TEMP = "1.3.6.1.4.1.12345.1.1"
LED = "1.3.6.1.4.1.12345.1.2"
FAN = "1.3.6.1.4.1.12345.1.3"
ENGINE_ID = "1.3.6.1.6.3.10.2.1.1.0"
SEVEN = [SYS_DESCR, SYS_UPTIME, SYS_CONTACT, TEMP, LED, FAN, ENGINE_ID]

V1, V2C = api.protoVersion1, api.protoVersion2c


class Manager:
    """A manager on its own source port speaking raw SNMP messages, to see the exact fields."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((HOST, 0))
        self.sock.settimeout(3)
        self.next_id = 1000

    def close(self):
        self.sock.close()

    def build(self, version, community, kind, varbinds, non_repeaters=0, max_repetitions=0,
              request_id=None):
        mod = api.protoModules[version]
        pdu = {"get": mod.GetRequestPDU, "next": mod.GetNextRequestPDU, "set": mod.SetRequestPDU,
               "bulk": getattr(mod, "GetBulkRequestPDU", None),
               "inform": getattr(mod, "InformRequestPDU", None),
               "trap": getattr(mod, "SNMPv2TrapPDU", None)}[kind]()
        mod.apiPDU.setDefaults(pdu)
        if request_id is None:
            self.next_id += 1
            request_id = self.next_id
        mod.apiPDU.setRequestID(pdu, request_id)
        if kind == "bulk":
            mod.apiBulkPDU.setNonRepeaters(pdu, non_repeaters)
            mod.apiBulkPDU.setMaxRepetitions(pdu, max_repetitions)
        binds = []
        for oid, value in varbinds:
            if value is None:
                value = mod.Null("")
            elif isinstance(value, int):
                value = mod.Integer(value)
            elif isinstance(value, str):
                value = mod.OctetString(value)
            binds.append((oid, value))
        mod.apiPDU.setVarBinds(pdu, binds)
        msg = mod.Message()
        mod.apiMessage.setDefaults(msg)
        mod.apiMessage.setCommunity(msg, community)
        mod.apiMessage.setPDU(msg, pdu)
        return encoder.encode(msg), request_id

    def send(self, data):
        self.sock.sendto(data, (HOST, self.port))

    def receive(self, version):
        """(request-id, error-status, error-index, [(oid, type name, value)]) or None."""
        try:
            data, _ = self.sock.recvfrom(4096)
        except socket.timeout:
            return None
        mod = api.protoModules[version]
        msg, _ = decoder.decode(data, asn1Spec=mod.Message())
        pdu = mod.apiMessage.getPDU(msg)
        binds = [(str(oid), type(val).__name__, val)
                 for oid, val in mod.apiPDU.getVarBinds(pdu)]
        return (int(mod.apiPDU.getRequestID(pdu)), int(mod.apiPDU.getErrorStatus(pdu)),
                int(mod.apiPDU.getErrorIndex(pdu)), binds)

    def ask(self, version, community, kind, varbinds, **kw):
        data, request_id = self.build(version, community, kind, varbinds, **kw)
        self.send(data)
        reply = self.receive(version)
        if reply is not None:
            assert reply[0] == request_id, (reply[0], request_id)
        return reply


class RequestPath(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = e2e_agent.free_port(FIRST_PORT, PORT_COUNT)
        cls.agent = e2e_agent.Agent(AGENT, "[snmp]\nlisten_port=%d\n" % cls.port)
        cls.target = "%s:%d" % (HOST, cls.port)
        cls.mgr = Manager(cls.port)
        try:
            cls.agent.start().wait_until(
                lambda: cls.snmp("snmpget", "-v2c", "-c", "tarsin", "-t", "0.3", "-r", "0",
                                 SYS_DESCR).returncode == 0, tries=35, pause=0)
        except AssertionError as e:
            console = cls.agent.console()
            cls.tearDownClass()
            raise RuntimeError("agent did not answer on port %d (%s):\n%s"
                               % (cls.port, e, console)) from None

    @classmethod
    def tearDownClass(cls):
        cls.mgr.close()
        cls.agent.stop(grace=5)
        cls.agent.close()

    @classmethod
    def snmp(cls, tool, *args):
        return subprocess.run(cls._tool_args(tool, args), capture_output=True, text=True,
                              timeout=30)

    @classmethod
    def _tool_args(cls, tool, args):
        # Options first, then the agent, then the OIDs / set triples.
        options, rest = [], list(args)
        while rest and rest[0].startswith("-"):
            options.append(rest.pop(0))
            if options[-1] in ("-v", "-c", "-t", "-r") and rest:
                options.append(rest.pop(0))
        return [tool, "-On", "-t", "1", "-r", "1", *options, cls.target, *rest]

    def agent_log(self):
        return self.agent.console()

    def test_console_lines_reach_a_pipe_at_once(self):
        # stdout is a file here: without line buffering nothing would show before 4 KiB.
        log = self.agent_log()
        banner_end = log.find("[WARN] " + "=" * 40 + "\n\n")
        self.assertNotEqual(banner_end, -1)
        self.assertGreater(log.find("Configuring IP address automatically...\n"), banner_end)
        self.assertRegex(log, r"IP Configuration:\n  Mode: (DHCP|Static)\n"
                              r"  IP Address: \d+\.\d+\.\d+\.\d+\n")

    # --- walks ------------------------------------------------------------------------------

    def walked_oids(self, out):
        return [line.split(" = ")[0].lstrip(".") for line in out.splitlines()
                if " = " in line and "No more variables left" not in line]

    def test_walks_return_the_seven_objects_in_order_and_end_cleanly(self):
        for tool, version, extra in (("snmpwalk", "2c", []), ("snmpwalk", "1", []),
                                     ("snmpbulkwalk", "2c", ["-Cr10"])):
            with self.subTest(tool=tool, version=version):
                r = self.snmp(tool, "-v", version, "-c", "tarsin", *extra, ".1")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("OID not increasing", r.stderr + r.stdout)
                self.assertEqual(self.walked_oids(r.stdout), SEVEN)

    def test_pysnmp_walk_and_bulk_walk(self):
        for command, args, model in ((nextCmd, (), 0), (nextCmd, (), 1), (bulkCmd, (0, 10), 1)):
            with self.subTest(command=command.__name__, model=model):
                oids = []
                for err_ind, err_stat, _, binds in command(
                        SnmpEngine(), CommunityData("tarsin", mpModel=model),
                        UdpTransportTarget((HOST, self.port), timeout=1, retries=1),
                        ContextData(), *args, ObjectType(ObjectIdentity("1.3")),
                        lexicographicMode=False, lookupMib=False):
                    self.assertIsNone(err_ind)
                    self.assertEqual(int(err_stat), 0)
                    oids.extend(str(oid) for oid, val in binds
                                if type(val).__name__ != "EndOfMibView")
                if model == 0 and len(oids) > 1 and oids[-1] == oids[-2]:
                    # pysnmp ends an SNMPv1 walk on noSuchName by yielding its previous row
                    # again (with the error hidden): that row is not an eighth object.
                    oids.pop()
                self.assertEqual(oids, SEVEN)

    # --- Get, GetNext, GetBulk ----------------------------------------------------------------

    def test_get_mixing_present_and_absent_objects(self):
        r = self.snmp("snmpget", "-v2c", "-c", "tarsin", SYS_DESCR, SYS_OBJECT_ID, LED)
        self.assertEqual(r.stdout.splitlines(), [
            '.1.3.6.1.2.1.1.1.0 = STRING: "Embedded SNMP Agent / Firmware V1.0.0"',
            ".1.3.6.1.2.1.1.2.0 = No Such Object available on this agent at this OID",
            ".1.3.6.1.4.1.12345.1.2 = INTEGER: %s" % self.led_value()])
        _, status, index, binds = self.mgr.ask(
            V2C, "tarsin", "get", [(SYS_DESCR, None), (SYS_OBJECT_ID, None), (LED, None)])
        self.assertEqual((status, index), (0, 0))
        self.assertEqual([b[1] for b in binds], ["OctetString", "NoSuchObject", "Integer"])

        _, status, index, binds = self.mgr.ask(
            V1, "tarsin", "get", [(SYS_DESCR, None), (SYS_OBJECT_ID, None), (LED, None)])
        self.assertEqual((status, index), (2, 2))
        self.assertEqual([b[0] for b in binds], [SYS_DESCR, SYS_OBJECT_ID, LED])
        r = self.snmp("snmpget", "-v1", "-c", "tarsin", "-Cf", SYS_DESCR, SYS_OBJECT_ID)
        self.assertIn("noSuchName", r.stdout + r.stderr)
        self.assertIn("Failed object: .1.3.6.1.2.1.1.2.0", r.stdout + r.stderr)

    def led_value(self):
        _, _, _, binds = self.mgr.ask(V2C, "tarsin", "get", [(LED, None)])
        return int(binds[0][2])

    def test_getnext_gives_each_varbind_its_successor(self):
        r = self.snmp("snmpgetnext", "-v2c", "-c", "tarsin", "1.3", SYS_CONTACT, ENGINE_ID)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 3, r.stdout)
        self.assertTrue(lines[0].startswith(".1.3.6.1.2.1.1.1.0 = STRING: "))
        self.assertTrue(lines[1].startswith(".1.3.6.1.4.1.12345.1.1 = INTEGER: "))
        self.assertEqual(lines[2], ".1.3.6.1.6.3.10.2.1.1.0 = No more variables left in this "
                                   "MIB View (It is past the end of the MIB tree)")

        _, status, index, binds = self.mgr.ask(
            V2C, "tarsin", "next", [("1.3", None), (SYS_CONTACT, None), (ENGINE_ID, None)])
        self.assertEqual((status, index), (0, 0))
        self.assertEqual([(b[0], b[1]) for b in binds],
                         [(SYS_DESCR, "OctetString"), (TEMP, "Integer"),
                          (ENGINE_ID, "EndOfMibView")])

        _, status, index, binds = self.mgr.ask(
            V1, "tarsin", "next", [("1.3", None), (ENGINE_ID, None)])
        self.assertEqual((status, index), (2, 2))
        self.assertEqual([(b[0], b[1]) for b in binds], [("1.3", "Null"), (ENGINE_ID, "Null")])

    def test_getbulk_non_repeaters_and_interleaved_repetitions(self):
        r = self.snmp("snmpbulkget", "-v2c", "-c", "tarsin", "-Cn1", "-Cr3",
                      "1.3", SYS_DESCR, "1.3.6.1.6.3.10.2.1.1")
        self.assertEqual(self.walked_oids(r.stdout) + [
            l.split(" = ")[0].lstrip(".") + " end" for l in r.stdout.splitlines()
            if "No more variables left" in l],
            [SYS_DESCR, SYS_UPTIME, ENGINE_ID, SYS_CONTACT, TEMP, ENGINE_ID + " end",
             ENGINE_ID + " end"])
        _, status, index, binds = self.mgr.ask(
            V2C, "tarsin", "bulk", [("1.3", None), (SYS_DESCR, None),
                                   ("1.3.6.1.6.3.10.2.1.1", None)],
            non_repeaters=1, max_repetitions=3)
        self.assertEqual((status, index), (0, 0))
        self.assertEqual([(b[0], b[1] == "EndOfMibView") for b in binds], [
            (SYS_DESCR, False),
            (SYS_UPTIME, False), (ENGINE_ID, False),
            (SYS_CONTACT, False), (ENGINE_ID, True),
            (TEMP, False), (ENGINE_ID, True)])

    # --- Set ----------------------------------------------------------------------------------

    def test_set_string_and_integer_read_back(self):
        r = self.snmp("snmpset", "-v2c", "-c", "quorrel", SYS_CONTACT, "s", "noc@example.com",
                      LED, "i", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.snmp("snmpget", "-v2c", "-c", "tarsin", SYS_CONTACT, LED)
        self.assertEqual(r.stdout.splitlines(), ['.1.3.6.1.2.1.1.4.0 = STRING: "noc@example.com"',
                                                 ".1.3.6.1.4.1.12345.1.2 = INTEGER: 1"])
        r = self.snmp("snmpset", "-v1", "-c", "quorrel", LED, "i", "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.led_value(), 0)

    def test_set_errors_give_exact_status_and_index(self):
        cases = [  # version, community, varbinds, status, index
            (V2C, "quorrel", [(SYS_DESCR, "x")], 17, 1),        # read-only: notWritable
            (V1, "quorrel", [(SYS_DESCR, "x")], 2, 1),          # noSuchName
            (V2C, "quorrel", [(SYS_OBJECT_ID, 1)], 17, 1),      # no such object
            (V2C, "quorrel", [(SYS_CONTACT, 5)], 7, 1),         # wrongType
            (V1, "quorrel", [(SYS_CONTACT, 5)], 3, 1),          # badValue
            (V2C, "quorrel", [(LED, 2)], 10, 1),                # wrongValue
            (V1, "quorrel", [(LED, 2)], 3, 1),                  # badValue
            (V2C, "tarsin", [(SYS_CONTACT, "x")], 6, 1),        # read-only community: noAccess
            (V1, "tarsin", [(SYS_CONTACT, "x")], 2, 1),         # SNMPv1 has no noAccess
            (V2C, "nobody", [(SYS_CONTACT, "x")], 2, 0),        # wrong community
            (V1, "nobody", [(SYS_CONTACT, "x")], 2, 0),
        ]
        for version, community, binds, status, index in cases:
            with self.subTest(version=version, community=community, binds=binds):
                reply = self.mgr.ask(version, community, "set", binds)
                self.assertIsNotNone(reply)
                self.assertEqual(reply[1:3], (status, index))
        # The tools report the same reasons.
        r = self.snmp("snmpset", "-v2c", "-c", "quorrel", SYS_DESCR, "s", "x")
        self.assertIn("notWritable", r.stderr + r.stdout)
        r = self.snmp("snmpset", "-v2c", "-c", "quorrel", LED, "i", "5")
        self.assertIn("wrongValue", r.stderr + r.stdout)
        r = self.snmp("snmpset", "-v2c", "-c", "tarsin", SYS_CONTACT, "s", "x")
        self.assertIn("noAccess", r.stderr + r.stdout)

    def test_multi_varbind_set_with_one_bad_varbind_changes_nothing(self):
        before = self.snmp("snmpget", "-v2c", "-c", "tarsin", SYS_CONTACT, LED).stdout
        for binds, status, index in (
                ([(SYS_CONTACT, "changed"), (LED, 1), (SYS_DESCR, "x")], 17, 3),  # check fails
                ([(SYS_CONTACT, "changed"), (LED, 1), (LED, 9)], 10, 3)):         # write fails
            with self.subTest(binds=binds):
                reply = self.mgr.ask(V2C, "quorrel", "set", binds)
                self.assertEqual(reply[1:3], (status, index))
                self.assertEqual([b[0] for b in reply[3]], [b[0] for b in binds])
                after = self.snmp("snmpget", "-v2c", "-c", "tarsin", SYS_CONTACT, LED).stdout
                self.assertEqual(after, before)

    # --- admission ----------------------------------------------------------------------------

    def test_wrong_community_is_answered_and_never_logged_in_clear(self):
        reply = self.mgr.ask(V2C, "guessing", "get", [(SYS_DESCR, None)])
        # A sender that has not proved itself gets nothing of its own request back: no varbinds.
        self.assertEqual(reply[1:], (2, 0, []))
        log = self.agent_log()
        # Any sender can make this line: nothing of the configured communities shows.
        self.assertIn("共同体名验证失败：请求='gue***'\n", log)
        self.assertNotIn("'tar***'", log.split("共同体名验证失败")[1])
        for secret in ("guessing", "tarsin", "quorrel"):
            self.assertNotIn(secret, log)

    def test_responses_and_traps_are_dropped_informs_refused(self):
        for kind in ("trap",):
            data, _ = self.mgr.build(V2C, "tarsin", kind, [(SYS_UPTIME, None)])
            self.mgr.send(data)
        # A Response to nothing pending: no answer either.
        mod = api.protoModules[V2C]
        pdu = mod.ResponsePDU()
        mod.apiPDU.setDefaults(pdu)
        mod.apiPDU.setVarBinds(pdu, [(SYS_UPTIME, mod.Null(""))])
        msg = mod.Message()
        mod.apiMessage.setDefaults(msg)
        mod.apiMessage.setCommunity(msg, "tarsin")
        mod.apiMessage.setPDU(msg, pdu)
        self.mgr.send(encoder.encode(msg))
        reply = self.mgr.ask(V2C, "tarsin", "inform", [(SYS_UPTIME, None), (LED, None)])
        self.assertEqual(reply[1:3], (5, 0))  # the first datagram back answers the Inform
        self.assertEqual([(b[0], b[1]) for b in reply[3]], [(SYS_UPTIME, "Null"), (LED, "Null")])

    def test_undecodable_datagram_is_dropped_and_service_continues(self):
        self.mgr.send(b"\x30\x03\x02\x01")
        reply = self.mgr.ask(V2C, "tarsin", "get", [(SYS_DESCR, None)])
        self.assertEqual(reply[1:3], (0, 0))
        self.assertIn("[ERROR] SNMP消息解码失败", self.agent_log())

    def test_two_managers_get_their_own_answers(self):
        other = Manager(self.port)
        try:
            a, id_a = self.mgr.build(V2C, "tarsin", "get", [(SYS_DESCR, None)])
            b, id_b = other.build(V2C, "tarsin", "get", [(SYS_CONTACT, None)], request_id=7)
            self.mgr.send(a)
            other.send(b)
            ra, rb = self.mgr.receive(V2C), other.receive(V2C)
            self.assertEqual((ra[0], ra[3][0][0]), (id_a, SYS_DESCR))
            self.assertEqual((rb[0], rb[3][0][0]), (id_b, SYS_CONTACT))
        finally:
            other.close()

    def test_burst_of_eight_is_answered_in_full(self):
        ids = []
        for _ in range(8):
            data, request_id = self.mgr.build(V2C, "tarsin", "get", [(SYS_UPTIME, None)])
            ids.append(request_id)
            self.mgr.send(data)
        answered = []
        for _ in range(8):
            reply = self.mgr.receive(V2C)
            self.assertIsNotNone(reply, "answered so far: %s" % answered)
            answered.append(reply[0])
        self.assertEqual(sorted(answered), ids)

    def test_zz_terminates_on_sigterm(self):
        self.agent.proc.send_signal(signal.SIGTERM)
        self.assertIsNotNone(self.agent.proc.wait(timeout=3))


if __name__ == "__main__":
    AGENT = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
