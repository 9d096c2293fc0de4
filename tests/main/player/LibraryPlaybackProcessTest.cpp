// The streaming process with real scripts: its command line, its offer line, and how it is stopped.
#include "main/player/LibraryPlaybackProcess.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ManualWorkerPool.h"
#include "tests/main/player/StreamAddresses.h"
#include "tests/support/QueuePump.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::player {
namespace {

using test_fixture::kOfferedStream;

using namespace std::chrono_literals;

// Starts real child processes through LibraryPlaybackProcess and checks their launch, the reading
// of their offer and the ways they end. A test writes a shell script into the runtime folder,
// start() runs it through a fake interpreter, and the script leaves traces in files that the test
// reads back. Offers and finish answers arrive through the manual queue, so readOffer and finish
// run it themselves, while the stop limits pass in real time.
const std::string kOffer = R"({"url":")" + kOfferedStream + R"(","origin":0,"duration":60})";

class LibraryPlaybackProcessTest : public test::SandboxedTest {
protected:
    // The shift drops -E, -s and -B, so /bin/sh gets the script's path first and the script sees
    // the movie as its $1. The exec keeps the process id, so a signal sent to the started process
    // reaches the traps in the script.
    LibraryPlaybackProcessTest()
    {
        runtime = sandbox().makeFolder("Runtime");
        // The interpreter notes how it was called and where, then runs the script as a shell script.
        python = sandbox().writeScript(
            "bin/python3",
            "printf '%s\\n' \"$@\" > \"$PWD/arguments.txt\"\n"
            "pwd > \"$PWD/folder.txt\"\n"
            "shift 3\n"
            "exec /bin/sh \"$@\"\n");
        movie = sandbox().writeFile("Movies/Film (2001).mkv", "matroska");
    }

    void writeStreamingScript(const std::string& body) { sandbox().writeFile("Runtime/library_playback.py", body); }

    LibraryPlaybackLaunch launch(double target = 0) const { return {movie, target, runtime, python.string()}; }

    // A failed start is recorded as a test failure and gives null, so callers assert the pointer
    // before using it.
    std::unique_ptr<LibraryPlaybackProcess> start(double target = 0, LibraryPlaybackStopLimits limits = {})
    {
        auto process = LibraryPlaybackProcess::start(launch(target), [this] { ++exits; }, limits);
        EXPECT_TRUE(process) << (process ? "" : process.error().message);
        return process ? std::move(*process) : nullptr;
    }

    std::optional<LibraryStreamOffer> readOffer(LibraryPlaybackProcess& process)
    {
        // The outer optional tells whether the callback ran, the inner one whether it brought an
        // offer. The caller gets nullopt for both lacks, but a callback that did not run also
        // fails the test.
        std::optional<std::optional<LibraryStreamOffer>> answer;
        process.readOffer(workers, queue, [&](std::optional<LibraryStreamOffer> offer) { answer = std::move(offer); });
        // The read runs here, on the test's own thread, and can block until the script's output
        // ends; its answer then waits in the queue for the next call.
        workers.runAll();
        queue.runUntilIdle();
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(std::nullopt);
    }

    // The helper's process id, once the script has written it whole to "helper.txt"; 0 when it never does.
    pid_t helperPid() const
    {
        const auto file = runtime / "helper.txt";
        // The redirection creates the file empty before echo fills it, and stoi throws on empty
        // text. The closing newline shows that the number is complete, not 43 out of 4312.
        const auto written = [&] {
            return std::filesystem::exists(file) && test::Sandbox::readFile(file).ends_with('\n');
        };
        return test::waitFor(written) ? std::stoi(test::Sandbox::readFile(file)) : 0;
    }

    bool finish(LibraryPlaybackProcess& process)
    {
        bool done = false;
        process.finish(queue, [&] { done = true; });
        return test::pumpUntil(queue, [&] { return done; }, 20s);
    }

    std::filesystem::path runtime;
    std::filesystem::path python;
    std::filesystem::path movie;
    // Atomic because the count rises while tests merely poll or sleep, without running the queue.
    std::atomic<int> exits{0};
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::ManualWorkerPool workers;
};

TEST_F(LibraryPlaybackProcessTest, RunsTheScriptWithItsNineArgumentsInTheRuntimeFolder)
{
    writeStreamingScript("printf '%s\\n' '" + kOffer + "'\ncat > /dev/null\n");
    auto process = start(5400);
    ASSERT_TRUE(process);
    const auto offer = readOffer(*process);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->url, kOfferedStream);
    EXPECT_EQ(offer->duration, 60.0);
    ASSERT_TRUE(finish(*process));
    EXPECT_EQ(
        test::Sandbox::readFile(runtime / "arguments.txt"),
        "-E\n-s\n-B\n" + (runtime / "library_playback.py").string() + "\n" + movie.string() +
            "\n--timeline\n--seek\n5400.0\n--pgs\n");
    EXPECT_EQ(test::Sandbox::readFile(runtime / "folder.txt"), runtime.string() + "\n");
}

