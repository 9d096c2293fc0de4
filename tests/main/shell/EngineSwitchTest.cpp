// The engine switch against a fake interpreter that logs its arguments and prints, exits or fails as told.
#include "main/shell/EngineSwitch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "tests/support/QueuePump.h"
#include "tests/support/Sandbox.h"

namespace cvii::shell {
namespace {

// Keeps both kinds of call in one list, so that comparing it also checks their order: the alert
// comes before the poll.
class SwitchHost final : public EngineSwitch::Host {
public:
    void alert(std::string_view text) override { events.push_back("alert:" + std::string(text)); }
    void poll() override { events.emplace_back("poll"); }
    std::vector<std::string> events;
};

class EngineSwitchTest : public test::SandboxedTest {
protected:
    // The interpreter logs its arguments, one a line, then runs `body`.
    std::filesystem::path interpreter(std::string_view body)
    {
        // The log is overwritten on each run and so describes the latest one only. It is written
        // before the body runs, which lets a body exit or kill itself without losing it.
        return sandbox().writeScript(
            "bin/python3",
            "printf '%s\\n' \"$@\" > \"" + sandbox().path("arguments").string() + "\"\n" + std::string(body));
    }
    std::vector<std::string> runSwitch(const std::filesystem::path& program, std::string_view version = "2")
    {
        // Declared outside the block so that the host outlives the switch that calls it.
        SwitchHost host;
        {
            EngineSwitch engineSwitch(program, sandbox().path("runtime"), queue, host);
            engineSwitch.start(version);
            // Waits for the first event rather than for the poll, because a program that fails to
            // start never brings one. The run until idle then picks up whatever follows the alert.
            EXPECT_TRUE(test::pumpUntil(queue, [&] { return !host.events.empty(); }));
            queue.runUntilIdle();
        }
        return host.events;
    }

    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
};

TEST_F(EngineSwitchTest, RunsTheEnginesScriptWithTheVersionAndShowsItsOutputThenPolls)
{
    const auto program = interpreter("echo 'Switched to version II'; echo 'warning' >&2");
    // Standard output and standard error end up in one text, in the order they were written.
    EXPECT_EQ(runSwitch(program, "2"), (std::vector<std::string>{"alert:Switched to version II\nwarning\n", "poll"}));
    EXPECT_EQ(
        test::Sandbox::readFile(sandbox().path("arguments")),
        "-E\n-s\n-B\n" + sandbox().path("runtime/switch_engine.py").string() + "\n2\n");
}

TEST_F(EngineSwitchTest, TheAlertTextFollowsTheEndingAndTheOutput)
{
    struct Case {
        std::string body;
        std::string alert;
    };
    // Valid output is shown whatever the exit code, as with exit 3. The fixed sentences replace
    // output that is not UTF-8, which the byte \377 never is, and missing output after a failure.
    // Success without output gives an empty alert, and death by a signal counts as a failure.
    const std::vector<Case> cases{
        {"exit 0", ""},
        {"printf 'bad \\377 byte'", "Version switch finished"},
        {"echo 'No legacy engine found'; exit 3", "No legacy engine found\n"},
        {"exit 1", "The version switch did not finish."},
        {"printf '\\377'; exit 2", "The version switch did not finish."},
        {"kill -TERM $$", "The version switch did not finish."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runSwitch(interpreter(c.body)), (std::vector<std::string>{"alert:" + c.alert, "poll"})) << c.body;
    }
}

TEST_F(EngineSwitchTest, TextLongerThanTheLimitIsShownUpToItsLastWholeCharacter)
{
    struct Case {
        std::size_t before; // ASCII bytes before the many-byte characters start
        std::string character;
        std::size_t shown; // the length of the alert's text
    };
    const std::size_t limit = kEngineSwitchOutputLimit;
    const std::vector<Case> cases{
        {limit - 1, "é", limit - 1}, // the limit falls after the first of two bytes
        {limit - 2, "€", limit - 2}, // after two of three
        {limit - 1, "😀", limit - 1}, // after one of four
        {limit - 3, "😀", limit - 3}, // after three of four
        {limit - 2, "é", limit}, // exactly after a whole character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        SCOPED_TRACE(c.character);
        // Prints c.before letters "a" and then 200000 bytes of the repeated character without line
        // breaks, so the output runs past the limit in each case.
        const auto program = interpreter(
            "head -c " + std::to_string(c.before) + " /dev/zero | tr '\\0' a; yes '" + c.character +
            "' | tr -d '\\n' | head -c 200000");
        const auto events = runSwitch(program);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1], "poll");
        const std::string& alert = events[0];
        ASSERT_EQ(alert.size(), std::string("alert:").size() + c.shown);
        // 6 is the length of "alert:". When the cut falls inside the first many-byte character,
        // only "a" is left and nothing else may be found.
        EXPECT_EQ(alert.find_first_not_of('a', 6), c.shown == c.before ? std::string::npos : 6 + c.before);
        std::string repeated;
        // Rebuilds the expected tail. For "é" starting at limit - 2 the difference is 2 bytes,
        // which is one character; in the other cases it is 0 and the tail is empty.
        while (repeated.size() < c.shown - c.before) {
            repeated += c.character;
        }
        EXPECT_EQ(alert.compare(6 + c.before, std::string::npos, repeated), 0);
    }
    // Past the limit, a text that is not UTF-8 before the cut stays "Version switch finished".
    const auto program = interpreter("printf '\\377'; head -c 1200000 /dev/zero | tr '\\0' a");
    EXPECT_EQ(runSwitch(program), (std::vector<std::string>{"alert:Version switch finished", "poll"}));
}

TEST_F(EngineSwitchTest, AnInterpreterThatCannotStartShowsTheStartErrorAndNoPoll)
{
    const auto missing = sandbox().path("bin/missing-python");
    ProcessSpec spec;
    spec.executable = missing;
    // Starting the same missing program directly yields the system's own error text, so the
    // expected alert need not be spelled out here.
    const auto started = runProcess(spec);
    ASSERT_FALSE(started);
    EXPECT_EQ(runSwitch(missing), (std::vector<std::string>{"alert:" + started.error().message}));
}

TEST_F(EngineSwitchTest, AReportArrivingAfterTheSwitchHasGoneIsDropped)
{
    // The sleep keeps the script running until the switch has been destroyed.
    const auto program = interpreter("sleep 0.2; echo done");
    SwitchHost host;
    {
        EngineSwitch engineSwitch(program, sandbox().path("runtime"), queue, host);
        engineSwitch.start("1");
    }
    // Waits without running the queue until the report has been posted. Otherwise the list could
    // be empty merely because nothing had arrived yet.
    EXPECT_TRUE(test::waitFor([&] { return queue.pendingTaskCount() > 0; }));
    queue.runUntilIdle();
    EXPECT_TRUE(host.events.empty());
}

} // namespace
} // namespace cvii::shell
