/*
 * Exercises the agent configuration loader end to end through its console output. Each fixture
 * test runs in a fresh temporary directory where "vemosnmpd.ini" is written, the loader is run
 * with stdout captured, and the captured text is split into level and text lines for exact
 * comparisons. Two case tables drive accepted files (with a check of the resulting record) and
 * refused files (with every ERROR line expected, in order). Refused loads must leave the record
 * equal to the defaults byte for byte, keep the default whitelist globals and log level, and print
 * no summary. Further tests cover reload, secret masking and the text helpers (hex, trimming, IPv4
 * parsing).
 */
#include "config/snmp_agent_cfg.h"
#include "platform/agent_log.h"
#include "transport/trans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

struct log_line_t {
    std::string level;
    std::string text;
};

// "[tick] [LEVEL] text" lines of the captured console.
std::vector<log_line_t> split_log(const std::string& out)
{
    std::vector<log_line_t> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto lvl_open = line.find("] [");
        const auto lvl_close = line.find("] ", lvl_open + 3);
        if (line.empty() || line[0] != '[' || lvl_open == std::string::npos ||
            lvl_close == std::string::npos) {
            continue;
        }
        lines.push_back(
            {line.substr(lvl_open + 3, lvl_close - lvl_open - 3), line.substr(lvl_close + 2)});
    }
    return lines;
}

bool has_line(const std::vector<log_line_t>& lines, const std::string& level,
              const std::string& text)
{
    for (const auto& l : lines) {
        if (l.level == level && l.text == text) {
            return true;
        }
    }
    return false;
}

// Returns lines.size() when the text is absent, which makes summary_of yield an empty list.
std::size_t index_of(const std::vector<log_line_t>& lines, const std::string& text)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text == text) {
            return i;
        }
    }
    return lines.size();
}

// The summary is everything from the first separator line to the end of the capture.
std::vector<std::string> summary_of(const std::vector<log_line_t>& lines)
{
    const std::size_t start = index_of(lines, "========================================");
    std::vector<std::string> out;
    for (std::size_t i = start; i < lines.size(); ++i) {
        out.push_back(lines[i].text);
    }
    return out;
}

// Reads the loader's global nms_whitelist table, one dotted quad per entry.
std::string wl_entry(std::size_t i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", nms_whitelist[i][0], nms_whitelist[i][1],
                  nms_whitelist[i][2], nms_whitelist[i][3]);
    return buf;
}

// Only the first whitelist_count entries are live; later slots are ignored.
std::vector<std::string> whitelist()
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < whitelist_count; ++i) {
        out.push_back(wl_entry(i));
    }
    return out;
}

const std::vector<std::string> DEFAULT_WHITELIST = {"192.168.3.54", "127.0.0.1"};
// Printed when the file is missing: defaults are used; the ERROR variant below ends every refused
// load.
const std::string INVALID_WARN = "配置文件 'vemosnmpd.ini' 存在不合法项，将继续使用默认配置。";
const std::string INVALID_ERROR = "配置文件 'vemosnmpd.ini' 存在不合法项，不使用默认配置。";

// Each test runs in its own empty working directory with INFO lines visible.
class ConfigFile : public ::testing::Test
{
  protected:
    // The loader reads "vemosnmpd.ini" relative to the working directory, so each test changes
    // into its own mkdtemp directory; the INFO level makes the summary and "applied" lines
    // visible.
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        char tmpl[] = "/tmp/vemo_cfg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        old_level_ = g_log_config.level;
        g_log_config.level = LOG_LEVEL_INFO;
    }
    // rmdir only succeeds on an empty directory, so the ini file is removed first.
    void TearDown() override
    {
        g_log_config.level = old_level_;
        std::remove((dir_ + "/vemosnmpd.ini").c_str());
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        rmdir(dir_.c_str());
    }

    static void write_ini(const std::string& text)
    {
        std::ofstream f("vemosnmpd.ini", std::ios::binary);
        f << text;
    }

    // Loads into cfg_ and returns the console lines it produced.
    std::vector<log_line_t> load(std::uint8_t expected_rc = 1)
    {
        // Filling the record with 0xA5 makes any byte the loader fails to set show up in
        // expect_defaults_kept and the field checks.
        std::memset(&cfg_, 0xA5, sizeof cfg_);
        ::testing::internal::CaptureStdout();
        const auto rc = agent_load_cfg_file(&cfg_);
        raw_ = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, expected_rc);
        return split_log(raw_);
    }

    // The defaults loader's own output is captured and discarded so it does not reach the test
    // log.
    static agent_cfg_t defaults_record()
    {
        agent_cfg_t d;
        ::testing::internal::CaptureStdout();
        agent_cfg_load_defaults(&d);
        ::testing::internal::GetCapturedStdout();
        return d;
    }

    // A byte comparison of the whole record: it holds only if both the loader and
    // agent_cfg_load_defaults write every byte, padding included, since cfg_ starts as 0xA5 and d
    // starts uninitialized.
    void expect_defaults_kept()
    {
        const agent_cfg_t d = defaults_record();
        EXPECT_EQ(std::memcmp(&cfg_, &d, sizeof d), 0);
    }

    agent_cfg_t cfg_{};
    std::string raw_;
    std::string dir_;
    std::string old_cwd_;
    // Overwritten in SetUp; the value here only matters if SetUp fails before saving the level.
    std::uint32_t old_level_ = LOG_LEVEL_WARN;
};

