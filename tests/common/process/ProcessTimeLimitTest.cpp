// runProcess's time limit: SIGTERM to the group at the limit, SIGKILL after the grace, the ending as the kernel
// reports it, and the whole group (grandchildren too) ended.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Process.h"
#include "tests/common/process/ProcessTestSupport.h"
#include "tests/support/Sandbox.h"

namespace cvii {
namespace {

using namespace std::chrono_literals;
using test::childSpec;
using test::firstLine;
using test::processGone;
using test::programSpec;
using test::since;

class ProcessTimeLimitTest : public test::SandboxedTest {};

struct LimitedRun {
    Result<ProcessOutcome> outcome;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds took;
};

// Runs `spec` under time limit `limit`. A child that sets itself up first (installs a handler, ignores SIGTERM,
// starts a grandchild) and only then says so in its output can, on a badly overloaded machine, get the SIGTERM
// before it is set up; such a run shows it (no `ready` output) and is repeated with twice the limit, a few times.
LimitedRun runWithLimit(
    ProcessSpec spec,
    std::chrono::milliseconds limit,
    const std::function<bool(const ProcessOutcome&)>& ready = [](const ProcessOutcome&) { return true; })
{
    for (int attempt = 0;; ++attempt) {
        spec.timeLimit = limit;
        const auto start = std::chrono::steady_clock::now();
        auto outcome = runProcess(spec);
        const auto took = since(start);
        if (!outcome || ready(*outcome) || attempt == 5) {
            return LimitedRun{std::move(outcome), limit, took};
        }
        limit *= 2;
    }
}

bool saysReady(const ProcessOutcome& outcome)
{
    return outcome.output.rfind("ready\n", 0) == 0;
}

bool printedAPid(const ProcessOutcome& outcome)
{
    return !outcome.output.empty() && outcome.output.back() == '\n';
}

// The time limit ended the child with `signal`.
void expectEndedByTheLimit(const ProcessOutcome& outcome, int signal)
{
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.ending, ProcessOutcome::Ending::Signalled);
    EXPECT_EQ(outcome.signal, signal);
}

TEST_F(ProcessTimeLimitTest, HangingChildGetsSigtermAtTheLimit)
{
    auto spec = programSpec(sandbox().writeScript("hang.sh", "exec sleep 60\n"));
    spec.killGrace = 30s;
    const auto run = runWithLimit(spec, 200ms);
    ASSERT_TRUE(run.outcome) << run.outcome.error().message;
    const ProcessOutcome& outcome = *run.outcome;
    expectEndedByTheLimit(outcome, SIGTERM);
    EXPECT_EQ(outcome.status(), 128 + SIGTERM);
    EXPECT_GE(run.took, 200ms);
    EXPECT_LT(run.took, 20s) << "SIGTERM should have ended it long before the 30 s grace";
}

TEST_F(ProcessTimeLimitTest, ChildIgnoringSigtermGetsSigkillAfterTheGrace)
{
    // exec: the shell itself becomes the sleep that ignores SIGTERM.
    auto spec = programSpec(sandbox().writeScript("stubborn.sh", "trap '' TERM\necho ready\nexec sleep 60\n"));
    spec.killGrace = 300ms;
    const auto run = runWithLimit(spec, 200ms, saysReady);
    ASSERT_TRUE(run.outcome) << run.outcome.error().message;
    const ProcessOutcome& outcome = *run.outcome;
    expectEndedByTheLimit(outcome, SIGKILL);
    EXPECT_EQ(outcome.status(), 137);
    EXPECT_GE(run.took, run.limit + 300ms);
    EXPECT_LT(run.took, 30s);
}

TEST_F(ProcessTimeLimitTest, ChildCatchingSigtermEndsAsItChooses)
{
    const auto run = runWithLimit(childSpec({"catch-term", "7"}), 200ms, saysReady);
    ASSERT_TRUE(run.outcome) << run.outcome.error().message;
    const ProcessOutcome& outcome = *run.outcome;
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.ending, ProcessOutcome::Ending::Exited);
    EXPECT_EQ(outcome.exitStatus, 7);
    EXPECT_EQ(outcome.output, "ready\n") << "output captured before the limit is kept";
}

TEST_F(ProcessTimeLimitTest, ChildWithinTheLimitIsNotTimedOut)
{
    auto spec = childSpec({"exit", "22"});
    spec.timeLimit = 60s;
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->timedOut);
    EXPECT_EQ(outcome->status(), 22);
}

TEST_F(ProcessTimeLimitTest, HugeLimitsDoNotOverflow)
{
    auto spec = childSpec({"exit", "0"});
    spec.timeLimit = std::chrono::milliseconds::max();
    spec.killGrace = std::chrono::milliseconds::max();
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->timedOut);
    EXPECT_TRUE(outcome->succeeded());

    // And a negative limit is an immediate one.
    spec = programSpec(sandbox().writeScript("hang.sh", "exec sleep 60\n"));
    spec.timeLimit = -5s;
    spec.killGrace = -5s;
    const auto start = std::chrono::steady_clock::now();
    outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->timedOut);
    EXPECT_LT(since(start), 20s);
}

TEST_F(ProcessTimeLimitTest, StoppedChildIsStillEnded)
{
    auto spec = childSpec({"raise", std::to_string(SIGSTOP)});
    spec.killGrace = 30s;
    const auto run = runWithLimit(spec, 200ms);
    ASSERT_TRUE(run.outcome) << run.outcome.error().message;
    expectEndedByTheLimit(*run.outcome, SIGTERM);
    EXPECT_LT(run.took, 20s);
}

