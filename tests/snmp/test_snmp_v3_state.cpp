/*
 * Exercises snmp_v3_state_start and snmp_v3_state_save against a boots file kept in a private
 * temporary directory. The StateFile fixture creates the directory, loads the default agent
 * settings with their console output dropped, and runs each start with standard output captured
 * into out_. Tests can therefore check the engine_boots and engine ID left in cfg_, the lines
 * printed, and the file's bytes and mode. Each test first arranges the file or its surroundings: a
 * plain count, key/value text, a planted link, a blocking directory or a held lock. Counts that
 * cannot be read, stored or advanced end at LATCHED, and start still returns 1.
 */
#include "snmp/snmp_v3_state.h"

#include "config/snmp_agent_cfg.h"
#include "platform/agent_log.h"
#include "platform/platform_file.h"
#include "snmp/snmp_usm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// The value engine_boots must hold whenever the count cannot be read, stored or advanced;
// latched_is_said looks for it printed as 2147483647.
constexpr std::uint32_t LATCHED = SNMP_USM_MAX_BOOTS;

// Each test in a directory of its own: tests of this binary may run at the same time.
class StateFile : public testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so after the call tmpl names the
        // directory it really created.
        std::string tmpl = testing::TempDir() + "vemo_state_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/vemosnmpd.boots";
        // Every test starts from the agent defaults; tests that start twice reload cfg_ in between
        // so the second start also begins from defaults.
        cfg_ = defaults();
    }
    void TearDown() override
    {
        // Removes the whole directory, together with any .tmp, .lock or link entries a test left
        // next to the boots file.
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    static agent_cfg_t defaults()
    {
        agent_cfg_t cfg{};
        // Loading defaults prints to standard output; capturing and discarding that output keeps
        // it out of out_ and the test log.
        testing::internal::CaptureStdout();
        agent_cfg_load_defaults(&cfg);
        testing::internal::GetCapturedStdout();
        return cfg;
    }

    void write(const std::string& name, const std::string& text)
    {
        std::ofstream f(dir_ + "/" + name, std::ios::binary);
        f << text;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream f(dir_ + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    // Runs a start with the console captured into out_.
    std::uint8_t start(bool keep_cfg_engine_id = false)
    {
        // The log runs at warning level only for the call, and the earlier level is restored
        // whatever the call printed.
        const std::uint32_t old_level = g_log_config.level;
        g_log_config.level = LOG_LEVEL_WARN;
        testing::internal::CaptureStdout();
        // keep_cfg_engine_id true asks start to leave the engine ID already in cfg_ as it is.
        const std::uint8_t rc = snmp_v3_state_start(path_.c_str(), &cfg_, keep_cfg_engine_id);
        out_ = testing::internal::GetCapturedStdout();
        g_log_config.level = old_level;
        return rc;
    }

    std::string engine_id_hex() const
    {
        // The same hex spelling the file stores after engine_id=, so file contents can be compared
        // as whole strings.
        return bytes_to_hex(cfg_.engine_id, cfg_.engine_id_len);
    }

    bool latched_is_said() const
    {
        // Both parts must be present: the error carrying the latched count, and a message that
        // names path_.
        return out_.find("[ERROR] snmp_v3_state_start：引擎启动次数为 2147483647") !=
                   std::string::npos &&
               out_.find("删除 " + path_) != std::string::npos;
    }

    std::string dir_;
    std::string path_;
    agent_cfg_t cfg_{};
    std::string out_;
};

TEST_F(StateFile, FirstStartGeneratesAnEngineIdThatLastsAndBootsCountUp)
{
    // With no file present, the count becomes 1 and an ID is generated.
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(cfg_.engine_boots, 1u);
    ASSERT_EQ(cfg_.engine_id_len, SNMP_V3_GENERATED_ENGINE_ID_LEN);
    const std::string id = engine_id_hex();
    // RFC 3411: enterprise 12345 with the top bit set, format 5, then 8 octets.
    EXPECT_EQ(id.substr(0, 10), "8000303905");
    // The 16 hex digits after the 10-digit prefix are the generated octets, and they must not all
    // be zero.
    EXPECT_NE(id.substr(10), "0000000000000000");
    // Layout of the file: a boots=N line, then an engine_id=HEX line, each ending in a newline.
    EXPECT_EQ(read("vemosnmpd.boots"), "boots=1\nengine_id=" + id + "\n");
    EXPECT_NE(out_.find("生成新的 Engine ID " + id), std::string::npos) << out_;
    struct stat st {
    };
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Only the owner may read or write the file; the group and other bits must all be clear.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Reloading defaults drops the generated ID from cfg_, so a matching ID after the next start
    // can only have come from the file.
    cfg_ = defaults();
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(cfg_.engine_boots, 2u);
    EXPECT_EQ(engine_id_hex(), id);
    // A normal second start prints no error line at all.
    EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;

    // Another directory, another device: another engine.
    path_ = dir_ + "/other.boots";
    cfg_ = defaults();
    ASSERT_EQ(start(), 1);
    EXPECT_NE(engine_id_hex(), id);
}

TEST_F(StateFile, ConfiguredEngineIdIsKeptAndTheStoredOneSurvives)
{
    write("vemosnmpd.boots", "boots=9\nengine_id=8000303905AABBCCDDEEFF0011\n");
    // Taken before start: the default ID in cfg_. With keep_cfg_engine_id it survives, while the
    // file still keeps its own stored ID and only the count moves from 9 to 10.
    const std::string configured = engine_id_hex();
    ASSERT_EQ(start(true), 1);
    EXPECT_EQ(engine_id_hex(), configured);
    EXPECT_EQ(cfg_.engine_boots, 10u);
    EXPECT_EQ(read("vemosnmpd.boots"), "boots=10\nengine_id=8000303905AABBCCDDEEFF0011\n");
}

TEST_F(StateFile, AFileOfOnlyABootsNumberIsStillRead)
{
    // A bare number is read as the count: 41 is read and 42 is stored, and the file is rewritten
    // in key/value form with the ID generated now.
    write("vemosnmpd.boots", "41\n");
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(cfg_.engine_boots, 42u);
    EXPECT_EQ(read("vemosnmpd.boots"), "boots=42\nengine_id=" + engine_id_hex() + "\n");
}

TEST_F(StateFile, BootsThatCannotBeDeterminedStopAuthenticatedV3)
{
    // Each text is refused for its own reason: no number, empty, negative, zero, one above
    // LATCHED, above 32 bits, trailing letters, a non-numeric value, an unknown key, an empty
    // value, no boots key, and an engine ID of two octets.
    const std::vector<std::string> unusable = {
        "garbage",
        "",
        "-1\n",
        "0\n",
        "2147483648\n",
        "4294967297",
        "12abc\n",
        "boots=abc\n",
        "boots=5\nx=1\n",
        "boots=\n",
        "engine_id=8000303905AABBCCDDEEFF0011\n",
        "boots=5\nengine_id=8000\n",
    };
    for (const auto& text : unusable) {
        SCOPED_TRACE("file: '" + text + "'");
        write("vemosnmpd.boots", text);
        cfg_ = defaults();
        // An unreadable count does not fail the start; it latches engine_boots instead.
        ASSERT_EQ(start(), 1);
        EXPECT_EQ(cfg_.engine_boots, LATCHED);
        EXPECT_TRUE(latched_is_said()) << out_;
        EXPECT_NE(out_.find("[ERROR] snmp_v3_state_start：引擎状态文件 " + path_),
                  std::string::npos);
        EXPECT_EQ(read("vemosnmpd.boots"), text) << "the evidence is left for the operator";
        // A latched count is not saved: save returns 0 and the file stays as it was.
        EXPECT_EQ(snmp_v3_state_save(&cfg_), 0);
    }
}

TEST_F(StateFile, BootsThatCannotBeStoredAreNotUsed)
{
    write("vemosnmpd.boots", "boots=5\n");
    // Root writes anywhere: a directory where the temporary file goes stops the write.
    ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
    // Boots 6 could not be written, so it is not used and the count latches; the file keeps
    // boots=5.
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(cfg_.engine_boots, LATCHED);
    EXPECT_NE(out_.find("[ERROR] snmp_v3_state_start：无法写入引擎状态文件 " + path_),
              std::string::npos)
        << out_;
    EXPECT_TRUE(latched_is_said()) << out_;
    EXPECT_EQ(read("vemosnmpd.boots"), "boots=5\n");
}

TEST_F(StateFile, TheMaximumLatchesAndIsSaid)
{
    // One below LATCHED: adding one reaches the maximum, which latches and is reported.
    write("vemosnmpd.boots", "boots=2147483646\nengine_id=8000303905AABBCCDDEEFF0011\n");
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(cfg_.engine_boots, LATCHED);
    EXPECT_TRUE(latched_is_said()) << out_;
    // A start from the latched file stays at LATCHED rather than wrapping, and the file keeps
    // 2147483647 with its ID.
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(cfg_.engine_boots, LATCHED);
    EXPECT_EQ(read("vemosnmpd.boots"), "boots=2147483647\nengine_id=8000303905AABBCCDDEEFF0011\n");
}

TEST_F(StateFile, APlantedLinkIsNeverFollowed)
{
    write("victim", "precious\n");
    // path_.tmp becomes a symbolic link to victim before start. Writing the state must leave
    // victim's bytes unchanged and still produce a boots file with a count of 1.
    ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (path_ + ".tmp").c_str()), 0);
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(cfg_.engine_boots, 1u);
    EXPECT_EQ(read("victim"), "precious\n");
    EXPECT_EQ(read("vemosnmpd.boots").substr(0, 8), "boots=1\n");
}

