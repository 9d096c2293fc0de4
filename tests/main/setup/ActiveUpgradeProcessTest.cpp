#include "main/setup/ActiveUpgradeProcess.h"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/Process.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::setup {
namespace {

// What the upgrade tool records for a process: ps's start time and command line, trimmed.
std::string identityOf(pid_t pid)
{
    ProcessSpec spec;
    spec.executable = "/bin/ps";
    spec.arguments = {"-p", std::to_string(pid), "-o", "lstart=", "-o", "command="};
    spec.environment = std::vector<std::string>{"LC_ALL=C", "TZ=UTC"};
    spec.output = {ProcessOutput::Kind::Capture, 1 << 20, -1};
    auto outcome = runProcess(spec);
    if (!outcome || !outcome->succeeded()) {
        return {};
    }
    std::string text = outcome->output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

class ActiveUpgradeProcessTest : public ::testing::Test {
protected:
    void SetUp() override { variables_.set("CORVANE_TEST_ROOT", std::nullopt); }

    // A child that looks like an upgrade tool at work, ended when the test ends.
    ChildProcess startUpgrade()
    {
        ProcessSpec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {"-c", "sleep 300; exit 0", "upgrade tool with a long command line " + std::string(3000, 'x')};
        auto child = ChildProcess::start(spec);
        EXPECT_TRUE(child.has_value());
        return std::move(child).value();
    }

private:
    test::ScopedEnvironment variables_;
};

TEST_F(ActiveUpgradeProcessTest, ALiveProcessMatchesOnlyItsExactIdentity)
{
    ChildProcess upgrade = startUpgrade();
    const std::string identity = identityOf(upgrade.pid());
    ASSERT_NE(identity.find("/bin/sh -c sleep 300; exit 0 upgrade tool"), std::string::npos) << identity;
    ASSERT_TRUE(identity.ends_with(std::string(3000, 'x'))); // never cut to a terminal's width

    EXPECT_TRUE(activeUpgradeProcess(upgrade.pid(), identity));
    EXPECT_FALSE(activeUpgradeProcess(upgrade.pid(), identity + "\n")); // only the ps output is trimmed
    EXPECT_FALSE(activeUpgradeProcess(upgrade.pid(), " " + identity));
    EXPECT_FALSE(activeUpgradeProcess(upgrade.pid(), identity.substr(0, identity.size() - 1)));
    EXPECT_FALSE(activeUpgradeProcess(upgrade.pid(), ""));
    // The same command line under another process id has another start time or id.
    EXPECT_FALSE(activeUpgradeProcess(::getpid(), identity));
}

TEST_F(ActiveUpgradeProcessTest, AProcessThatIsGoneOrBelowTwoIsNeverTheUpgrade)
{
    ChildProcess upgrade = startUpgrade();
    const pid_t pid = upgrade.pid();
    const std::string identity = identityOf(pid);
    ASSERT_FALSE(identity.empty());
    ASSERT_TRUE(upgrade.sendSignal(SIGKILL));
    ASSERT_TRUE(upgrade.waitUntil(std::nullopt)); // reaped: the id names nothing now
    EXPECT_FALSE(activeUpgradeProcess(pid, identity));

    const std::string init = identityOf(1);
    ASSERT_FALSE(init.empty());
    EXPECT_FALSE(activeUpgradeProcess(1, init));
    EXPECT_FALSE(activeUpgradeProcess(0, init));
    EXPECT_FALSE(activeUpgradeProcess(-1, init));
}

TEST(ProcessIdentityText, InvalidBytesBecomeReplacementCharacters)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xac", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xac"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xc3", "\xef\xbf\xbd"}, // cut short at the end
        {"\xe2\x80z", "\xef\xbf\xbdz"}, // one replacement for the valid beginning
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // a surrogate is not UTF-8
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"}, // an overlong form
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // beyond U+10FFFF
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(withReplacementCharacters(bytes), text);
    }
}

TEST(ProcessIdentityText, WhiteSpaceAndLineEndsGoFromBothEndsOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t Wed Dec 16 13:53:14 2026 sleep 300\n", "Wed Dec 16 13:53:14 2026 sleep 300"},
        {"\r\n\v\fa b\r\n", "a b"},
        {"\xc2\xa0"
         "a\xe2\x80\xa8",
         "a"}, // no-break space, line separator
        {"\xe3\x80\x80x\xc2\x85", "x"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [text, trimmed] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(trimmedWhiteSpace(text), trimmed);
    }
}

} // namespace
} // namespace cvii::setup
