// The updater's tool runner with real child processes: one pipe for both streams, the output cap, lines while the
// child runs, statuses, the time limit and a grandchild that keeps the pipe open.
#include "updater/UpdateCommand.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitScale.h"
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

    // Waits (at most 20 seconds) until the process whose id the script wrote to `pidFile` has gone.
    static void waitUntilGone(const fs::path& pidFile)
    {
        const pid_t pid = std::stoi(test::Sandbox::readFile(pidFile));
        const UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!handle.valid()) {
            ASSERT_EQ(errno, ESRCH) << "the grandchild can be watched";
            return;
        }
        pollfd ended{handle.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ended, 1, 20'000), 1) << "the grandchild ends";
    }

    // Ends that process (it is not ours to reap: it was orphaned when the script ended) and waits until it has gone.
    static void stopAndWait(const fs::path& pidFile)
    {
        ::kill(std::stoi(test::Sandbox::readFile(pidFile)), SIGKILL);
        waitUntilGone(pidFile);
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

TEST_F(UpdateCommandTest, ALineAGrandchildWritesJustAfterTheChildsEndIsKept)
{
    const fs::path pidFile = sandbox().path("grandchild");
    std::vector<std::string> lines;
    const auto result = runScript(
        "(sleep 0.5; echo late) &\necho $! > '" + pidFile.string() + "'\necho early\nexit 0\n",
        20s,
        [&](const std::string& line) { lines.push_back(line); });
    waitUntilGone(pidFile);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output, "early\nlate\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"early", "late"}));
}

TEST_F(UpdateCommandTest, AGrandchildHoldingThePipeDoesNotHoldTheCall)
{
    // The grandchild writes a line a second after the child's end and then keeps the pipe for a minute: the call
    // keeps that line and returns after its wait for the end of the output, long before the minute is up.
    const fs::path pidFile = sandbox().path("grandchild");
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        runScript("(sleep 1; echo late; exec sleep 60) &\necho $! > '" + pidFile.string() + "'\necho done\nexit 0\n");
    const auto took = std::chrono::steady_clock::now() - started;
    stopAndWait(pidFile);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output, "done\nlate\n");
    EXPECT_LT(took, cvii::test::patience(40s));
}

TEST_F(UpdateCommandTest, AMissingExecutableIsTheStartError)
{
    const auto result = updateCommand(sandbox().path("missing"), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, "POSIX");
}

} // namespace
} // namespace cvii::updater