TEST_F(StateFile, TheFileIsLockedWhileTheAgentRuns)
{
    const std::string lock = path_ + ".lock";
    write("vemosnmpd.boots", "boots=5\n");
    int other = -1;
    // Holding the lock as another agent would makes start return 0 and leaves the file at boots=5.
    ASSERT_EQ(platform_file_lock(lock.c_str(), &other), 0); // another agent runs here
    EXPECT_EQ(start(), 0);
    EXPECT_NE(
        out_.find("[ERROR] snmp_v3_state_start：引擎状态文件 " + path_ + " 正被另一个代理使用"),
        std::string::npos)
        << out_;
    EXPECT_EQ(read("vemosnmpd.boots"), "boots=5\n");
    platform_file_unlock(other);

    // Once the lock is free, start succeeds and takes the lock itself, so a further lock attempt
    // gets EWOULDBLOCK.
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(cfg_.engine_boots, 6u);
    EXPECT_EQ(platform_file_lock(lock.c_str(), &other), EWOULDBLOCK);
    // The same process starting again (an embedder's restart) gives up its own lock first.
    ASSERT_EQ(start(), 1);
    // 7 shows that the restart read the 6 written by the previous start.
    EXPECT_EQ(cfg_.engine_boots, 7u);
}

TEST_F(StateFile, SaveStoresTheRunningBootsAndKeepsTheEngineId)
{
    ASSERT_EQ(start(), 1);
    const std::string id = engine_id_hex();
    // save stores engine_boots exactly as it now stands, not the stored count plus one, and
    // rewrites the same ID.
    cfg_.engine_boots = 7; // the engine clock wrapped during the run
    ASSERT_EQ(snmp_v3_state_save(&cfg_), 1);
    EXPECT_EQ(read("vemosnmpd.boots"), "boots=7\nengine_id=" + id + "\n");
}

} // namespace
