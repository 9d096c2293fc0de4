// run(): a child with exactly the environment given, both streams in one pipe read to its end, the start of its
// output kept as UTF-8, and its status, a signal's included, without ever failing.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Process.h"
#include "tests/common/process/ProcessTestSupport.h"
#include "tests/support/Sandbox.h"

namespace cvii {
namespace {

using test::childProgram;

const std::vector<std::string> kEnvironment = {
    "HOME=/home/tester",
    "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
    "LANG=en_US.UTF-8",
};

class ProcessRunTest : public test::SandboxedTest {};

TEST_F(ProcessRunTest, TheChildSeesExactlyTheEnvironmentGivenAndOnlyItsStandardStreams)
{
    const RunResult environment = run(childProgram(), {"environ"}, kEnvironment);
    EXPECT_EQ(environment.status, 0);
    EXPECT_EQ(environment.output, "HOME=/home/tester\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\nLANG=en_US.UTF-8\n");

    const RunResult descriptors = run(childProgram(), {"fds"}, kEnvironment);
    EXPECT_EQ(descriptors.status, 0);
    EXPECT_EQ(descriptors.output, "0\n1\n2\n");
}

TEST_F(ProcessRunTest, BothStreamsGoIntoOneOutputInTheOrderWritten)
{
    const RunResult result = run(childProgram(), {"both"}, kEnvironment);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "out1\nerr\nout2\n");
}

TEST_F(ProcessRunTest, StatusesAndSignals)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"exit", "0"}, 0},
        {{"exit", "22"}, 22},
        {{"exit", "23"}, 23},
        {{"exit", "24"}, 24},
        {{"exit", "3"}, 3},
        // A signal's number never comes through as a status a caller gives meaning to.
        {{"raise", std::to_string(SIGKILL)}, 128 + SIGKILL},
        {{"raise", std::to_string(SIGUSR2)}, 128 + SIGUSR2},
        {{"raise", std::to_string(SIGTERM)}, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(run(childProgram(), c.arguments, kEnvironment).status, c.status);
    }
}

TEST_F(ProcessRunTest, AChildThatCannotStartAnswersMinusOneAndTheFixedSentence)
{
    const std::filesystem::path notExecutable = sandbox().writeFile("tool", "#!/bin/sh\nexit 0\n", 0644);
    for (const std::filesystem::path& program :
         {sandbox().path("missing"), notExecutable, sandbox().root(), std::filesystem::path("relative/tool")}) {
        SCOPED_TRACE(program);
        const RunResult result = run(program, {}, kEnvironment);
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.output, "The installer could not start its setup tool.");
    }
}

TEST_F(ProcessRunTest, ATalkativeChildIsReadToItsEndAndItsFirst8192BytesKept)
{
    // 200 KiB on each stream: more than a pipe holds, so a runner that stopped reading would hang the child.
    const RunResult result = run(childProgram(), {"spew", "204800"}, kEnvironment);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.size(), 8192U);
    EXPECT_EQ(result.output, std::string(8192, 'e'));
}

TEST_F(ProcessRunTest, ACharacterCutAtTheLimitBecomesOneReplacementCharacter)
{
    // 8,191 ASCII bytes, then "’" (three bytes) of which only the first fits, then more text.
    const std::filesystem::path script = sandbox().writeScript(
        "talk", "head -c 8191 /dev/zero | tr '\\0' 'a'\nprintf '\\342\\200\\231 and the rest\\n'\n");
    const RunResult result = run(script, {}, kEnvironment);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(8191, 'a') + "\xEF\xBF\xBD");
}

} // namespace
} // namespace cvii
