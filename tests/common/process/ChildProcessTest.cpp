// ChildProcess itself: waiting against a deadline, signalling from another thread, stop signals, moving, and
// destruction of a child that is still running.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Process.h"
#include "tests/common/process/ProcessTestSupport.h"
#include "tests/support/Sandbox.h"

namespace cvii {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::childSpec;
using test::firstLine;
using test::processGone;
using test::processState;
using test::programSpec;
using test::since;

class ChildProcessTest : public test::SandboxedTest {};

// True when `pid` is no child of ours any more (reaped), checked without reaping anything else.
bool reaped(pid_t pid)
{
    // WNOWAIT leaves an ended child waitable, so this probe cannot do the reaping it is checking
    // for, and WNOHANG keeps a running child from blocking it. A running child or a zombie makes
    // waitid return 0; ECHILD means the pid is no child of this process.
    siginfo_t info{};
    errno = 0;
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

TEST_F(ChildProcessTest, WaitUntilReturnsNothingAtTheDeadlineAndTheOutcomeLater)
{
    auto child = ChildProcess::start(childSpec({"catch-term", "9"}));
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_GT(child->pid(), 0);
    // A SIGTERM that arrived before the child had its handler in place would kill it, and the
    // outcome would be Signalled instead of Exited with 9.
    ASSERT_TRUE(test::waitFor([&] { return test::catchesSignal(child->pid(), SIGTERM); }));

    EXPECT_FALSE(child->waitUntil(Clock::now() - 1s)) << "a past deadline: one look, no outcome yet";
    const auto start = Clock::now();
    EXPECT_FALSE(child->waitUntil(start + 150ms));
    // The child is still running, so the wait must use its full 150 ms. The upper bound is wide
    // enough for a slow machine.
    EXPECT_GE(since(start), 150ms);
    EXPECT_LT(since(start), 30s);

    ASSERT_TRUE(child->sendSignal(SIGTERM));
    auto outcome = child->waitUntil(std::nullopt);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Exited);
    EXPECT_EQ(outcome->exitStatus, 9);
    EXPECT_EQ(outcome->output, "ready\n");
    EXPECT_FALSE(outcome->timedOut);

    // The kernel gives a status out once, and the child is reaped by now, so a repeated call
    // depends on the outcome having been kept, output included.
    auto again = child->waitUntil(Clock::now());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->exitStatus, 9);
    EXPECT_EQ(again->output, "ready\n");
    EXPECT_TRUE(reaped(child->pid()));
}

TEST_F(ChildProcessTest, ExtremeDeadlines)
{
    auto child = ChildProcess::start(childSpec({"catch-term", "5"}));
    ASSERT_TRUE(child) << child.error().message;
    // The earliest time the clock can express must act as a deadline long past, without the
    // subtraction from now overflowing.
    EXPECT_FALSE(child->waitUntil(Clock::time_point::min()));
    ASSERT_TRUE(test::waitFor([&] { return test::catchesSignal(child->pid(), SIGTERM); }));
    ASSERT_TRUE(child->sendSignal(SIGTERM));
    // The time left until this deadline is far more milliseconds than an int holds, so a timeout
    // worked out from it has to be capped.
    auto outcome = child->waitUntil(Clock::time_point::max());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status(), 5);
}

TEST_F(ChildProcessTest, OutputAccumulatesAcrossShortWaits)
{
    // 1 << 20 is 1,048,576 bytes, far more than a pipe holds by default, so the child can finish
    // only if the short waits keep emptying both streams.
    constexpr std::size_t size = std::size_t{1} << 20U;
    auto child = ChildProcess::start(childSpec({"spew", std::to_string(size)}));
    ASSERT_TRUE(child) << child.error().message;
    std::optional<ProcessOutcome> outcome;
    // Bounds the loop, so that a child stuck on a full pipe fails the test instead of hanging it.
    const auto giveUp = Clock::now() + 60s;
    while (!outcome && Clock::now() < giveUp) {
        outcome = child->waitUntil(Clock::now() + 1ms);
    }
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(outcome->output, std::string(size, 'o'));
    // Standard error carries two runs, 2,097,152 bytes together; the change of letter would show
    // bytes lost or reordered between waits.
    EXPECT_EQ(outcome->error, std::string(size, 'e') + std::string(size, 'E'));
}

