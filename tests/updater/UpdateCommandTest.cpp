// The updater's tool runner with real child processes: one pipe for both streams, the output cap, lines while the
// child runs, statuses, the time limit and a grandchild that keeps the pipe open.
#include "updater/UpdateCommand.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "updater/UpdateError.h"

namespace cvii::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateCommandTest : public test::SandboxedTest {
protected:
    Result<UpdateCommandResult> runScript(
        const std::string& body,
        std::chrono::milliseconds timeout = 20s,
        const std::function<void(const std::string&)>& onLine = nullptr)
    {
        const fs::path script = sandbox().writeScript("tool", body);
        return updateCommand(script, {"first argument", "second"}, timeout, onLine);
    }
};

TEST_F(UpdateCommandTest, BothStreamsInOnePipeInOrder)
{
    const auto result = runScript("echo \"$1\"; echo to-error >&2; echo \"$2\"; exit 3\n");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 3);
    EXPECT_EQ(result->output, "first argument\nto-error\nsecond\n");
}

TEST_F(UpdateCommandTest, KeepsTheFirst16384BytesWithoutBlockingTheChild)
{
    const auto result = runScript("head -c 20000 /dev/zero | tr '\\0' a; exit 0\n");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output, std::string(16384, 'a'));
}

TEST_F(UpdateCommandTest, CompleteLinesReachTheCallbackWhileTheChildRuns)
{
    // The child waits for a file that only the callback for its first line creates.
    const fs::path flag = sandbox().path("flag");
    std::vector<std::string> lines;
    const auto result = runScript(
        "echo ready\nwhile [ ! -e '" + flag.string() + "' ]; do sleep 0.05; done\nprintf 'seen\\nunfinished'\n",
        20s,
        [&](const std::string& line) {
            lines.push_back(line);
            if (line == "ready") {
                std::ofstream(flag).put('x');
            }
        });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"ready", "seen"}));
    EXPECT_EQ(result->output, "ready\nseen\nunfinished");
}

TEST_F(UpdateCommandTest, InvalidUTF8IsReplaced)
{
    std::vector<std::string> lines;
    const auto result =
        runScript("printf '\\377ok\\n'\n", 20s, [&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->output, "\xEF\xBF\xBDok\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"\xEF\xBF\xBDok"}));
}

TEST_F(UpdateCommandTest, AChildEndedBySignalReadsAs128PlusTheSignal)
{
    // SIGXCPU is 24 on Linux, a status the apply run gives meaning to; the runner must not report it as 24.
    const auto result = runScript("kill -XCPU $$\nsleep 5\n");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 128 + 24);
}

TEST_F(UpdateCommandTest, ChildInheritsTheEnvironment)
{
    test::ScopedEnvironment environment;
    environment.set("CVII_UPDATE_COMMAND_PROBE", "inherited");
    const auto result = runScript("echo \"$CVII_UPDATE_COMMAND_PROBE\"\n");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->output, "inherited\n");
}

TEST_F(UpdateCommandTest, TimeLimitEndsAChildThatIgnoresTermination)
{
    const auto started = std::chrono::steady_clock::now();
    const auto result = runScript("trap '' TERM\necho waiting\nsleep 60\n", 200ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, kUpdateErrorDomain);
    EXPECT_EQ(result.error().message, kUpdateTookTooLong);
    // Killed after the grace period, long before the child's own end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
}

TEST_F(UpdateCommandTest, AGrandchildHoldingThePipeDoesNotHoldTheCall)
{
    const auto started = std::chrono::steady_clock::now();
    const auto result = runScript("sleep 60 &\necho done\nexit 0\n");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output, "done\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
}

TEST_F(UpdateCommandTest, AMissingExecutableIsTheStartError)
{
    const auto result = updateCommand(sandbox().path("missing"), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, "POSIX");
}

} // namespace
} // namespace cvii::updater