TEST_F(LibraryPlaybackProcessTest, TheOfferLineMustEndWithinTheFirst16384Bytes)
{
    // The limit counts the newline. After 16383 bytes of text the newline is byte 16384 and the
    // line is read; after 16384 it would be byte 16385, and the offer is refused with or without
    // it.
    const struct {
        std::size_t lineBytes;
        bool newline;
        bool read;
    } cases[] = {
        {16383, true, true},
        {16384, true, false},
        {16384, false, false},
        {kOffer.size(), false, false}, // the process ends before its newline
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineBytes);
        std::string line = kOffer;
        // Spaces go in before the closing brace, where JSON allows them, so the length changes but
        // the offer stays valid. The last case adds none: a whole offer is refused just for
        // lacking its newline.
        line.insert(line.size() - 1, std::string(c.lineBytes - kOffer.size(), ' '));
        sandbox().writeFile("offer.txt", line + (c.newline ? "\n" : ""));
        writeStreamingScript("cat '" + sandbox().path("offer.txt").string() + "'\n");
        auto process = start();
        ASSERT_TRUE(process);
        EXPECT_EQ(readOffer(*process).has_value(), c.read);
        ASSERT_TRUE(finish(*process));
    }
}

TEST_F(LibraryPlaybackProcessTest, OnlyTheFirstLineIsReadAndARefusedOfferGivesNothing)
{
    writeStreamingScript(
        "printf '%s\\n%s\\n' '" + kOffer +
        "' '{\"url\":\"other\"}'\n"
        "cat > /dev/null\n");
    auto process = start();
    ASSERT_TRUE(process);
    const auto offer = readOffer(*process);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->url, kOfferedStream);
    ASSERT_TRUE(finish(*process));

    // This offer has no duration, which the accepted one has. The script is replaced after the
    // first process has finished, because a shell may read its file bit by bit while it runs.
    writeStreamingScript("printf '%s\\n' '{\"url\":\"http://127.0.0.1:8778/abcdefghijklmnopqrstuvwx/movie.m3u8\","
                         "\"origin\":0}'\ncat > /dev/null\n");
    process = start();
    ASSERT_TRUE(process);
    EXPECT_FALSE(readOffer(*process));
    ASSERT_TRUE(finish(*process));
}

TEST_F(LibraryPlaybackProcessTest, StoppingClosesStandardInputAndAPromptExitIsNeverSignalled)
{
    // A SIGTERM would add a "terminated" line to the log, so a log with just "end-of-input" shows
    // that closing the input was enough.
    writeStreamingScript("trap 'echo terminated >> \"$PWD/log.txt\"' TERM\n"
                         "cat > /dev/null\n"
                         "echo end-of-input >> \"$PWD/log.txt\"\n");
    auto process = start(0, {200ms, 200ms});
    ASSERT_TRUE(process);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(process->hasExited());
    process->stop();
    process->stop();
    ASSERT_TRUE(finish(*process));
    std::this_thread::sleep_for(500ms); // past both limits
    EXPECT_EQ(test::Sandbox::readFile(runtime / "log.txt"), "end-of-input\n");
    EXPECT_EQ(exits.load(), 1);
}

TEST_F(LibraryPlaybackProcessTest, AProcessThatIgnoresItsInputIsTerminatedAfterTheDelay)
{
    // The script never reads its input, so closing it has no effect. A shell runs a trap once its
    // current command ends, so the short sleeps let it answer SIGTERM within about 0.05 s.
    writeStreamingScript("trap 'echo terminated > \"$PWD/log.txt\"; exit 3' TERM\n"
                         "while :; do sleep 0.05; done\n");
    auto process = start(0, {300ms, 10s});
    ASSERT_TRUE(process);
    process->stop();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(process->hasExited());
    ASSERT_TRUE(finish(*process));
    EXPECT_EQ(test::Sandbox::readFile(runtime / "log.txt"), "terminated\n");
    EXPECT_EQ(exits.load(), 1);
}

