/*
 * Tests the agent logging layer by reading the standard output it writes. It covers level
 * filtering and tags, the tick stamp, the console target bit, message length limits, level changes
 * and init, hex dumps, the flash-store stubs, secret masking, escaping of peer bytes and per-cause
 * rate limiting. The fixture saves the global g_log_config, resets it to a default record under
 * which only WARN and above print, and restores it after each test. lines_of turns what a lambda
 * printed into lines without their tick stamps. The LogLimit test does its own save and restore,
 * and moves the platform tick to open a fresh window.
 */
#include "platform/agent_log.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class Log : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Tests write g_log_config directly, so the record left by earlier code is kept here for
        // TearDown to put back.
        saved_ = g_log_config;
        // A default-constructed record starts at level WARN, as the first test checks.
        g_log_config = log_config_t{};
    }
    void TearDown() override
    {
        g_log_config = saved_;
    }

    // Captured stdout split into lines, each with its "[tick] " stamp removed.
    template <typename F> static std::vector<std::string> lines_of(F&& body)
    {
        // Capture has to start before body runs, and GetCapturedStdout ends it, returning
        // everything written in between.
        testing::internal::CaptureStdout();
        body();
        const std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < out.size()) {
            // Each logged line ends in a newline, so nl marks the end of the current line and
            // start moves just past it.
            const std::size_t nl = out.find('\n', start);
            std::string line = out.substr(start, nl - start);
            // A leading '[' is the tick stamp: everything up to and including the first "] " is
            // dropped, so "[57] [WARN] x" becomes "[WARN] x". An empty line, such as the one left
            // by a trailing newline, is kept as it is.
            if (!line.empty() && line[0] == '[') {
                line = line.substr(line.find("] ") + 2);
            }
            lines.push_back(line);
            start = nl + 1;
        }
        return lines;
    }

    log_config_t saved_{};
};

TEST_F(Log, InitialLevelIsWarnAndLinesAreTaggedByLevel)
{
    const auto lines = lines_of([] {
        agent_log(LOG_LEVEL_DEBUG, "debug %d", 1);
        agent_log(LOG_LEVEL_INFO, "info");
        agent_log(LOG_LEVEL_WARN, "warn %s", "x");
        agent_log(LOG_LEVEL_ERROR, "error");
        agent_log(LOG_LEVEL_FATAL, "fatal");
        agent_log(LOG_LEVEL_WARN, nullptr);
    });
    // DEBUG and INFO are below the starting level WARN, and the WARN call with a null format
    // prints nothing, which leaves three lines.
    EXPECT_EQ(lines, (std::vector<std::string>{"[WARN] warn x", "[ERROR] error", "[FATAL] fatal"}));
}

// A suppressed line must stay free on the hot paths: its arguments are never evaluated, and
// the function itself (callable in parentheses) still filters on its own.
TEST_F(Log, SuppressedLineEvaluatesNoArgument)
{
    int evaluated = 0;
    const auto arg = [&evaluated] { return ++evaluated; };
    const auto lines = lines_of([&] {
        // Below the level, the argument expression is skipped, so evaluated stays 0 here. The
        // ERROR call evaluates it once, which is where "error 1" comes from.
        agent_log(LOG_LEVEL_DEBUG, "debug %d", arg());
        EXPECT_FALSE(agent_log_enabled(LOG_LEVEL_INFO));
        EXPECT_TRUE(agent_log_enabled(LOG_LEVEL_WARN));
        agent_log(LOG_LEVEL_ERROR, "error %d", arg());
        (agent_log)(LOG_LEVEL_DEBUG, "direct %d", 7);
        (agent_log)(LOG_LEVEL_WARN, "direct %d", 8);
    });
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"[ERROR] error 1", "[WARN] direct 8"}));
}

TEST_F(Log, LineCarriesTheMillisecondTick)
{
    testing::internal::CaptureStdout();
    agent_log(LOG_LEVEL_WARN, "stamp");
    const std::string out = testing::internal::GetCapturedStdout();
    // The expectation holds only while the millisecond tick reads the same before and after the
    // log call.
    EXPECT_EQ(out, "[" + std::to_string(platform_get_tick_ms()) + "] [WARN] stamp\n");
}