// Besides the default values, checks that a missing file gives the INFO line immediately followed
// by the WARN line, and that the summary matches exactly with communities and pass phrases cut to
// three characters plus "***".
TEST_F(ConfigFile, NoFileKeepsDefaultsAndLogsMaskedSummary)
{
    const auto lines = load();

    EXPECT_EQ(cfg_.enable_v1, 1);
    EXPECT_EQ(cfg_.enable_v2c, 1);
    EXPECT_EQ(cfg_.enable_v3, 1);
    EXPECT_STREQ(cfg_.ro_community, "tarsin");
    EXPECT_EQ(cfg_.ro_community_len, 6);
    EXPECT_STREQ(cfg_.rw_community, "quorrel");
    EXPECT_EQ(cfg_.rw_community_len, 7);
    EXPECT_STREQ(cfg_.username, "c5newu");
    EXPECT_EQ(cfg_.username_len, 6);
    EXPECT_STREQ(cfg_.auth_pass, "lorvinst274");
    EXPECT_EQ(cfg_.auth_pass_len, 11);
    EXPECT_STREQ(cfg_.priv_pass, "gaspelor613");
    EXPECT_EQ(cfg_.priv_pass_len, 11);
    EXPECT_EQ(cfg_.auth_proto, AUTH_PROTO_SHA);
    EXPECT_EQ(cfg_.priv_proto, PRIV_PROTO_DES);
    EXPECT_EQ(cfg_.engine_id_len, 8);
    EXPECT_STREQ(bytes_to_hex(cfg_.engine_id, cfg_.engine_id_len), "80001F8800000001");
    EXPECT_EQ(cfg_.engine_boots, 1u);
    EXPECT_EQ(cfg_.engine_time, 0u);
    EXPECT_EQ(cfg_.listen_port, 161);
    EXPECT_EQ(cfg_.es_port, 1610);
    EXPECT_EQ(cfg_.poll_interval, 1000u);
    EXPECT_STREQ(cfg_.contact, "snmp-admin@example.com");
    EXPECT_STREQ(cfg_.location, "Data Center");
    EXPECT_EQ(whitelist(), DEFAULT_WHITELIST);
    const std::uint8_t eth_nms[4] = {192, 168, 1, 200};
    const std::uint8_t es_nms[4] = {192, 168, 1, 201};
    EXPECT_EQ(std::memcmp(eth_trans_ctx.default_nms_ip, eth_nms, 4), 0);
    EXPECT_EQ(std::memcmp(es_trans_ctx.default_nms_ip, es_nms, 4), 0);

    const std::size_t not_found =
        index_of(lines, "配置文件 'vemosnmpd.ini' 不存在，将使用默认配置。");
    ASSERT_LT(not_found + 1, lines.size());
    EXPECT_EQ(lines[not_found].level, "INFO");
    EXPECT_EQ(lines[not_found + 1].level, "WARN");
    EXPECT_EQ(lines[not_found + 1].text, INVALID_WARN);

    const std::vector<std::string> expected = {
        "========================================",
        "         最终生效配置项汇总              ",
        "========================================",
        "【SNMPv1/v2c 共同体配置】",
        "  只读共同体(ro)  : tar***（长度：6）",
        "  读写共同体(rw)  : quo***（长度：7）",
        "【基础通信配置】",
        "  监听端口（ETH）: 161",
        "  ES传输层端口    : 1610",
        "  MIB采集周期     : 1000 ms",
        "【SNMP版本启用状态】",
        "  启用SNMPv1      : 是",
        "  启用SNMPv2c     : 是",
        "  启用SNMPv3      : 是",
        "【SNMPv3 安全配置】",
        "  用户名          : c5newu",
        "  认证协议        : SHA(SHA1)",
        "  认证密码        : lor***",
        "  加密协议        : DES",
        "  加密密码        : gas***",
        "【SNMPv3 EngineID】",
        "  EngineID(hex)   : 80001F8800000001",
        "  引擎启动次数    : 1",
        "  引擎运行时间    : 0",
        "【系统信息配置】",
        "  联系信息        : snmp-admin@example.com",
        "  位置信息        : Data Center",
        "【NMS访问白名单】",
        "  白名单IP数量    : 2",
        "  白名单IP[1]    : 192.168.3.54",
        "  白名单IP[2]    : 127.0.0.1",
        "========================================",
        "Agent本地EngineID (hex): 80001F8800000001",
    };
    EXPECT_EQ(summary_of(lines), expected);
    // The raw capture, not just parsed lines, must not hold any default secret.
    for (const char* secret : {"tarsin", "quorrel", "lorvinst274", "gaspelor613"}) {
        EXPECT_EQ(raw_.find(secret), std::string::npos) << secret;
    }
}

// An empty file counts as applied: the success line appears and no invalid-item warning.
TEST_F(ConfigFile, EmptyFileKeepsDefaults)
{
    write_ini("");
    const auto lines = load();
    EXPECT_TRUE(has_line(lines, "INFO", "配置文件 'vemosnmpd.ini' 已成功应用。"));
    EXPECT_FALSE(has_line(lines, "WARN", INVALID_WARN));
    expect_defaults_kept();
    EXPECT_EQ(whitelist(), DEFAULT_WHITELIST);
}