TEST_F(ChildProcessTest, SendSignalFromAnotherThreadWhileWaiting)
{
    // exec puts sleep in the shell's place, so the pid that gets the signal is the sleep itself.
    auto child = ChildProcess::start(programSpec(sandbox().writeScript("hang.sh", "exec sleep 60\n")));
    ASSERT_TRUE(child) << child.error().message;
    std::atomic<bool> sent{false};
    std::thread signaller([&] {
        // Gives the main thread time to be inside waitUntil when the signal goes out. An earlier
        // signal would still pass the test, but would not exercise the wait.
        std::this_thread::sleep_for(200ms);
        sent = static_cast<bool>(child->sendSignal(SIGTERM));
    });
    const auto start = Clock::now();
    auto outcome = child->waitUntil(start + 50s);
    // Joined ahead of the ASSERT that can leave the test, because destroying a joinable
    // std::thread terminates the program.
    signaller.join();
    EXPECT_TRUE(sent.load());
    ASSERT_TRUE(outcome) << "the signal should have ended the child well before the deadline";
    EXPECT_LT(since(start), 20s);
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Signalled);
    EXPECT_EQ(outcome->signal, SIGTERM);
    EXPECT_FALSE(outcome->timedOut);
}

TEST_F(ChildProcessTest, SignalGroupFromAnotherThreadReachesGrandchildren)
{
    const auto pidFile = sandbox().path("grandchild.pid");
    // The background sleep stays in the shell's process group, since a script runs without job
    // control, and its pid goes to the file named by $1.
    auto child = ChildProcess::start(
        programSpec(sandbox().writeScript("parent.sh", "sleep 30 &\necho $! > \"$1\"\nwait\n"), {pidFile.string()}));
    ASSERT_TRUE(child) << child.error().message;
    // The redirection creates the file before echo fills it, so the test waits for a first line
    // and not for the file to exist.
    ASSERT_TRUE(test::waitFor([&] { return !firstLine(pidFile).empty(); }));
    const pid_t grandchild = std::stoi(firstLine(pidFile));

    std::atomic<bool> sent{false};
    std::thread signaller([&] { sent = static_cast<bool>(child->signalGroup(SIGTERM)); });
    auto outcome = child->waitUntil(Clock::now() + 30s);
    signaller.join();
    EXPECT_TRUE(sent.load());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Signalled);
    EXPECT_EQ(outcome->signal, SIGTERM);
    // The grandchild is not ours to wait for, so its end is polled; it may vanish a little later
    // than the child.
    EXPECT_TRUE(test::waitFor([&] { return processGone(grandchild); }));
}

TEST_F(ChildProcessTest, SignalsFailOnceReaped)
{
    auto child = ChildProcess::start(childSpec({"exit", "0"}));
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_TRUE(child->waitUntil(std::nullopt));
    // After reaping, the kernel may give the same pid to another process, so both calls must
    // refuse with ESRCH instead of signalling a stranger.
    const Status direct = child->sendSignal(SIGTERM);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().code, ESRCH);
    const Status group = child->signalGroup(SIGTERM);
    ASSERT_FALSE(group);
    EXPECT_EQ(group.error().code, ESRCH);
}

TEST_F(ChildProcessTest, SignalGroupNeedsItsOwnGroup)
{
    auto spec = childSpec({"exit", "0"});
    // The child now shares the test's own group, so a group signal would hit the test process too;
    // hence the refusal with EINVAL.
    spec.ownProcessGroup = false;
    auto child = ChildProcess::start(spec);
    ASSERT_TRUE(child) << child.error().message;
    const Status group = child->signalGroup(SIGTERM);
    ASSERT_FALSE(group);
    EXPECT_EQ(group.error().code, EINVAL);
    ASSERT_TRUE(child->waitUntil(std::nullopt));
}

TEST_F(ChildProcessTest, StopSignalLeavesTheChildRunningSoItNeverReadsAsStatus22)
{
    // SIGTTOU (22) stops rather than ends a process: no outcome until something ends it; SIGKILL then gives 137.
    auto child = ChildProcess::start(childSpec({"raise", std::to_string(SIGTTOU)}));
    ASSERT_TRUE(child) << child.error().message;
    const pid_t pid = child->pid();
    // 'T' is the state Linux shows for a stopped process.
    ASSERT_TRUE(test::waitFor([&] { return processState(pid) == 'T'; })) << processState(pid);
    EXPECT_FALSE(child->waitUntil(Clock::now() + 100ms));
    // SIGKILL ends even a stopped process, whereas a SIGTERM would stay pending until the child
    // was continued.
    ASSERT_TRUE(child->sendSignal(SIGKILL));
    auto outcome = child->waitUntil(std::nullopt);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Signalled);
    EXPECT_EQ(outcome->signal, SIGKILL);
    EXPECT_EQ(outcome->status(), 137);

    // Continued, it carries on (and here exits 100).
    child = ChildProcess::start(childSpec({"raise", std::to_string(SIGTTOU)}));
    ASSERT_TRUE(child) << child.error().message;
    const pid_t second = child->pid();
    ASSERT_TRUE(test::waitFor([&] { return processState(second) == 'T'; }));
    ASSERT_TRUE(child->sendSignal(SIGCONT));
    outcome = child->waitUntil(Clock::now() + 30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Exited);
    EXPECT_EQ(outcome->status(), 100);
}

