// The player window when the application ends: every streaming process, the one that plays and one still
// stopping, is ended with the helpers of its group before the application's terminate() returns, even when it
// ignores the end of its input and the terminate request.
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiApplication.h"
#include "tests/main/player/LibraryMovieWindowFixture.h"
#include "tests/support/ToolRun.h"

namespace cvii::player {
namespace {

using namespace std::chrono_literals;
using namespace test_fixture;

class LibraryMovieTerminationTest : public LibraryMovieWindowTest {
protected:
    LibraryMovieTerminationTest()
    {
        // Long enough that nothing is killed before the test looks unless the ending of the application waits.
        stopLimits = {1s, 1s};
        // Ignores the end of its input and the terminate request, and leaves a helper in its group (which
        // ignores the request too); notes both process ids.
        writeStreamingScript(
            "trap '' TERM\n"
            "sleep 300 &\n"
            "echo $$ $! >> \"$PWD/group.txt\"\n" +
            kServingScript.substr(0, kServingScript.find("exec cat")) + "exec sleep 300\n");
    }
    ~LibraryMovieTerminationTest() override
    {
        // Should the ending have left something running, it goes now (the leaders are reaped by their process
        // objects; a helper belongs to init).
        for (const pid_t pid : started()) {
            if (!test::processGone(pid)) {
                ::kill(pid, SIGKILL);
            }
        }
    }

    std::vector<pid_t> started() const
    {
        std::vector<pid_t> pids;
        std::ifstream file(runtime / "group.txt");
        for (pid_t pid = 0; file >> pid;) {
            pids.push_back(pid);
        }
        return pids;
    }
    // Every process the streaming scripts started is gone (a killed helper may need a moment to be a zombie).
    ::testing::AssertionResult allGone() const
    {
        const auto pids = started();
        if (pids.empty()) {
            return ::testing::AssertionFailure() << "no streaming process started";
        }
        for (const pid_t pid : pids) {
            if (!test::waitFor([&] { return test::processGone(pid); }, 200ms)) {
                return ::testing::AssertionFailure() << "process " << pid << " still runs";
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(LibraryMovieTerminationTest, TheStreamThatPlaysIsEndedWithItsHelpersBeforeTheApplicationEnds)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    ASSERT_EQ(started().size(), 2U);
    kit.application().terminate();
    EXPECT_TRUE(allGone());
    EXPECT_FALSE(session().hasProcesses());
}

TEST_F(LibraryMovieTerminationTest, AStreamStillStoppingIsEndedWithItsHelpersBeforeTheApplicationEnds)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    // A restart stops it; the next one waits for its end, which the application's end comes before.
    session().restartStream(movie, {100, true, std::nullopt}, false);
    queue.runUntilIdle();
    ASSERT_TRUE(session().hasProcesses());
    ASSERT_FALSE(session().hasWorker());
    kit.application().terminate();
    EXPECT_TRUE(allGone());
    EXPECT_FALSE(session().hasProcesses());
    queue.runUntilIdle();
    EXPECT_FALSE(session().hasWorker()); // nothing starts after the end
}

} // namespace
} // namespace cvii::player