// A null record is refused before any console output.
TEST_F(ConfigFile, NullRecordIsRefusedSilently)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(agent_load_cfg_file(nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// name labels the case in SCOPED_TRACE; check runs against the loaded record.
struct applied_case_t {
    const char* name;
    std::string ini;
    std::function<void(const agent_cfg_t&)> check;
};

std::string repeat(char c, std::size_t n)
{
    return std::string(n, c);
}

// A function-local static keeps the table built once, after the helpers it uses exist.
const std::vector<applied_case_t>& applied_cases()
{
    static const std::vector<applied_case_t> cases = {
        {"PortsAtTheirLimits", "[snmp]\nlisten_port=1\nes_port=65535\n",
         [](const agent_cfg_t& c) {
             EXPECT_EQ(c.listen_port, 1);
             EXPECT_EQ(c.es_port, 65535);
         }},
        {"PollIntervalAndVersions", "[snmp]\npoll_interval=10\nenable_v1=0\nenable_v2c=0\n",
         [](const agent_cfg_t& c) {
             EXPECT_EQ(c.poll_interval, 10u);
             EXPECT_EQ(c.enable_v1, 0);
             EXPECT_EQ(c.enable_v2c, 0);
             EXPECT_EQ(c.enable_v3, 1);
         }},
        {"PollIntervalLargest", "[snmp]\npoll_interval=2147483647\n",
         [](const agent_cfg_t& c) { EXPECT_EQ(c.poll_interval, 2147483647u); }},
        {"CommunitiesWithLengths",
         "[community]\nro_community = pub lic \nrw_community=" + repeat('w', 31) + "\n",
         [](const agent_cfg_t& c) {
             EXPECT_STREQ(c.ro_community, "pub lic");
             EXPECT_EQ(c.ro_community_len, 7);
             EXPECT_EQ(c.rw_community_len, 31);
         }},
        {"SemicolonBelongsToValue", "[system]\ncontact=ops ; night shift\nlocation=Rack 7\n",
         [](const agent_cfg_t& c) {
             EXPECT_STREQ(c.contact, "ops ; night shift");
             EXPECT_STREQ(c.location, "Rack 7");
         }},
        {"ProtocolKeywords", "[usm_user]\nauth_proto=SHA256\npriv_proto=AES256\n",
         [](const agent_cfg_t& c) {
             EXPECT_EQ(c.auth_proto, AUTH_PROTO_SHA256);
             EXPECT_EQ(c.priv_proto, PRIV_PROTO_AES256);
         }},
        {"ProtocolKeywordsOther", "[usm_user]\nauth_proto=SHA256FULL\npriv_proto=3DES\n",
         [](const agent_cfg_t& c) {
             EXPECT_EQ(c.auth_proto, AUTH_PROTO_SHA256FULL);
             EXPECT_EQ(c.priv_proto, PRIV_PROTO_3DES);
         }},
        {"ProtocolKeywordsSha512AesC", "[usm_user]\nauth_proto=SHA512\npriv_proto=AES256C\n",
         [](const agent_cfg_t& c) {
             EXPECT_EQ(c.auth_proto, AUTH_PROTO_SHA512);
             EXPECT_EQ(c.priv_proto, PRIV_PROTO_AES256C);
         }},
        {"ProtocolKeywordsSha224AesC", "[usm_user]\nauth_proto=SHA224\npriv_proto=AES192C\n",
         [](const agent_cfg_t& c) {
             EXPECT_EQ(c.auth_proto, AUTH_PROTO_SHA224);
             EXPECT_EQ(c.priv_proto, PRIV_PROTO_AES192C);
         }},
        {"ProtocolKeywordSha384", "[usm_user]\nauth_proto=SHA384\n",
         [](const agent_cfg_t& c) { EXPECT_EQ(c.auth_proto, AUTH_PROTO_SHA384); }},
        {"UserAndLongPassPhrases",
         "[usm_user]\nusername=" + repeat('u', 31) + "\nauth_pass=" + repeat('a', 63) +
             "\npriv_pass=12345678\n",
         [](const agent_cfg_t& c) {
             EXPECT_EQ(c.username_len, 31);
             EXPECT_EQ(std::string(c.auth_pass), repeat('a', 63));
             EXPECT_EQ(c.auth_pass_len, 63);
             EXPECT_STREQ(c.priv_pass, "12345678");
             EXPECT_EQ(c.priv_pass_len, 8);
         }},
        {"EngineId64DigitsLowerCase", "[snmp]\nengine_id=" + repeat('a', 62) + "0F\n",
         [](const agent_cfg_t& c) {
             ASSERT_EQ(c.engine_id_len, 32);
             EXPECT_EQ(c.engine_id[0], 0xAA);
             EXPECT_EQ(c.engine_id[31], 0x0F);
         }},
        {"EngineIdOfFiveBytes", "[snmp]\nengine_id=8000000001\n",
         [](const agent_cfg_t& c) {
             EXPECT_EQ(c.engine_id_len, 5);
             EXPECT_TRUE(agent_cfg_engine_id_from_file());
         }},
        {"IndentedHeaderWorks", " \t[community]\nro_community=abcd\n",
         [](const agent_cfg_t& c) { EXPECT_STREQ(c.ro_community, "abcd"); }},
        {"HeaderWithTrailingBlanksWorks", "[snmp] \t\nlisten_port=2000\n",
         [](const agent_cfg_t& c) { EXPECT_EQ(c.listen_port, 2000); }},
        {"CrLfCommentsAndBlankLines",
         "\r\n\r\n[community]\r\n\r\nro_community=crlf\r\n;ro_community=no\r\n  ; indented\r\n",
         [](const agent_cfg_t& c) { EXPECT_STREQ(c.ro_community, "crlf"); }},
        {"ByteOrderMarkSkipped", "\xEF\xBB\xBF[community]\nro_community=bom\n",
         [](const agent_cfg_t& c) { EXPECT_STREQ(c.ro_community, "bom"); }},
        {"EmptyValuesKeepDefaults",
         "[community]\nro_community=\n[snmp]\nengine_id=\nlisten_port=\n",
         [](const agent_cfg_t& c) {
             EXPECT_STREQ(c.ro_community, "tarsin");
             EXPECT_EQ(c.listen_port, 161);
             EXPECT_EQ(c.engine_id_len, 8);
             // An empty engine_id keeps the default and leaves the ID to the engine state file.
             EXPECT_FALSE(agent_cfg_engine_id_from_file()); // the engine state supplies it
         }},
        {"LineOf255Characters", "[system]\nlocation=" + repeat('l', 40) + repeat(' ', 206) + "\n",
         [](const agent_cfg_t& c) { EXPECT_EQ(std::string(c.location), repeat('l', 40)); }},
        {"FileOf4095Bytes", "[community]\nro_community=late\n;" + repeat('p', 4095 - 32) + "\n",
         [](const agent_cfg_t& c) { EXPECT_STREQ(c.ro_community, "late"); }},
        {"StandardProfileNameAndAuthTraps",
         "[mib]\nprofile=standard\n[system]\nname=edge-07\n[trap]\nauth_traps=1\n",
         [](const agent_cfg_t& c) {
             EXPECT_EQ(c.mib_profile, CFG_MIB_PROFILE_STANDARD);
             EXPECT_STREQ(c.sys_name, "edge-07");
             EXPECT_EQ(c.auth_traps, 1);
             EXPECT_EQ(c.trap_target_count, 0);
         }},
        {"TrapTargetsInKeyOrderWithDefaults",
         "[trap]\ntarget3=10.0.0.3\ntarget1 = 10.0.0.1:1162 , inform , ops,night\n"
         "target2=127.0.0.1:161,trap\n[snmp]\nlisten_port=1161\n",
         [](const agent_cfg_t& c) {
             ASSERT_EQ(c.trap_target_count, 3);
             const cfg_trap_target_t& t1 = c.trap_targets[0];
             EXPECT_EQ(std::vector<int>(t1.ip, t1.ip + 4), (std::vector<int>{10, 0, 0, 1}));
             EXPECT_EQ(t1.port, 1162);
             EXPECT_EQ(t1.inform, 1);
             EXPECT_STREQ(t1.community, "ops,night");
             EXPECT_EQ(t1.community_len, 9);
             EXPECT_EQ(c.trap_targets[1].port, 161); // not the agent's own port 1161
             EXPECT_EQ(c.trap_targets[1].inform, 0);
             EXPECT_EQ(c.trap_targets[2].port, CFG_TRAP_DEFAULT_PORT);
             EXPECT_EQ(c.trap_targets[2].community_len, 0);
         }},
    };
    return cases;
}

TEST_F(ConfigFile, ValidFilesAreApplied)
{
    // Each case overwrites the file and reloads; load refills cfg_ with 0xA5 first, so no case
    // sees values left by the previous one.
    for (const auto& tc : applied_cases()) {
        SCOPED_TRACE(tc.name);
        write_ini(tc.ini);
        const auto lines = load();
        EXPECT_TRUE(has_line(lines, "INFO", "配置文件 'vemosnmpd.ini' 已成功应用。"));
        tc.check(cfg_);
        EXPECT_EQ(whitelist(), DEFAULT_WHITELIST);
    }
}

struct refused_case_t {
    const char* name;
    std::string ini;
    // The final INVALID_ERROR line is not listed; the loop below checks and removes it.
    std::vector<std::string> errors; // every ERROR line, in order
};

const std::vector<refused_case_t>& refused_cases()
{
    static const std::vector<refused_case_t> cases = {
        {"PollTooShort",
         "[snmp]\nlisten_port=2000\npoll_interval=5\n",
         {"配置不合法: poll_interval=5 (必须大于等于 10ms)"}},
        {"PollNegative",
         "[snmp]\npoll_interval=-1\n[community]\nro_community=other\n",
         {"配置不合法: poll_interval=-1 (必须大于等于 10ms)"}},
        {"PortOutOfRange",
         "[snmp]\nlisten_port=70000\nes_port=0\n",
         {"配置不合法: listen_port='70000' (必须为1到65535之间的整数)",
          "配置不合法: es_port='0' (必须为1到65535之间的整数)"}},
        {"NumbersWithTextAroundThem",
         "[snmp]\nlisten_port=15530x\nes_port=+2000\npoll_interval=1e3\nenable_v1=yes\n"
         "enable_v3=1 1\n",
         {"配置不合法: listen_port='15530x' (必须为1到65535之间的整数)",
          "配置不合法: es_port='+2000' (必须为1到65535之间的整数)",
          "配置不合法: poll_interval='1e3' (必须为10到2147483647之间的整数)",
          "配置不合法: enable_v1='yes' (必须为0到1之间的整数)",
          "配置不合法: enable_v3='1 1' (必须为0到1之间的整数)"}},
        {"NegativeAndHugeNumbers",
         "[snmp]\nlisten_port=-1\npoll_interval=2147483648\nenable_v2c=" + repeat('9', 30) + "\n",
         {"配置不合法: listen_port='-1' (必须为1到65535之间的整数)",
          "配置不合法: poll_interval='2147483648' (必须为10到2147483647之间的整数)",
          "配置不合法: enable_v2c='" + repeat('9', 30) + "' (必须为0到1之间的整数)"}},
        {"UnknownSectionAndKeysNameTheirLines",
         "[comunity]\nro_comunity=x\n[community]\nro_comunity=y\nRO_COMMUNITY=z\n"
         "[snmp]\nro_community=w\n",
         {"配置不合法: 第1行 未知的节 'comunity'", "配置不合法: 第2行 未知的键 'ro_comunity'",
          "配置不合法: 第4行 未知的键 'ro_comunity'", "配置不合法: 第5行 未知的键 'RO_COMMUNITY'",
          "配置不合法: 第7行 未知的键 'ro_community'"}},
        {"KeyBeforeAnySectionAndLineWithoutEquals",
         "listen_port=2000\n[community]\nro_community tarsin2\n",
         {"配置不合法: 第1行 未知的键 'listen_port'",
          "配置不合法: 第3行 既不是节也不是键值 'ro_community tarsin2'"}},
        {"OverlongHeaderSelectsNoSection",
         "[community" + repeat('x', 30) + "]\nro_community=leak\n",
         {"配置不合法: 第1行 未知的节 'community" + repeat('x', 30) + "'",
          "配置不合法: 第2行 未知的键 'ro_community'"}},
        {"ControlBytesInANameAreEscaped",
         "[sys\x1b[2Jtem]\n",
         {"配置不合法: 第1行 未知的节 'sys\\x1B[2Jtem'"}},
        {"LineOver255Characters",
         "[system]\nlocation=" + repeat('l', 247) + "\n",
         {"配置不合法: 第2行 超过255个字符 'location=" + repeat('l', 23) + "'"}},
        {"FileOver4095Bytes",
         "[community]\nro_community=late\n;" + repeat('p', 4095 - 31) + "\n",
         {"配置不合法: 文件超过4095字节"}},
        {"NulByte",
         std::string("[community]\nro_community=a\0b\n", 29),
         {"配置不合法: 文件含有NUL字节，不是文本文件"}},
        {"SameCommunityReadOnlyAndReadWrite",
         "[community]\nrw_community=tarsin\n",
         {"配置不合法: ro_community 与 rw_community 相同 (读写共同体将无法写入)"}},
        {"UnknownProtocolKeywords",
         "[usm_user]\nauth_proto=sha\npriv_proto=AES128\n",
         {"配置不合法: auth_proto='sha' (未知的协议关键字)",
          "配置不合法: priv_proto='AES128' (未知的协议关键字)"}},
        {"LongCommunityMasked",
         "[community]\nrw_community=secr" + repeat('s', 28) + "\n",
         {"配置不合法: rw_community='sec***' (不能为空且长度不超过31)"}},
        {"LongUsername",
         "[usm_user]\nusername=" + repeat('u', 32) + "\n",
         {"配置不合法: username='" + repeat('u', 32) + "' (不能为空且长度不超过31)"}},
        {"ShortPassPhrases",
         "[usm_user]\nauth_pass=1234567\npriv_pass=1\n",
         {"配置不合法: auth_pass (长度不能少于8位)", "配置不合法: priv_pass (长度不能少于8位)"}},
        {"PassPhraseOver63",
         "[usm_user]\npriv_pass=" + repeat('p', 64) + "\n",
         {"配置不合法: priv_pass (长度不能超过63位)"}},
        {"OneBadAddress",
         "[whitelist]\nallow_ip=10.0.0.1, 999.1.1.1,10.0.0.300\n",
         {"配置不合法: allow_ip 中的 IP='999.1.1.1' (格式错误)"}},
        {"AddressWithPrefixLength",
         "[whitelist]\nallow_ip=10.0.0.0/8\n",
         {"配置不合法: allow_ip 中的 IP='10.0.0.0/8' (格式错误)"}},
        {"TwoAddressesInOneField",
         "[whitelist]\nallow_ip=10.0.0.1 10.0.0.2,10.0.0.3\n",
         {"配置不合法: allow_ip 中的 IP='10.0.0.1 10.0.0.2' (格式错误)"}},
        {"MoreThanEightAddresses",
         "[whitelist]\nallow_ip=10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5,10.0.0.6,10.0.0.7,"
         "10.0.0.8,10.0.0.9\n",
         {"配置不合法: allow_ip 有9个地址 (最多8个)"}},
        {"BlankAddress",
         "[whitelist]\nallow_ip=10.0.0.1,  ,10.0.0.2\n",
         {"配置不合法: allow_ip 中的 IP='' (格式错误)"}},
        {"EngineId66Digits",
         "[snmp]\nengine_id=" + repeat('0', 66) + "\n",
         {"engine_id过长：最大支持32字节，当前为33字节",
          "配置不合法: engine_id='" + repeat('0', 66) + "' (无效的十六进制格式或长度超出限制)"}},
        {"EngineIdOddAndNotHex",
         "[snmp]\nengine_id=80001F880000000\n",
         {"engine_id格式错误：十六进制字符串长度必须为偶数",
          "配置不合法: engine_id='80001F880000000' (无效的十六进制格式或长度超出限制)"}},
        {"EngineIdShorterThanFiveBytes",
         "[snmp]\nengine_id=80001F88\n",
         {"配置不合法: engine_id='80001F88' (至少5字节)"}},
        {"EngineIdNotHex",
         "[snmp]\nengine_id=80001F88000000ZZ\n",
         {"配置不合法: engine_id='80001F88000000ZZ' (无效的十六进制格式或长度超出限制)"}},
        {"LongSystemTexts",
         "[system]\ncontact=" + repeat('c', 64) + "\nlocation=" + repeat('l', 64) + "\n",
         {"配置不合法: contact长度超过63字符", "配置不合法: location长度超过63字符"}},
        {"LogLevelOutOfRange",
         "[log]\nlevel=5\n",
         {"配置不合法: level='5' (必须为0到4之间的整数)"}},
        {"LogLevelWord",
         "[log]\nlevel=info\n",
         {"配置不合法: level='info' (必须为0到4之间的整数)"}},
        {"EveryItemReportedInOneRun",
         "[snmp]\npoll_interval=1\nengine_id=12\n[communty]\n[usm_user]\nauth_pass=abc\n",
         {"配置不合法: 第4行 未知的节 'communty'",
          "配置不合法: poll_interval=1 (必须大于等于 10ms)",
          "配置不合法: auth_pass (长度不能少于8位)", "配置不合法: engine_id='12' (至少5字节)"}},
        {"UnknownProfile",
         "[mib]\nprofile=Standard\n",
         {"配置不合法: profile='Standard' (只能为default或standard)"}},
        {"NameTooLong",
         "[system]\nname=" + repeat('n', 64) + "\n",
         {"配置不合法: name长度超过63字符"}},
        {"AuthTrapsNotAFlag",
         "[trap]\nauth_traps=2\n",
         {"配置不合法: auth_traps='2' (必须为0到1之间的整数)"}},
        {"BadTargets",
         "[trap]\ntarget1=10.0.0.256\ntarget2=10.0.0.2:0\ntarget3=10.0.0.3,notify\n"
         "target4=10.0.0.4,trap," +
             repeat('c', 32) + "\ntarget5=10.0.0.5\n",
         {"配置不合法: 第6行 未知的键 'target5'",
          "配置不合法: target='10.0.0.256' (格式应为 地址[:端口][,trap|inform[,共同体]])",
          "配置不合法: target='10.0.0.2:0' (格式应为 地址[:端口][,trap|inform[,共同体]])",
          "配置不合法: target='10.0.0.3,notify' (格式应为 地址[:端口][,trap|inform[,共同体]])",
          "配置不合法: target='10.0.0.4,trap' (格式应为 地址[:端口][,trap|inform[,共同体]])"}},
        {"TargetIsTheAgentItself",
         "[snmp]\nlisten_port=1161\n[trap]\ntarget1=127.0.0.1:1161\n",
         {"配置不合法: target='127.0.0.1:1161' (不能是代理自身的监听端点)"}},
    };
    return cases;
}

TEST_F(ConfigFile, InvalidFilesFailTheLoadNamingEveryItem)
{
    for (const auto& tc : refused_cases()) {
        SCOPED_TRACE(tc.name);
        write_ini(tc.ini);
        // A refused load returns 0 and must change nothing: no summary, record equal to defaults,
        // default whitelist, log level untouched even for [log] cases.
        const auto lines = load(0);
        std::vector<std::string> errors;
        for (const auto& l : lines) {
            if (l.level == "ERROR") {
                errors.push_back(l.text);
            }
        }
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), INVALID_ERROR);
        errors.pop_back();
        EXPECT_EQ(errors, tc.errors);
        EXPECT_FALSE(has_line(lines, "WARN", INVALID_WARN));
        EXPECT_FALSE(has_line(lines, "INFO", "配置文件 'vemosnmpd.ini' 已成功应用。"));
        EXPECT_EQ(summary_of(lines), std::vector<std::string>{});
        expect_defaults_kept();
        EXPECT_EQ(whitelist(), DEFAULT_WHITELIST);
        EXPECT_EQ(g_log_config.level, LOG_LEVEL_INFO);
    }
}