TEST_F(ChildProcessTest, DestroyingARunningChildKillsItsGroupAndReapsIt)
{
    const auto pidFile = sandbox().path("grandchild.pid");
    pid_t pid = -1;
    {
        // With exec the child itself becomes a sleep, so it is still running, with a second sleep
        // in its group, when the block closes.
        auto child = ChildProcess::start(programSpec(
            sandbox().writeScript("parent.sh", "sleep 30 &\necho $! > \"$1\"\nexec sleep 30\n"), {pidFile.string()}));
        ASSERT_TRUE(child) << child.error().message;
        pid = child->pid();
        ASSERT_TRUE(test::waitFor([&] { return !firstLine(pidFile).empty(); }));
    }
    const pid_t grandchild = std::stoi(firstLine(pidFile));
    // Reaping must be complete once the destructor returns, so it is checked at once, while the
    // grandchild, collected by another parent, is polled.
    EXPECT_TRUE(reaped(pid)) << "no zombie left";
    EXPECT_TRUE(test::waitFor([&] { return processGone(grandchild); })) << "grandchild " << grandchild;
}

TEST_F(ChildProcessTest, DestroyingAnEndedChildReapsItAndLeavesWhatItStarted)
{
    const auto pidFile = sandbox().path("grandchild.pid");
    pid_t pid = -1;
    {
        auto child = ChildProcess::start(programSpec(
            sandbox().writeScript("parent.sh", "sleep 30 &\necho $! > \"$1\"\nexit 0\n"), {pidFile.string()}));
        ASSERT_TRUE(child) << child.error().message;
        pid = child->pid();
        // 'Z' is a zombie: the child has ended, but nothing has waited for it yet. The destructor
        // therefore meets a child that ended by itself.
        ASSERT_TRUE(test::waitFor([&] { return processState(pid) == 'Z'; }));
    }
    EXPECT_TRUE(reaped(pid));
    const pid_t grandchild = std::stoi(firstLine(pidFile));
    // EXPECT, not ASSERT, lets the test carry on to the kill that clears the sleep away.
    EXPECT_FALSE(processGone(grandchild)) << "a child that ended by itself keeps its background work";
    ::kill(grandchild, SIGKILL);
}

TEST_F(ChildProcessTest, MovingKeepsOneOwner)
{
    auto started = ChildProcess::start(childSpec({"catch-term", "4"}));
    ASSERT_TRUE(started) << started.error().message;
    const pid_t pid = started->pid();
    // The move empties the source: its pid becomes -1, its waits return nothing and its signals
    // fail, which leaves one object to reap the child.
    ChildProcess moved = std::move(*started);
    EXPECT_EQ(started->pid(), -1); // NOLINT(bugprone-use-after-move,hicpp-invalid-access-moved)
    EXPECT_FALSE(started->waitUntil(Clock::now()));
    EXPECT_FALSE(started->sendSignal(SIGTERM));
    EXPECT_EQ(moved.pid(), pid);

    // Assigning over a running child ends that one.
    auto other = ChildProcess::start(programSpec(sandbox().writeScript("hang.sh", "exec sleep 60\n")));
    ASSERT_TRUE(other) << other.error().message;
    const pid_t otherPid = other->pid();
    *other = std::move(moved);
    // hang.sh would have run for 60 s; the assignment must have ended and reaped it before
    // returning.
    EXPECT_TRUE(reaped(otherPid));
    // The catch-term child has survived two moves and can still be signalled and waited for,
    // ending with its own status 4.
    EXPECT_EQ(other->pid(), pid);
    ASSERT_TRUE(test::waitFor([&] { return test::catchesSignal(pid, SIGTERM); }));
    ASSERT_TRUE(other->sendSignal(SIGTERM));
    auto outcome = other->waitUntil(Clock::now() + 30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status(), 4);
}

TEST_F(ChildProcessTest, StatusLostToAnAutomaticReaperDoesNotHang)
{
    // With SIGCHLD ignored the kernel reaps children itself; the runner must neither hang nor invent a status.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN; // NOLINT(cppcoreguidelines-pro-type-union-access)
    struct sigaction previous{};
    // The disposition belongs to the whole process, so the earlier one is saved here and put back
    // straight after the run, ahead of the checks on the outcome; later tests need their
    // children's statuses.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    auto spec = childSpec({"exit", "3"});
    // Stops a runner that waits for a status that cannot come; timedOut below shows that the limit
    // was not what ended the run.
    spec.timeLimit = 30s;
    auto outcome = runProcess(spec);
    ::sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->timedOut);
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Exited);
    // The child's 3 is lost. The -1 cannot be mistaken for a real exit status, since those run
    // from 0 to 255.
    EXPECT_EQ(outcome->exitStatus, -1);
    EXPECT_FALSE(outcome->succeeded());
}

} // namespace
} // namespace cvii
