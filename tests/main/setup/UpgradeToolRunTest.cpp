// The upgrade tool's runs against a fake interpreter: argument lists, exit statuses, and the lines of its
// standard error that are relayed or logged.
#include "main/setup/UpgradeToolRun.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/main/setup/FakeUpgradeTool.h"

namespace cvii::setup {
namespace {

using test::FakeUpgradeToolTest;
using Strings = std::vector<std::string>;

// runUpgradeTool starts a fake interpreter that does what setScenario told it, and the tests
// compare the returned status, the recorded arguments, the relay stream and the log. run is the
// short form for calls without test mode, closing copies or waiting; the argument test calls the
// function directly to vary those as well. The last test also feeds ToolErrorLines by hand, to
// measure what it holds of a line that has not ended.
class UpgradeToolRunTest : public FakeUpgradeToolTest {
protected:
    Result<int> run(std::string_view mode, bool reportSpace = false)
    {
        return runUpgradeTool(settings(reportSpace), resources_, home_, mode, TestMode::Off, {}, false);
    }
};

TEST_F(UpgradeToolRunTest, ArgumentListsInTheirFixedOrder)
{
    struct Case {
        std::string name;
        std::string mode;
        TestMode test;
        bool reportSpace;
        std::vector<pid_t> closing;
        bool wait;
        Strings tail;
    };
    // The tail keeps one order: --test, --report-space, a pair for each closing copy, then
    // --wait-for-app-shutdown. Ids stay in the order given, so 4242 comes before 17.
    const std::vector<Case> cases = {
        {"check alone", "check", TestMode::Off, false, {}, false, {}},
        {"rollback-check in test mode", "rollback-check", TestMode::On, false, {}, false, {"--test"}},
        {"apply reporting space", "apply", TestMode::Off, true, {}, false, {"--report-space"}},
        {"recover, test and space", "recover", TestMode::On, true, {}, false, {"--test", "--report-space"}},
        {"check told of two copies",
         "check",
         TestMode::Off,
         false,
         {4242, 17},
         false,
         {"--closing-app-pid", "4242", "--closing-app-pid", "17"}},
        {"rollback waiting for copies", "rollback", TestMode::Off, false, {}, true, {"--wait-for-app-shutdown"}},
        {"everything at once",
         "apply",
         TestMode::On,
         true,
         {99},
         true,
         {"--test", "--report-space", "--closing-app-pid", "99", "--wait-for-app-shutdown"}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const auto status =
            runUpgradeTool(settings(c.reportSpace), resources_, home_, c.mode, c.test, c.closing, c.wait);
        ASSERT_TRUE(status.has_value()) << status.error().message;
        EXPECT_EQ(*status, 0);
        Strings expected = baseArguments(c.mode);
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        // The record is not cleared between cases: after the third case, index 2, there must be
        // three runs, and the newest is the one compared.
        ASSERT_EQ(runs().size(), index + 1);
        EXPECT_EQ(runs().back(), expected);
    }
    EXPECT_EQ(baseArguments("check").size(), 14U);
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(UpgradeToolRunTest, ExitStatusesAndSignalDeathsAreReturnedAndFailuresLogged)
{
    struct Case {
        std::string scenario;
        int status;
        Strings log;
    };
    // A status other than 0 is still a value, not an error, but it is logged. A signal adds 128 to
    // its number: 24 gives 152 and 9 gives 137. `ulimit -c 0` keeps SIGXCPU from leaving a core
    // file, and the `exit 0` after each kill would show up as status 0 if the signal had not ended
    // the script.
    const std::vector<Case> cases = {
        {"exit 0", 0, {}},
        {"exit 22", 22, {"Update phase apply ended with status 22."}},
        {"exit 23", 23, {"Update phase apply ended with status 23."}},
        {"exit 24", 24, {"Update phase apply ended with status 24."}},
        {"exit 3", 3, {"Update phase apply ended with status 3."}},
        // SIGXCPU is signal 24 on Linux and SIGURG 23: neither may read as a status of the tool.
        {"ulimit -c 0\nkill -s XCPU $$\nexit 0", 152, {"Update phase apply ended with status 152."}},
        {"kill -s KILL $$\nexit 0", 137, {"Update phase apply ended with status 137."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        log_.clear();
        setScenario(c.scenario);
        const auto status = run("apply");
        ASSERT_TRUE(status.has_value()) << status.error().message;
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(log_.messages(), c.log);
        for (const auto& entry : log_.entries()) {
            EXPECT_EQ(entry.level, platform::LogLevel::Error);
        }
    }
}

TEST_F(UpgradeToolRunTest, ToolThatCannotStartIsAnError)
{
    // Without the interpreter no process starts, so there is no exit status to return and the
    // system error comes back instead.
    std::filesystem::remove(resources_ / "Engines/x86_64/python/bin/python3.12");
    const auto status = run("check");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().domain, "POSIX");
    EXPECT_EQ(status.error().code, ENOENT);
}

TEST_F(UpgradeToolRunTest, LastShortEnoughInstallSpaceLineIsRelayedWhole)
{
    const std::string prefix = "CVII install space: ";
    // The prefix has 20 characters, so with 59 digits the line has 79 and exactly one more fits
    // within the limit of 80.
    const std::string digits59(59, '7');
    const std::string decomposedE = "e\xCC\x81"; // e and a combining acute accent: one character
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"; // two regional indicators: one character
    struct Case {
        std::string name;
        std::string error;
        std::string relayed;
    };
    // The last line of at most 80 characters wins, and a longer one is skipped, not cut: 20 + 61 =
    // 81 falls back to the earlier line. Length is counted in characters as a reader sees them: 20
    // + 59 plus the accented e is 80, although that e takes three bytes, and adding the flag makes
    // 81. The prefix must stand at the very start in this letter case.
    const std::vector<Case> cases = {
        {"the later of two",
         "CVII install space: 100 200\nnoise\nCVII install space: 300 400\n",
         "CVII install space: 300 400\n"},
        {"the later one 81 characters long: the earlier",
         "CVII install space: 100 200\n" + prefix + std::string(61, '5') + "\n",
         "CVII install space: 100 200\n"},
        {"80 characters ending in a mark that joins the letter before it",
         prefix + digits59 + decomposedE + "\n",
         prefix + digits59 + decomposedE + "\n"},
        {"81 characters ending in a flag: the earlier",
         "CVII install space: 1 2\n" + prefix + digits59 + decomposedE + flag + "\n",
         "CVII install space: 1 2\n"},
        {"80 characters ending in a flag", prefix + digits59 + flag + "\n", prefix + digits59 + flag + "\n"},
        {"broken bytes replaced", "CVII install space: 1 2\xFF\n", "CVII install space: 1 2\xEF\xBF\xBD\n"},
        {"no line feed after the last line", "CVII install space: 5 6", "CVII install space: 5 6\n"},
        {"a blank before the prefix", " CVII install space: 5 6\n", ""},
        {"another letter case", "CVII Install Space: 5 6\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream collects across runs, so it is emptied for each case.
        relay_.str("");
        // The tool exits with 24, so these lines are relayed even when the phase fails.
        setScenario(errorBytes(c.error) + "exit 24\n");
        const auto status = run("apply", true);
        ASSERT_TRUE(status.has_value()) << status.error().message;
        EXPECT_EQ(*status, 24);
        EXPECT_EQ(relay_.str(), c.relayed);
    }

    // Without "--apply-verified-update" or "--self-test-upgrade" among our arguments nothing is relayed.
    relay_.str("");
    // The tool writes a perfectly good line here; only the missing request for it keeps the relay
    // empty.
    setScenario(errorBytes("CVII install space: 1 2\n") + "exit 0\n");
    EXPECT_EQ(run("apply", false).value_or(-1), 0);
    EXPECT_EQ(relay_.str(), "");
    EXPECT_TRUE(reportsInstallSpace({"/x/CorvaneII", "--apply-verified-update"}));
    EXPECT_TRUE(reportsInstallSpace({"/x/CorvaneII", "--self-test-upgrade", "/home"}));
    // Arguments are compared whole: "--self-test-upgrade-check" begins with "--self-test-upgrade"
    // but does not count as it.
    EXPECT_FALSE(reportsInstallSpace({"/x/CorvaneII", "--upgrade-existing", "--self-test-upgrade-check"}));
}

TEST_F(UpgradeToolRunTest, FirstShortEnoughBlockerLineIsLoggedWhenBusy)
{
    const std::string prefix = "CVII upgrade blocker: ";
    // The prefix has 22 characters, so 22 + 139 = 161 is one over the limit of 160.
    const std::string tooLong = prefix + std::string(139, 'r'); // 161 characters
    // 22 + 137 = 159, and n with its tilde counts as one character, which gives exactly 160.
    const std::string longest = prefix + std::string(137, 'r') + "n\xCC\x83"; // 160: ñ as n and a tilde
    struct Case {
        std::string name;
        std::string error;
        int status;
        Strings log;
    };
    // Here the first fitting line wins, unlike the install space line, where the last does. It is
    // logged after the status message, and only for status 22: the same kind of line with status
    // 24 is ignored.
    const std::vector<Case> cases = {
        {"the first of two",
         "CVII upgrade blocker: a rip of Disc 1 is running\nCVII upgrade blocker: second\n",
         22,
         {"Update phase check ended with status 22.", "CVII upgrade blocker: a rip of Disc 1 is running"}},
        {"a too long one and one with a blank before it are passed over",
         tooLong + "\n  CVII upgrade blocker: indented\n" + longest + "\n",
         22,
         {"Update phase check ended with status 22.", longest}},
        {"no blocker line", "something else\n", 22, {"Update phase check ended with status 22."}},
        {"not busy", "CVII upgrade blocker: ignored\n", 24, {"Update phase check ended with status 24."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        setScenario(errorBytes(c.error) + "exit " + std::to_string(c.status) + "\n");
        const auto status = run("check");
        ASSERT_TRUE(status.has_value()) << status.error().message;
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(log_.messages(), c.log);
    }
}

TEST_F(UpgradeToolRunTest, ChattyToolIsReadThroughWithBoundedMemory)
{
    // 8 MB without a line feed, then 2 MB of short lines, then the line the application reads.
    setScenario("head -c 8000000 /dev/zero | tr '\\0' 'x' >&2\n"
                "printf '\\n' >&2\n"
                "i=0; while [ $i -lt 20000 ]; do printf '%0100d\\n' $i >&2; i=$((i+1)); done\n"
                "printf 'CVII install space: 10 20\\n' >&2\n"
                "exit 24\n");
    // The tool writes about 10 MB to standard error, far more than a pipe holds, so it can reach
    // its exit only if the output is read while it runs.
    const auto status = run("apply", true);
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(*status, 24);
    EXPECT_EQ(relay_.str(), "CVII install space: 10 20\n");

    // What the reader keeps of one endless line.
    ToolErrorLines lines;
    const std::string megabyte(1024 * 1024, 'y');
    for (int i = 0; i < 16; ++i) {
        lines.feed(megabyte);
        // After each megabyte at most 64 KB may be held, so what is kept does not grow with the
        // length of the line.
        EXPECT_LE(lines.pendingBytes(), 64U * 1024U);
    }
    // The line feed ends the endless line, and reading starts afresh with the next one. That one
    // has no line feed of its own, so it counts as a line only once finish is called.
    lines.feed("\nCVII upgrade blocker: after the flood");
    lines.finish();
    EXPECT_EQ(lines.blockerLine().value_or(""), "CVII upgrade blocker: after the flood");
    // finish also uses up the unfinished rest, so nothing stays pending.
    EXPECT_EQ(lines.pendingBytes(), 0U);
}

} // namespace
} // namespace cvii::setup