TEST_F(ConfigFile, EmptyValueKeepsTheDefaultAndSaysSo)
{
    write_ini("[community]\n\nro_community=\n");
    const auto lines = load();
    EXPECT_TRUE(has_line(lines, "WARN", "配置警告: 第3行 ro_community 的值为空，保留默认值"));
    expect_defaults_kept();
}

// The loader's read error carries the errno text, and the load ends with the "cannot read" line
// instead of INVALID_ERROR.
TEST_F(ConfigFile, UnreadableFileFailsTheLoadNamingTheCause)
{
    // Root reads any file whatever its mode: a directory in its place cannot be read by anyone.
    ASSERT_EQ(mkdir("vemosnmpd.ini", 0700), 0);
    const auto lines = load(0);
    rmdir("vemosnmpd.ini");
    EXPECT_TRUE(has_line(lines, "ERROR",
                         "agent_load_cfg_file：无法读取配置文件 'vemosnmpd.ini'：Is a directory"));
    EXPECT_TRUE(has_line(lines, "ERROR", "配置文件 'vemosnmpd.ini' 无法读取，不使用默认配置。"));
    EXPECT_FALSE(has_line(lines, "ERROR", INVALID_ERROR));
    EXPECT_EQ(summary_of(lines), std::vector<std::string>{});
}