TEST_F(Log, ConsoleBitClearSilencesEveryLevel)
{
    // 0x2 clears the console bit, so neither agent_log at FATAL nor agent_log_printf prints
    // anything.
    g_log_config.target_mask = 0x2;
    const auto lines = lines_of([] {
        agent_log(LOG_LEVEL_FATAL, "nothing");
        agent_log_printf("nothing either");
    });
    EXPECT_TRUE(lines.empty());
}

TEST_F(Log, LongMessagesAreCutTo1022Characters)
{
    // 2000 characters is longer than both the agent_log and the agent_log_printf limit.
    const std::string long_text(2000, 'a');
    const auto lines = lines_of([&] { agent_log(LOG_LEVEL_ERROR, "%s", long_text.c_str()); });
    ASSERT_EQ(lines.size(), 1u);
    // agent_log keeps 1022 characters of the message after the level tag.
    EXPECT_EQ(lines[0], "[ERROR] " + std::string(1022, 'a'));

    // agent_log_printf prints at INFO, so the level is lowered to let its line through. Its own
    // limit is 255 characters.
    g_log_config.level = LOG_LEVEL_INFO;
    const auto printed = lines_of([&] { agent_log_printf("%s", long_text.c_str()); });
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], "[INFO] " + std::string(255, 'a'));
}

TEST_F(Log, TrailingNewlineInMessageLeavesAnEmptyLine)
{
    testing::internal::CaptureStdout();
    agent_log(LOG_LEVEL_WARN, "banner\n");
    const std::string out = testing::internal::GetCapturedStdout();
    // The message's newline is kept and the logger adds its own, giving "\n\n". Searching from "]
    // [" skips the varying tick.
    EXPECT_EQ(out.substr(out.find("] [")), "] [WARN] banner\n\n");
}

TEST_F(Log, SetLevelRefusesAboveFatalAndReportsChanges)
{
    // 5 is above FATAL (4), so the call logs an ERROR and the level stays WARN.
    auto lines = lines_of([] { agent_log_set_level(5); });
    EXPECT_EQ(lines, (std::vector<std::string>{"[ERROR] 无效的日志级别: 5（范围：0-4）"}));
    EXPECT_EQ(g_log_config.level, LOG_LEVEL_WARN);

    lines = lines_of([] { agent_log_set_level(0); });
    // The change is reported at INFO, and that shows because the new level DEBUG admits it. After
    // the next call sets ERROR, the same report is filtered out.
    EXPECT_EQ(lines, (std::vector<std::string>{"[INFO] 日志级别已变更: WARN → DEBUG"}));
    EXPECT_EQ(g_log_config.level, LOG_LEVEL_DEBUG);

    lines = lines_of([] { agent_log_set_level(3); }); // its INFO line is below the new level
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(g_log_config.level, LOG_LEVEL_ERROR);
}