TEST_F(ProcessTimeLimitTest, TheLimitReachesGrandchildren)
{
    // The shell waits for a background sleep; both are in the child's group and both get the SIGTERM.
    auto spec = programSpec(sandbox().writeScript("parent.sh", "sleep 60 &\necho $!\nwait\n"));
    spec.killGrace = 30s;
    const auto run = runWithLimit(spec, 300ms, printedAPid);
    ASSERT_TRUE(run.outcome) << run.outcome.error().message;
    const ProcessOutcome& outcome = *run.outcome;
    expectEndedByTheLimit(outcome, SIGTERM);
    ASSERT_TRUE(printedAPid(outcome));
    const pid_t grandchild = std::stoi(outcome.output);
    ASSERT_GT(grandchild, 1);
    EXPECT_TRUE(test::waitFor([&] { return processGone(grandchild); })) << "grandchild " << grandchild;
}

TEST_F(ProcessTimeLimitTest, GrandchildIgnoringSigtermIsKilledWhenTheChildEnds)
{
    // The background sleep ignores SIGTERM, the shell does not: once the shell has ended, what is left of the
    // group gets SIGKILL without waiting out the (long) grace, and without holding the runner on the pipes the
    // grandchild still has open. (A SIGTERM that lands while the shell itself still ignores it leads to the
    // grace's SIGKILL instead: that run is repeated.)
    auto spec =
        programSpec(sandbox().writeScript("parent.sh", "trap '' TERM\nsleep 60 &\ntrap - TERM\necho $!\nwait\n"));
    spec.killGrace = 20s;
    const auto run = runWithLimit(
        spec, 300ms, [](const ProcessOutcome& outcome) { return printedAPid(outcome) && outcome.signal != SIGKILL; });
    ASSERT_TRUE(run.outcome) << run.outcome.error().message;
    const ProcessOutcome& outcome = *run.outcome;
    EXPECT_LT(run.took, run.limit + 15s);
    expectEndedByTheLimit(outcome, SIGTERM);
    ASSERT_TRUE(printedAPid(outcome));
    const pid_t grandchild = std::stoi(outcome.output);
    ASSERT_GT(grandchild, 1);
    EXPECT_TRUE(test::waitFor([&] { return processGone(grandchild); })) << "grandchild " << grandchild;
}

TEST_F(ProcessTimeLimitTest, WithoutItsOwnGroupTheChildItselfIsSignalled)
{
    auto spec = programSpec(sandbox().writeScript("hang.sh", "exec sleep 60\n"));
    spec.ownProcessGroup = false; // shares our group: a group signal would hit this test process
    const auto run = runWithLimit(spec, 200ms);
    ASSERT_TRUE(run.outcome) << run.outcome.error().message;
    expectEndedByTheLimit(*run.outcome, SIGTERM);
}

TEST_F(ProcessTimeLimitTest, AStopFromAnotherThreadEndsTheChildAndItsGroupAsTheLimitWould)
{
    // Each script starts a helper that ignores SIGTERM and writes its pid to the file named by its argument.
    struct Case {
        const char* name;
        const char* script;
        int signal; // what the child ends with
    };
    const std::vector<Case> cases = {
        {"a child that ends on SIGTERM: its helper goes with it",
         "trap '' TERM\nsleep 60 &\ntrap - TERM\necho $! > \"$1\"\nwait\n",
         SIGTERM},
        {"a child that ignores SIGTERM too: SIGKILL after the grace",
         "trap '' TERM\nsleep 60 &\necho $! > \"$1\"\nexec sleep 60\n",
         SIGKILL},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ids = sandbox().path("helper-" + std::to_string(++index));
        auto spec = programSpec(sandbox().writeScript("stopped.sh", c.script), {ids.string()});
        spec.killGrace = 300ms;
        spec.stop = std::make_shared<ProcessStop>();
        std::thread requester([&] {
            static_cast<void>(test::waitFor([&] { return !firstLine(ids).empty(); }));
            spec.stop->request();
        });
        auto outcome = runProcess(spec);
        requester.join();
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_TRUE(outcome->stopped);
        EXPECT_FALSE(outcome->timedOut);
        EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Signalled);
        EXPECT_EQ(outcome->signal, c.signal);
        const pid_t helper = std::stoi("0" + firstLine(ids));
        ASSERT_GT(helper, 1);
        EXPECT_TRUE(test::waitFor([&] { return processGone(helper); })) << "helper " << helper;
    }
}

TEST_F(ProcessTimeLimitTest, AStopRequestedBeforeTheStartStartsNothing)
{
    const auto ran = sandbox().path("ran");
    auto spec = programSpec(sandbox().writeScript("note.sh", "touch \"$1\"\n"), {ran.string()});
    spec.stop = std::make_shared<ProcessStop>();
    spec.stop->request();
    spec.stop->request(); // once is enough
    const auto outcome = runProcess(spec);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().domain, "POSIX");
    EXPECT_EQ(outcome.error().code, ECANCELED);
    EXPECT_FALSE(std::filesystem::exists(ran));

    // A stop that is never requested changes nothing.
    spec.stop = std::make_shared<ProcessStop>();
    const auto finished = runProcess(spec);
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_TRUE(finished->succeeded());
    EXPECT_FALSE(finished->stopped);
    EXPECT_TRUE(std::filesystem::exists(ran));
}

TEST_F(ProcessTimeLimitTest, ChildFinishingWhileOutputStillFlowsIsNotCutShort)
{
    auto spec = childSpec({"spew", std::to_string(std::size_t{1} << 20U)});
    spec.timeLimit = 60s;
    auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->timedOut);
    EXPECT_EQ(outcome->output.size(), std::size_t{1} << 20U);
    EXPECT_EQ(outcome->error.size(), std::size_t{2} << 20U);
}

} // namespace
} // namespace cvii
