"""vemosnmpd.ini through the real agent: a file that exists but is invalid or unreadable ends the
agent with exit status 1 after every ERROR line that names the cause, never with the built-in
communities in service; a valid file (byte-order mark, empty values) is served."""
import os
import subprocess
import sys
import shutil
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
import e2e_agent  # noqa: E402

DESCR = "1.3.6.1.2.1.1.1.0"
INVALID = "配置文件 'vemosnmpd.ini' 存在不合法项，不使用默认配置。"
UNREADABLE = "配置文件 'vemosnmpd.ini' 无法读取，不使用默认配置。"
FATAL = "main：初始化失败，代理退出"
NOBODY = 65534

# name, file text (None: a directory in its place), run as nobody, ERROR lines in order.
REFUSED = [
    ("typos", "[comunity]\nro_community=x\n[community]\nro_comunity=y\n",
     False, ["配置不合法: 第1行 未知的节 'comunity'", "配置不合法: 第2行 未知的键 'ro_community'",
             "配置不合法: 第4行 未知的键 'ro_comunity'", INVALID]),
    ("numbers", "[snmp]\nlisten_port=70000\nes_port=abc\npoll_interval=-1\nenable_v1=yes\n",
     False, ["配置不合法: listen_port='70000' (必须为1到65535之间的整数)",
             "配置不合法: es_port='abc' (必须为1到65535之间的整数)",
             "配置不合法: poll_interval=-1 (必须大于等于 10ms)",
             "配置不合法: enable_v1='yes' (必须为0到1之间的整数)", INVALID]),
    ("whitelist with a prefix", "[whitelist]\nallow_ip=10.0.0.0/8\n",
     False, ["配置不合法: allow_ip 中的 IP='10.0.0.0/8' (格式错误)", INVALID]),
    ("same community twice", "[community]\nro_community=same1\nrw_community=same1\n",
     False, ["配置不合法: ro_community 与 rw_community 相同 (读写共同体将无法写入)", INVALID]),
    ("v3 settings", "[usm_user]\nauth_proto=AES128\nauth_pass=short7x\n[snmp]\nengine_id=01020304\n",
     False, ["配置不合法: auth_proto='AES128' (未知的协议关键字)",
             "配置不合法: auth_pass (长度不能少于8位)",
             "配置不合法: engine_id='01020304' (至少5字节)", INVALID]),
    ("too large", "[system]\nlocation=x\n" + ";" * 4100 + "\n",
     False, ["配置不合法: 文件超过4095字节", INVALID]),
    ("permission denied", "[community]\nro_community=private9\n",
     True, ["agent_load_cfg_file：无法打开配置文件 'vemosnmpd.ini'：Permission denied", UNREADABLE]),
    ("a directory", None,
     False, ["agent_load_cfg_file：无法读取配置文件 'vemosnmpd.ini'：Is a directory", UNREADABLE]),
]


def lines_at(console, level):
    tag = "] [%s] " % level
    return [line.split(tag, 1)[1] for line in console.splitlines() if tag in line]


def drop_to_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def run_refused(binary, name, text, as_nobody, errors):
    workdir = tempfile.mkdtemp(prefix="vemo_cfg_e2e_")
    try:
        ini = os.path.join(workdir, "vemosnmpd.ini")
        if text is None:
            os.mkdir(ini)
        else:
            with open(ini, "w", encoding="utf-8") as f:
                f.write(text)
        preexec = None
        if as_nobody:
            os.chmod(ini, 0)
            os.chmod(workdir, 0o777)
            if os.getuid() == 0:
                preexec = drop_to_nobody  # root reads any file whatever its mode
        proc = subprocess.run([binary], cwd=workdir, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=10, preexec_fn=preexec)
        console = proc.stdout.decode("utf-8", "replace")
        assert proc.returncode == 1, "%s: exit status %d\n%s" % (name, proc.returncode, console)
        assert lines_at(console, "ERROR") == errors, "%s: ERROR lines\n%s" % (name, console)
        assert lines_at(console, "FATAL") == [FATAL], "%s\n%s" % (name, console)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def snmpget(port, community):
    out = subprocess.run(["snmpget", "-m", "", "-v2c", "-c", community, "-t", "0.5", "-r", "0",
                          "-On", "127.0.0.1:%d" % port, DESCR],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    return out.stdout.decode("utf-8", "replace")


def check_served(binary):
    """A byte-order mark no longer hides the first section, and an empty value keeps its default
    with a WARN line naming it."""
    port = e2e_agent.free_port(16480, 20)
    ini = ("\ufeff[community]\nro_community=bomReader1\nrw_community=\n"
           "[snmp]\nlisten_port=%d\nes_port=%d\n" % (port, port + 1))
    with e2e_agent.Agent(binary, ini) as agent:
        agent.start().wait_until(lambda: "STRING" in snmpget(port, "bomReader1"), pause=0.2)
        assert "STRING" not in snmpget(port, "tarsin"), "the default community still reads"
        agent.stop(grace=5)
        warns = lines_at(agent.console(), "WARN")
        assert "配置警告: 第3行 rw_community 的值为空，保留默认值" in warns, agent.console()
        assert not lines_at(agent.console(), "ERROR"), agent.console()


def main():
    binary = os.path.realpath(sys.argv[1])
    for case in REFUSED:
        run_refused(binary, *case)
        print("ok refused:", case[0])
    check_served(binary)
    print("ok served with a byte-order mark and an empty value")
    print("PASS")


if __name__ == "__main__":
    main()