TEST_F(Log, InitTakesLevelMaskAndClampsCapacity)
{
    struct capacity_case {
        std::uint16_t given;
        std::uint16_t stored;
    };
    // 0 and 1025 fall outside 1..1024 and are stored as 256, while 1 and 1024 are kept as given.
    for (const capacity_case c : {capacity_case{0, 256}, {1, 1}, {1024, 1024}, {1025, 256}}) {
        // Fields in order are level, target mask, reserved and max_entries. 77 in the third slot
        // checks that init does not take it over.
        log_config_t cfg{LOG_LEVEL_ERROR, LOG_TARGET_CONSOLE, 77, c.given};
        agent_log_init(&cfg);
        EXPECT_EQ(g_log_config.max_entries, c.stored) << c.given;
        EXPECT_EQ(g_log_config.level, LOG_LEVEL_ERROR);
        EXPECT_EQ(g_log_config.reserved, 0u); // the third field is not taken over
    }
    log_config_t info{LOG_LEVEL_INFO, 0x3, 0, 10};
    // The INFO report appears even though the level was ERROR before, so init applies the new
    // level before logging it.
    const auto lines = lines_of([&] { agent_log_init(&info); });
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[INFO] 日志系统初始化完成，级别: INFO，目标: 0x3"}));
    EXPECT_EQ(g_log_config.target_mask, 0x3u);

    // A level with no name is refused; the rest of the record still applies.
    log_config_t bad{9, LOG_TARGET_CONSOLE, 0, 5};
    // 9 names no level, so the level stays INFO from the previous init while max_entries becomes
    // 5.
    agent_log_init(&bad);
    EXPECT_EQ(g_log_config.level, LOG_LEVEL_INFO);
    EXPECT_EQ(g_log_config.max_entries, 5);

    const log_config_t before = g_log_config;
    // A null record is ignored, and the configuration keeps its earlier values.
    agent_log_init(nullptr);
    EXPECT_EQ(g_log_config.level, before.level);
    EXPECT_EQ(g_log_config.max_entries, before.max_entries);
}