// A reload applies communities and whitelist at once, keeps ports and engine ID with a restart
// warning, and never touches the running boots and time.
TEST_F(ConfigFile, ReloadTakesWhatCanChangeAndKeepsTheRest)
{
    write_ini("[community]\nro_community=first1\n[whitelist]\nallow_ip=10.0.0.1\n");
    load();
    cfg_.engine_boots = 77;
    cfg_.engine_time = 1234;
    const agent_cfg_t before = cfg_;

    write_ini("[community]\nro_community=second2\n[snmp]\nlisten_port=2000\n"
              "engine_id=8000303905AABBCCDDEEFF0011\n[whitelist]\nallow_ip=10.0.0.2\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(agent_reload_cfg_file(&cfg_), 1);
    auto lines = split_log(::testing::internal::GetCapturedStdout());
    EXPECT_STREQ(cfg_.ro_community, "second2");
    EXPECT_EQ(whitelist(), std::vector<std::string>{"10.0.0.2"});
    EXPECT_EQ(cfg_.listen_port, before.listen_port);
    EXPECT_EQ(std::memcmp(cfg_.engine_id, before.engine_id, sizeof before.engine_id), 0);
    EXPECT_EQ(cfg_.engine_boots, 77u);
    EXPECT_EQ(cfg_.engine_time, 1234u);
    EXPECT_TRUE(
        has_line(lines, "WARN", "agent_reload_cfg_file：端口变更（2000/1610）需要重启才能生效"));
    EXPECT_TRUE(has_line(lines, "WARN", "agent_reload_cfg_file：engine_id 变更需要重启才能生效"));

    // An invalid file, or none, changes nothing at all.
    const agent_cfg_t applied = cfg_;
    // Both an invalid file and a missing one return 0, leave the record and whitelist byte for
    // byte as applied, and end with an ERROR line.
    for (const bool present : {true, false}) {
        if (present) {
            write_ini("[community]\nro_community=third3\n[whitelist]\nallow_ip=10.0.0.0/8\n");
        } else {
            std::remove("vemosnmpd.ini");
        }
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(agent_reload_cfg_file(&cfg_), 0);
        lines = split_log(::testing::internal::GetCapturedStdout());
        EXPECT_EQ(std::memcmp(&cfg_, &applied, sizeof applied), 0);
        EXPECT_EQ(whitelist(), std::vector<std::string>{"10.0.0.2"});
        EXPECT_EQ(lines.back().level, "ERROR");
    }
}

TEST_F(ConfigFile, AllowIpReplacesWhitelist)
{
    std::string list;
    for (int i = 1; i <= 8; ++i) {
        list += (i > 1 ? ", " : "") + std::string("10.0.0.") + std::to_string(i);
    }
    // A leading empty field before the first address is accepted, unlike a blank field between two
    // addresses in BlankAddress; eight addresses is the maximum.
    write_ini("[whitelist]\nallow_ip=," + list + "\n");
    const auto lines = load();
    EXPECT_TRUE(has_line(lines, "INFO", "解析到白名单配置: allow_ip=," + list));
    EXPECT_TRUE(has_line(lines, "INFO", "白名单添加成功: 10.0.0.8"));
    EXPECT_TRUE(has_line(lines, "INFO", "自定义白名单应用完成，共8个有效IP"));
    const std::vector<std::string> expected = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                                               "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"};
    EXPECT_EQ(whitelist(), expected);
    const auto summary = summary_of(lines);
    // Summary entries are numbered from 1.
    EXPECT_NE(std::find(summary.begin(), summary.end(), "  白名单IP[8]    : 10.0.0.8"),
              summary.end());
}

