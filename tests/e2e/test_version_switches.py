"""Version switches that do what they say, through the real agent and net-snmp's tools: a version
switched off in vemosnmpd.ini gets no answer at all (no Response, no Report), the versions left on
are answered, and every refused message is counted in snmpInBadVersions."""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402

SYS_DESCR = "1.3.6.1.2.1.1.1.0"
IN_BAD_VERSIONS = "1.3.6.1.2.1.11.3.0"
V3 = ["-v3", "-l", "authPriv", "-u", "c5newu", "-a", "SHA", "-A", "lorvinst274", "-x", "DES",
      "-X", "gaspelor613"]


def snmpget(port, args, oid):
    out = subprocess.run(["snmpget", "-m", "", "-Oqv", "-t", "0.5", "-r", "0"] + args +
                         ["127.0.0.1:%d" % port, oid],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    return out.stdout.decode(errors="replace").strip()


def answered(text):
    return "Timeout" not in text and "No Response" not in text


def run_case(binary, switches, on, off, counter_args):
    port = e2e_agent.free_port(16640, 20)
    ini = ("[snmp]\nlisten_port=%d\nes_port=%d\n%s\n[mib]\nprofile=standard\n"
           % (port, port + 1, "\n".join("%s=%d" % kv for kv in switches.items())))
    with e2e_agent.Agent(binary, ini) as agent:
        agent.start()
        agent.wait_until(lambda: answered(snmpget(port, on[0], SYS_DESCR)))
        before = int(snmpget(port, counter_args, IN_BAD_VERSIONS))
        for args in on:
            reply = snmpget(port, args, SYS_DESCR)
            assert answered(reply) and "Embedded" in reply, (args, reply)
        for args in off:
            reply = snmpget(port, args, SYS_DESCR)
            assert not answered(reply), (args, reply)
        after = int(snmpget(port, counter_args, IN_BAD_VERSIONS))
        # net-snmp sends one message per refused Get (no retries); SNMPv3 discovery is one more
        # message that is refused the same way, so at least one each.
        assert after - before >= len(off), (before, after)
        assert "已禁用版本" in agent.console()


def main():
    binary = os.path.realpath(sys.argv[1])
    v1 = ["-v1", "-c", "tarsin"]
    v2c = ["-v2c", "-c", "tarsin"]
    run_case(binary, {"enable_v1": 0, "enable_v2c": 1, "enable_v3": 0}, [v2c], [v1, V3], v2c)
    print("ok v1 and v3 off: only v2c answered")
    run_case(binary, {"enable_v1": 1, "enable_v2c": 0, "enable_v3": 1}, [v1, V3], [v2c], v1)
    print("ok v2c off: v1 and v3 answered")
    print("PASS")


if __name__ == "__main__":
    main()