TEST_F(LibraryPlaybackProcessTest, AHungProcessAndItsHelpersAreKilledAfterTheTerminateRequest)
{
    // An ignored signal stays ignored in children and across exec, so neither sleep reacts to
    // SIGTERM, and it takes SIGKILL to end them before their 60 s are over.
    writeStreamingScript("trap '' TERM\n"
                         "sleep 60 &\n"
                         "echo $! > \"$PWD/helper.txt\"\n"
                         "exec sleep 60\n");
    auto process = start(0, {100ms, 300ms});
    ASSERT_TRUE(process);
    // Waiting for the id also makes sure that the trap is set and the helper runs before the stop
    // begins.
    const pid_t helper = helperPid();
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(finish(*process));
    EXPECT_TRUE(test::waitFor([&] { return test::processGone(helper); }));
    EXPECT_EQ(exits.load(), 1);
}

TEST_F(LibraryPlaybackProcessTest, AHelperLeftByAProcessThatEndedAtItsTerminateRequestIsKilledWithIt)
{
    // The subshell ignores SIGTERM and turns into the sleep under the same id, while the main
    // script exits on SIGTERM. The helper would outlive it unless killed as well.
    writeStreamingScript("(trap '' TERM; exec sleep 60) &\n"
                         "echo $! > \"$PWD/helper.txt\"\n"
                         "trap 'exit 3' TERM\n"
                         "while :; do sleep 0.05; done\n");
    auto process = start(0, {100ms, 20s});
    ASSERT_TRUE(process);
    const pid_t helper = helperPid();
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(finish(*process)); // it ends at the terminate request, long before any SIGKILL would be due
    // The second limit is 20 s, so a helper gone within 2 s cannot have been killed by that limit
    // running out.
    EXPECT_TRUE(test::waitFor([&] { return test::processGone(helper); }, 2s));
    if (!test::processGone(helper)) {
        ::kill(helper, SIGKILL);
    }
}

TEST_F(LibraryPlaybackProcessTest, StopAndWaitBlocksUntilAHungProcessAndItsHelpersAreKilled)
{
    writeStreamingScript("trap '' TERM\n"
                         "sleep 60 &\n"
                         "echo $! > \"$PWD/helper.txt\"\n"
                         "exec sleep 60\n");
    auto process = start(0, {200ms, 200ms});
    ASSERT_TRUE(process);
    const pid_t helper = helperPid();
    ASSERT_GT(helper, 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(process->stopAndWait());
    EXPECT_GE(std::chrono::steady_clock::now() - began, 400ms); // both limits ran out
    EXPECT_TRUE(process->hasExited());
    EXPECT_TRUE(test::waitFor([&] { return test::processGone(helper); }, 1s));
    EXPECT_TRUE(process->stopAndWait()); // an ended process answers at once
    // The exit callback may run after stopAndWait has returned, so the count is polled.
    EXPECT_TRUE(test::waitFor([&] { return exits.load() == 1; }));
}

TEST_F(LibraryPlaybackProcessTest, AnExitByItselfIsReportedOnceAndStopStaysHarmless)
{
    writeStreamingScript("exit 4\n");
    auto process = start();
    ASSERT_TRUE(process);
    ASSERT_TRUE(test::waitFor([&] { return exits.load() == 1; }));
    EXPECT_TRUE(process->hasExited());
    EXPECT_FALSE(readOffer(*process));
    ASSERT_TRUE(finish(*process));
    process.reset();
    EXPECT_EQ(exits.load(), 1);
}

TEST_F(LibraryPlaybackProcessTest, StoppingEndsAnOfferReadThatIsStillWaiting)
{
    writeStreamingScript("cat > /dev/null\nsleep 0.2\n");
    auto process = start();
    ASSERT_TRUE(process);
    std::optional<std::optional<LibraryStreamOffer>> answer;
    process->readOffer(workers, queue, [&](std::optional<LibraryStreamOffer> offer) { answer = std::move(offer); });
    // The read blocks its thread, so it gets one of its own; on the test's thread it would keep
    // stop() from being reached.
    std::thread reader([&] { workers.runAll(); });
    std::this_thread::sleep_for(50ms);
    process->stop();
    reader.join();
    queue.runUntilIdle();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
    ASSERT_TRUE(finish(*process));
}

TEST_F(LibraryPlaybackProcessTest, AnInterpreterThatCannotStartIsAnErrorAndNothingRuns)
{
    auto bad = launch();
    bad.python = sandbox().path("bin/missing").string();
    const auto process = LibraryPlaybackProcess::start(bad, [this] { ++exits; });
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error().domain, "POSIX");
    // Leaves time for a stray exit callback, which must not come when the start failed.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(exits.load(), 0);
}

} // namespace
} // namespace cvii::player