// Masking shows three leading characters and "***", or only "***" for a shorter secret such as
// "ab"; the patterns "=ab" and ": ab" catch the value echoed from the file or the summary.
TEST_F(ConfigFile, AppliedSecretsNeverReachTheConsole)
{
    write_ini("[community]\nro_community=ab\nrw_community=Wr1teSecret\n[usm_user]\n"
              "auth_pass=AuthPhrase99\npriv_pass=PrivPhrase77\n");
    const auto lines = load();
    EXPECT_STREQ(cfg_.ro_community, "ab");
    EXPECT_STREQ(cfg_.rw_community, "Wr1teSecret");
    EXPECT_TRUE(has_line(lines, "INFO", "  只读共同体(ro)  : ***（长度：2）"));
    EXPECT_TRUE(has_line(lines, "INFO", "  读写共同体(rw)  : Wr1***（长度：11）"));
    EXPECT_TRUE(has_line(lines, "INFO", "  认证密码        : Aut***"));
    EXPECT_TRUE(has_line(lines, "INFO", "  加密密码        : Pri***"));
    for (const char* secret : {"=ab", ": ab", "Wr1teSecret", "AuthPhrase99", "PrivPhrase77"}) {
        EXPECT_EQ(raw_.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ConfigFile, LogLevelIsAppliedWithTheFile)
{
    write_ini("[log]\nlevel=3\n");
    const auto lines = load();
    // Level 3 maps to LOG_LEVEL_ERROR and takes effect during the load itself.
    EXPECT_EQ(g_log_config.level, LOG_LEVEL_ERROR);
    // The summary comes after the change, so an ERROR level hides it.
    EXPECT_EQ(summary_of(lines), std::vector<std::string>{});

    g_log_config.level = LOG_LEVEL_INFO;
    // Blanks around the number are trimmed; 0 maps to LOG_LEVEL_DEBUG.
    write_ini("[log]\nlevel= 0 \n");
    load();
    EXPECT_EQ(g_log_config.level, LOG_LEVEL_DEBUG);
}

// Output is upper-case hex; 128 bytes is the longest input, and 0 or 129 bytes give "invalid".
TEST(ConfigText, BytesToHex)
{
    const std::uint8_t id[] = {0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
    EXPECT_STREQ(bytes_to_hex(id, 8), "80001F8800000001");
    std::uint8_t big[129];
    std::memset(big, 0xAB, sizeof big);
    big[127] = 0x0C;
    std::string expected;
    for (int i = 0; i < 127; ++i) {
        expected += "AB";
    }
    EXPECT_EQ(bytes_to_hex(big, 128), expected + "0C");
    EXPECT_STREQ(bytes_to_hex(id, 0), "invalid");
    EXPECT_STREQ(bytes_to_hex(big, 129), "invalid");
}

// Upper and lower case decode alike; every failure returns 0 and leaves the output untouched, and
// only too-long and odd-length input print an ERROR line.
TEST(ConfigText, HexToBytes)
{
    std::uint8_t out[32];
    EXPECT_EQ(hex_str_to_bytes(std::string(64, 'f').c_str(), out), 32);
    EXPECT_EQ(out[31], 0xFF);

    std::uint8_t upper[32];
    std::uint8_t lower[32];
    ASSERT_EQ(hex_str_to_bytes("DEADbeef0A", upper), 5);
    ASSERT_EQ(hex_str_to_bytes("deadBEEF0a", lower), 5);
    EXPECT_EQ(std::memcmp(upper, lower, 5), 0);
    EXPECT_EQ(upper[0], 0xDE);
    EXPECT_EQ(upper[4], 0x0A);

    const auto old = g_log_config.level;
    // At ERROR level only the failure lines themselves can reach the capture.
    g_log_config.level = LOG_LEVEL_ERROR;
    struct {
        std::string text;
        std::string message; // empty: no line at all
    } const failures[] = {
        {std::string(66, '0'), "engine_id过长：最大支持32字节，当前为33字节"},
        {std::string(15, '0'), "engine_id格式错误：十六进制字符串长度必须为偶数"},
        {"00112233445566ZZ", ""},
        {"", ""},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.text);
        std::memset(out, 0x5A, sizeof out);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(hex_str_to_bytes(f.text.c_str(), out), 0);
        const auto lines = split_log(::testing::internal::GetCapturedStdout());
        if (f.message.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, f.message);
        }
        EXPECT_EQ(out[0], 0x5A); // nothing written on failure
    }
    g_log_config.level = old;
}

// Space, tab, CR, LF, VT and FF are trimmed; bytes at or above 0x80 are kept, so UTF-8 text keeps
// its edges.
TEST(ConfigText, TrimStr)
{
    struct {
        const char* in;
        const char* out;
    } const cases[] = {
        {" \t \t ", ""},
        {"", ""},
        {"\t a b \r\n\v\f", "a b"},
        {"中文 ", "中文"},
        {" 位置", "位置"},
        {"\xA0x\xA0", "\xA0x\xA0"}, // high bytes are never white space
    };
    for (const auto& c : cases) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        trim_str(buf);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    }
}