TEST_F(Log, HexdumpLinesOfSixteenGroups)
{
    // Hex dumps print at DEBUG, so the level must admit DEBUG.
    g_log_config.level = LOG_LEVEL_DEBUG;
    std::vector<std::uint8_t> bytes(20);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // 20 bytes give a title line, one full line of 16 and a line with the other 4. Each byte is
    // two uppercase hex digits and a space, so every line ends in a space.
    auto lines = lines_of([&] { agent_log_hexdump("title", bytes.data(), 20); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[DEBUG] title");
    EXPECT_EQ(lines[1], "[DEBUG] A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF ");
    EXPECT_EQ(lines[2], "[DEBUG] B0 B1 B2 B3 ");

    // Exactly 16 bytes fit in one line after the title, and 17 bytes spill one byte into a third
    // line.
    lines = lines_of([&] { agent_log_hexdump("t", bytes.data(), 16); });
    EXPECT_EQ(lines.size(), 2u);
    lines = lines_of([&] { agent_log_hexdump("t", bytes.data(), 17); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "[DEBUG] B0 ");
    // A null title drops only the title line, while null data prints nothing at all, not even the
    // title.
    lines = lines_of([&] { agent_log_hexdump(nullptr, bytes.data(), 5); });
    EXPECT_EQ(lines, (std::vector<std::string>{"[DEBUG] A0 A1 A2 A3 A4 "}));
    lines = lines_of([&] { agent_log_hexdump("t", nullptr, 5); });
    EXPECT_TRUE(lines.empty());

    g_log_config.level = LOG_LEVEL_WARN;
    lines = lines_of([&] { agent_log_hexdump("t", bytes.data(), 20); });
    EXPECT_TRUE(lines.empty());
}

TEST_F(Log, FlashStoreStubs)
{
    // The flash store holds nothing: the count is 0, and reading an entry returns 0 and leaves the
    // caller's buffer as it was.
    EXPECT_EQ(agent_log_get_count(), 0);
    char buf[8] = "keep";
    EXPECT_EQ(agent_log_get_entry(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "keep");
    g_log_config.level = LOG_LEVEL_DEBUG;
    const auto lines = lines_of([] { agent_log_clear_flash(); });
    EXPECT_EQ(lines, (std::vector<std::string>{"[DEBUG] 尝试清空FLASH日志（未实现）"}));
}

} // namespace

TEST(LogMask, ShowsAtMostThreeCharactersOfALongerSecret)
{
    struct mask_case_t {
        const char* secret;
        std::size_t len;
        const char* shown;
    };
    // A secret of four or more characters shows its first three followed by "***". Three or fewer
    // show only "***", and empty or null gives "". Bytes in the shown part are escaped like
    // agent_log_escape output.
    const mask_case_t cases[] = {
        {"quorrel", 7, "quo***"},
        {"abcd", 4, "abc***"},
        {"abc", 3, "***"},
        {"a", 1, "***"},
        {"", 0, ""},
        {nullptr, 5, ""},
        {"\n[9rest", 7, "\\x0A[9***"}, // a peer's community cannot start a new line
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(agent_log_mask_secret(c.secret, c.len).text.data(), c.shown) << c.len;
    }
}

TEST(LogEscape, PeerBytesBecomeOneHarmlessLine)
{
    struct escape_case_t {
        std::string in;
        const char* out;
    };
    // Printable ASCII passes unchanged. Every other byte, including a backslash, becomes \x with
    // two uppercase hex digits, so UTF-8 text is escaped byte by byte and output cannot be
    // confused with a real escape.
    const escape_case_t cases[] = {
        {"c5newu", "c5newu"},
        {" ~!", " ~!"},
        {std::string("x\n[99999] [ERROR] FORGED\x1b[2J"), "x\\x0A[99999] [ERROR] FORGED\\x1B[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\t\x7f\x80\xff", "\\x0D\\x09\\x7F\\x80\\xFF"},
        {"\\x41", "\\x5Cx41"}, // a literal backslash cannot pose as an escape
        {"用户", "\\xE7\\x94\\xA8\\xE6\\x88\\xB7"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(agent_log_escape(c.in.data(), c.in.size()).text.data(), c.out) << c.in;
    }
    EXPECT_STREQ(agent_log_escape(nullptr, 4).text.data(), "");

    // Too long for one line: cut, marked, terminated, never past the buffer.
    for (const char fill : {'a', '\x01'}) {
        // With 'a' each input byte gives one output character, and with '\x01' it gives four. Both
        // lengths overflow the buffer.
        const std::string big(2 * LOG_ESCAPE_SIZE, fill);
        const std::string out = agent_log_escape(big.data(), big.size()).text.data();
        EXPECT_LT(out.size(), LOG_ESCAPE_SIZE);
        // The cut leaves at most 11 characters of the buffer unused before the terminator.
        EXPECT_GT(out.size(), LOG_ESCAPE_SIZE - 12);
        EXPECT_EQ(out.substr(out.size() - 3), "...");
    }
}

TEST(LogLimit, TenLinesASecondThenOneLineTellsHowManyWereSuppressed)
{
    const auto saved = g_log_config;
    g_log_config = log_config_t{};
    // A fresh second for the cause under test.
    platform_timer_advance(2 * LOG_LIMIT_WINDOW_MS * 1000);
    agent_log_limits_flush();
    const std::uint32_t before = agent_log_suppressed_total(LOG_CAUSE_WHITELIST);

    testing::internal::CaptureStdout();
    for (int i = 0; i < 25; ++i) {
        agent_log_limited(LOG_CAUSE_WHITELIST, LOG_LEVEL_WARN, "refused %d", i);
    }
    agent_log_limits_flush(); // the second is not over: nothing yet
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("refused 9\n"), std::string::npos);
    EXPECT_EQ(out.find("refused 10\n"), std::string::npos);
    EXPECT_EQ(out.find("抑制"), std::string::npos);
    EXPECT_EQ(agent_log_suppressed_total(LOG_CAUSE_WHITELIST) - before, 15u);

    // Another cause keeps its own budget.
    testing::internal::CaptureStdout();
    agent_log_limited(LOG_CAUSE_USM, LOG_LEVEL_WARN, "usm line");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("usm line"), std::string::npos);

    // When the second is over the count is told once, by the flush of the main loop.
    platform_timer_advance(LOG_LIMIT_WINDOW_MS * 1000);
    testing::internal::CaptureStdout();
    agent_log_limits_flush();
    agent_log_limits_flush();
    agent_log_limited(LOG_CAUSE_WHITELIST, LOG_LEVEL_WARN, "refused again");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[WARN] agent_log：上一秒内抑制了15行“白名单拒绝”日志"), out.find("[WARN]"));
    EXPECT_EQ(out.find("抑制", out.find("抑制") + 1), std::string::npos);
    EXPECT_NE(out.find("refused again"), std::string::npos);
    g_log_config = saved;
}
