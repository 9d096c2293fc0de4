// The rescue runner in-process, on a socket pair: the hour's deadline (shortened), the stop's SIGKILL, the tool's
// checks on what is at its path, and the run of the very file that was hashed.
#include "drive/RecoveryReader/RescueRunner.h"

#include <array>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "platform/core/SystemClock.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitScale.h"

namespace cvii::recovery_reader {
namespace {

using namespace std::chrono_literals;

// Checks how a rescue program is verified, started and ended, using a fake ddrescue whose
// behaviour the FAKE_DDRESCUE variable picks. Each test gets its own executable copy and that
// copy's SHA-256 digest, which the verified open must match. The deadline test goes through
// runRescue and reads its replies from the other socket end; the others call openVerifiedTool and
// startProgram directly, the latter running whatever descriptor it is given.
class RescueRunnerTest : public test::SandboxedTest {
protected:
    RescueRunnerTest()
    {
        tool_ = sandbox()
                    .writeFile("engine/ddrescue", test::Sandbox::readFile(test::fixturePath("drive/ddrescue")), 0755)
                    .string();
        recovery_ = sandbox().makeFolder("staging/job/read-recovery").string();
        digest_ = *sha256HexOfFile(tool_);
    }

    // Runs the rescue with `timings` while the engine's end stays open and silent; answers what it sent.
    std::string rescueWithoutEngine(const RescueTimings& timings)
    {
        std::array<int, 2> pair{};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
        // Both ends close on return, not before: the engine's end must outlive runRescue, or the
        // runner would meet a hang-up instead of silence.
        const UniqueFd tool(pair[0]);
        const UniqueFd engine(pair[1]);
        Json request = Json::object();
        request["device"] = "/dev/sr0";
        request["tool"] = tool_;
        request["output"] = recovery_ + "/disc.iso";
        request["map"] = recovery_ + "/disc.map";
        request["size"] = 2048;
        Json configuration = Json::object();
        configuration["staging"] = sandbox().path("staging").string();
        platform::SystemClock clock;
        RescueEnvironment environment{
            clock, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }, digest_, timings};
        runRescue(
            tool.get(),
            request,
            configuration,
            "/dev/sr0",
            UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
            environment);
        std::string received;
        std::array<char, 256> bytes{};
        ssize_t got = 0;
        // The tool's end is still open here, so a blocking recv would hang once the replies are
        // read; with MSG_DONTWAIT an empty socket gives -1 and ends the loop.
        while ((got = ::recv(engine.get(), bytes.data(), bytes.size(), MSG_DONTWAIT)) > 0) {
            received.append(bytes.data(), static_cast<std::size_t>(got));
        }
        return received;
    }

    std::string tool_;
    std::string recovery_;
    std::string digest_;
    test::ScopedEnvironment environment_;
};

TEST_F(RescueRunnerTest, TheDeadlineStopsTheRunAndAStubbornOneIsKilled)
{
    // The run is told to stop after the first value and killed once the second has passed as well,
    // hence 250 + 400 = 650 ms for the stubborn case.
    const RescueTimings timings{250ms, 400ms, 20ms};
    struct Case {
        const char* mode;
        // The exit code or, for a run ended by a signal, the plain signal number: SIGTERM is
        // reported as 15, not as -15 or 143.
        int returncode;
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        {"polite", 7, 250ms},
        {"run", SIGTERM, 250ms},
        {"stubborn", SIGKILL, 650ms},
        // A run that ends by itself before anything else.
        {"exit:5", 5, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // runRescue works inside this process, so the fake program's mode must be in this
        // environment before the run starts.
        environment_.set("FAKE_DDRESCUE", c.mode);
        const auto start = std::chrono::steady_clock::now();
        const std::string received = rescueWithoutEngine(timings);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(
            received,
            "{\"state\":\"running\"}\n{\"returncode\":" + std::to_string(c.returncode) + ",\"state\":\"finished\"}\n");
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, cvii::test::patience(5s));
    }
}

TEST_F(RescueRunnerTest, OnlyARegularFileOfAtMost64MiBWithTheDigestIsOpened)
{
    struct Case {
        std::string name;
        std::string path;
        int error; // 0: opened
    };
    const std::string big = sandbox().writeFile("big/ddrescue", "").string();
    // Grows the empty file to 67108865 bytes, one over the limit. Its digest is wrong too, so
    // EFBIG rather than EPERM shows that the size is judged first.
    std::filesystem::resize_file(big, 64ULL * 1024 * 1024 + 1);
    // Links are followed and their target is judged. A FIFO without a writer would block a plain
    // open, and /dev/zero never ends, so both must be refused before such a wait or read.
    const Case cases[] = {
        {"the program", tool_, 0},
        {"through a link", sandbox().makeSymlink("link/ddrescue", tool_).string(), 0},
        {"a FIFO", sandbox().makeFifo("fifo/ddrescue").string(), EINVAL},
        {"a link to /dev/zero", sandbox().makeSymlink("zero/ddrescue", "/dev/zero").string(), EINVAL},
        {"a folder", sandbox().makeFolder("folder/ddrescue").string(), EINVAL},
        {"more than 64 MiB", big, EFBIG},
        {"another program", sandbox().writeFile("other/ddrescue", "#!/bin/sh\nexit 0\n", 0755).string(), EPERM},
        {"nothing", sandbox().path("missing/ddrescue").string(), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = openVerifiedTool(c.path, digest_);
        if (c.error == 0) {
            ASSERT_TRUE(opened.has_value());
            EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0); // NOLINT(cppcoreguidelines-pro-type-vararg)
        } else {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().code, c.error);
        }
    }
}

TEST_F(RescueRunnerTest, WhatRunsIsTheFileThatWasHashedNotWhatIsAtThePathLater)
{
    auto opened = openVerifiedTool(tool_, digest_);
    ASSERT_TRUE(opened.has_value());
    // Someone swaps the program after the check.
    const auto swapped = sandbox().writeFile("engine/swap", "#!/bin/sh\necho swapped\n", 0755);
    // The rename puts a new file at the path while the open descriptor keeps the old one; writing
    // into the old file in place would have changed the hashed bytes themselves.
    std::filesystem::rename(swapped, tool_);
    const auto logPath = sandbox().path("run.log");
    const UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    environment_.set("FAKE_DDRESCUE", std::nullopt);
    // tool_ is argument zero, so the log holds only the two after it: with no mode set, the fake
    // program prints its arguments one to a line.
    const auto pid = startProgram(opened->get(), {tool_, "first", "second"}, log.get());
    ASSERT_TRUE(pid.has_value());
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::Sandbox::readFile(logPath), "first\nsecond\n");
}

TEST_F(RescueRunnerTest, AProgramThatCannotRunIsAnErrorNotAStatus)
{
    const auto text = sandbox().writeFile("engine/not-a-program", "plain text, no interpreter line", 0644);
    const UniqueFd fd(::open(text.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd log(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // The text has neither execute permission nor an interpreter line, so the exec fails;
    // startProgram must report that itself instead of returning a pid whose exit status would look
    // like the program's own.
    const auto pid = startProgram(fd.get(), {"x"}, log.get());
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error().domain, "POSIX");
    EXPECT_NE(pid.error().code, 0);
}

} // namespace
} // namespace cvii::recovery_reader