TEST(ConfigText, IpStrToBytes)
{
    std::uint8_t ip[4] = {};
    ASSERT_EQ(cfg::ip_str_to_bytes("192.168.3.54", ip), 1);
    EXPECT_EQ(ip[0], 0xC0);
    EXPECT_EQ(ip[1], 0xA8);
    EXPECT_EQ(ip[2], 0x03);
    EXPECT_EQ(ip[3], 0x36);
    // Leading blanks, a '+' and a trailing "/24" are tolerated by this parser.
    ASSERT_EQ(cfg::ip_str_to_bytes(" 10. +2.3.4/24", ip), 1);
    EXPECT_EQ(ip[1], 2);
    EXPECT_EQ(ip[3], 4);

    ::testing::internal::CaptureStdout();
    // Octets over 255, signs, three parts, inner blanks and values past 32 bits are refused, and a
    // refusal prints nothing.
    for (const char* bad :
         {"1.2.3.256", "-1.2.3.4", "1.2.3", "1 .2.3.4", "a.b.c.d", "", "4294967297.1.1.1"}) {
        EXPECT_EQ(cfg::ip_str_to_bytes(bad, ip), 0) << bad;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace

namespace
{

// Finds the repository root by cutting __FILE__ at "tests/config/", so the test depends on its
// source location.
std::string example_path()
{
    const std::string self = __FILE__;
    return self.substr(0, self.rfind("tests/config/")) + "vemosnmpd.ini.example";
}

TEST_F(ConfigFile, ExampleFileIsAcceptedAndDocumentsEveryKey)
{
    std::ifstream in(example_path(), std::ios::binary);
    ASSERT_TRUE(in) << example_path();
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Longer than 4095 bytes the loader would refuse the file, as in FileOver4095Bytes.
    ASSERT_LE(text.size(), 4095u) << "the agent would not read the end of the example";
    write_ini(text);

    const auto lines = load();
    for (const auto& l : lines) {
        EXPECT_NE(l.level, "ERROR") << l.text;
        EXPECT_NE(l.level, "WARN") << l.text;
    }
    // The example's values equal the defaults, and its [log] entry sets the level from SetUp's
    // INFO back to WARN.
    expect_defaults_kept();
    EXPECT_EQ(whitelist(), DEFAULT_WHITELIST);
    EXPECT_EQ(g_log_config.level, LOG_LEVEL_WARN);

    const char* keys[] = {"[community]",  "ro_community=", "rw_community=",  "[snmp]",
                          "listen_port=", "es_port=",      "poll_interval=", "enable_v1=",
                          "enable_v2c=",  "enable_v3=",    "engine_id=",     "[usm_user]",
                          "username=",    "auth_proto=",   "auth_pass=",     "priv_proto=",
                          "priv_pass=",   "[whitelist]",   "allow_ip=",      "[system]",
                          "contact=",     "location=",     "[log]",          "level=",
                          "[mib]",        "profile=",      "[trap]",         "auth_traps="};
    // Each key must start a line; engine_id appears only after ';', and
    // agent_cfg_engine_id_from_file stays false.
    for (const char* key : keys) {
        // engine_id is documented commented out: each device generates its own.
        const std::string line =
            std::string(std::strcmp(key, "engine_id=") == 0 ? "\n;" : "\n") + key;
        EXPECT_NE(text.find(line), std::string::npos) << key;
    }
    EXPECT_FALSE(agent_cfg_engine_id_from_file());
}

} // namespace
