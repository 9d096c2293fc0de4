// The driver against the fake tool, with real processes running a copy of a program placed as the installed
// application: preflight first, copies told and asked to quit, and the mode run only when they have.
#include "main/setup/UpgradeDriver.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Process.h"
#include "main/setup/RunningCopies.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/testing/RecordingLog.h"
#include "tests/main/setup/FakeUpgradeTool.h"

namespace cvii::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Real processes run from a shell copy placed where the installed application belongs, and the
// driver is then let loose on them with the fake tool. startCopy launches and keeps those
// processes, driver builds the object under test from the fixture's resources and settings, and
// runs() returns the recorded tool starts in order. The tests compare that sequence, the returned
// status and which copies are still alive. runs.log keeps growing, so a test with several rounds
// removes it before each one.
class UpgradeDriverTest : public test::FakeUpgradeToolTest {
protected:
    UpgradeDriverTest()
    {
        // The installed application is a copy of the shell, so its running copies can be told what to do.
        installed_ = sandbox().copyExecutable("home/Applications/Corvane II.app/Contents/MacOS/CorvaneII", "/bin/sh");
    }

    // Starts a running copy of the installed application; `quits` says whether it ends on SIGTERM.
    ChildProcess& startCopy(bool quits)
    {
        // The count of copies so far makes the name unique: the first copy writes ready-0, the
        // second ready-1, so a wait cannot be satisfied by an earlier copy's file.
        const std::string ready = sandbox().path("ready-" + std::to_string(copies_.size())).string();
        const std::string trap = quits ? "" : "trap '' TERM; ";
        ProcessSpec spec;
        spec.executable = installed_;
        // The trap comes before the ready file is created, so once the file exists a stubborn copy
        // already ignores SIGTERM. Without that order a quick quit request could still end it.
        spec.arguments = {"-c", trap + ": > '" + ready + "'; while :; do sleep 1; done"};
        auto child = ChildProcess::start(spec);
        EXPECT_TRUE(child.has_value());
        copies_.push_back(std::make_unique<ChildProcess>(std::move(child).value()));
        EXPECT_TRUE(test::waitFor([ready] { return fs::exists(ready); }));
        return *copies_.back();
    }

    // Whether `copy` has ended (it stays a zombie of ours until waited for).
    static bool ended(ChildProcess& copy) { return copy.waitUntil(std::chrono::steady_clock::now()).has_value(); }

    UpgradeDriver driver(std::chrono::milliseconds closing = 10s)
    {
        // The resources are a folder and are used in place, so the unpacker is not started and its
        // path may lead nowhere.
        UpgradeResourceSource source{[this] { return Result<fs::path>(resources_); }, "/nonexistent", "/tmp", log_};
        return UpgradeDriver(source, settings(false), {}, closing);
    }

    Strings arguments(std::string_view mode, const Strings& tail)
    {
        Strings all = baseArguments(mode);
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    }

    fs::path installed_;
    // Held by pointer so that the references startCopy hands out stay valid when the vector grows.
    std::vector<std::unique_ptr<ChildProcess>> copies_;
};

TEST_F(UpgradeDriverTest, CheckModesRunAloneAndAskNothing)
{
    ChildProcess& copy = startCopy(true);
    for (const char* mode : {"check", "rollback-check"}) {
        SCOPED_TRACE(mode);
        fs::remove(sandbox().path("runs.log"));
        // An error result turns into -1, which differs from every status expected here, so a
        // failure to run cannot pass for an exit status.
        EXPECT_EQ(driver().updateExistingInstallation(home_, mode, TestMode::Off).value_or(-1), 0);
        // Exactly one run and no --closing-app-pid, although a copy is running at the time.
        EXPECT_EQ(runs(), (std::vector<Strings>{arguments(mode, {})}));
    }
    EXPECT_FALSE(ended(copy));
}

TEST_F(UpgradeDriverTest, CopiesThatQuitAreToldToThePreflightAndWaitedForByTheMode)
{
    struct Case {
        std::string mode;
        std::string preflight;
    };
    for (const Case& c : {Case{"apply", "check"}, Case{"recover", "check"}, Case{"rollback", "rollback-check"}}) {
        SCOPED_TRACE(c.mode);
        fs::remove(sandbox().path("runs.log"));
        ChildProcess& first = startCopy(true);
        ChildProcess& second = startCopy(true);
        const std::string firstPid = std::to_string(first.pid());
        const std::string secondPid = std::to_string(second.pid());
        EXPECT_EQ(driver().updateExistingInstallation(home_, c.mode, TestMode::Off).value_or(-1), 0);
        // One option and value per copy for the preflight; the mode itself gets no ids, only the
        // order to wait.
        EXPECT_EQ(
            runs(),
            (std::vector<Strings>{
                arguments(c.preflight, {"--closing-app-pid", firstPid, "--closing-app-pid", secondPid}),
                arguments(c.mode, {"--wait-for-app-shutdown"}),
            }));
        ASSERT_TRUE(first.waitUntil(std::nullopt).has_value());
        // SIGTERM is signal 15, so the status is 128 + 15 = 143. A forced kill would give 137
        // instead.
        EXPECT_EQ(first.waitUntil(std::nullopt)->status(), 128 + SIGTERM);
        EXPECT_TRUE(ended(second));
    }

    // Without copies the mode is not told to wait.
    fs::remove(sandbox().path("runs.log"));
    EXPECT_EQ(driver().updateExistingInstallation(home_, "apply", TestMode::Off).value_or(-1), 0);
    EXPECT_EQ(runs(), (std::vector<Strings>{arguments("check", {}), arguments("apply", {})}));
}

TEST_F(UpgradeDriverTest, FailedPreflightChangesNothing)
{
    ChildProcess& copy = startCopy(true);
    for (const int status : {22, 24, 1}) {
        SCOPED_TRACE(status);
        fs::remove(sandbox().path("runs.log"));
        // Only the preflight fails. The apply run would exit 0, so a driver that went on
        // regardless would show up as a second run and a wrong status.
        setScenario("case \"$*\" in *'--mode check'*) exit " + std::to_string(status) + ";; esac\nexit 0\n");
        EXPECT_EQ(driver().updateExistingInstallation(home_, "apply", TestMode::Off).value_or(-1), status);
        ASSERT_EQ(runs().size(), 1U);
        // The mode is the last of the 14 base arguments, index 13. The ids of the running copy
        // follow it, so the whole list is not compared here.
        EXPECT_EQ(runs()[0][13], "check");
    }
    EXPECT_FALSE(ended(copy));
}

TEST_F(UpgradeDriverTest, CopyThatIgnoresTheQuitRequestGives23AndTheModeNeverRuns)
{
    ChildProcess& stubborn = startCopy(false);
    ChildProcess& willing = startCopy(true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(driver(300ms).updateExistingInstallation(home_, "rollback", TestMode::Off).value_or(-1), 23);
    // The refusal may come only after the full closing time has been granted.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    ASSERT_EQ(runs().size(), 1U);
    EXPECT_EQ(runs()[0][13], "rollback-check");
    // The willing copy is gone although the update was given up: one stubborn copy does not keep
    // the others from being asked.
    EXPECT_TRUE(ended(willing));
    EXPECT_FALSE(ended(stubborn));
}

TEST_F(UpgradeDriverTest, CopyStartedDuringThePreflightIsClosedToo)
{
    const std::string pidFile = sandbox().path("late.pid").string();
    // The late copy's streams go to /dev/null because a background process that inherited the
    // tool's standard error would hold it open after the tool had exited.
    setScenario(
        "case \"$*\" in *'--mode check'*) '" + installed_.string() +
        "' -c 'while :; do sleep 1; done' </dev/null >/dev/null 2>&1 & echo $! > '" + pidFile + "';; esac\nexit 0\n");
    EXPECT_EQ(driver().updateExistingInstallation(home_, "apply", TestMode::Off).value_or(-1), 0);
    ASSERT_EQ(runs().size(), 2U);
    EXPECT_EQ(runs()[0], arguments("check", {}));
    // The preflight was told of no copy, yet apply is told to wait, which shows that copies are
    // looked up again after the preflight.
    EXPECT_EQ(runs()[1], arguments("apply", {"--wait-for-app-shutdown"}));
    const pid_t late = std::stoi(test::Sandbox::readFile(pidFile));
    const fs::path executable = installedApplicationExecutable(home_);
    // Ended: adopted by whoever reaps orphans, it soon leaves the list of running copies.
    EXPECT_TRUE(test::waitFor([&] { return RunningAppCopy::find(late, executable) == nullptr; }));
    // Reached with a copy only if the wait above failed; its endless loop would otherwise outlive
    // the test.
    if (auto straggler = RunningAppCopy::find(late, executable)) {
        straggler->terminate(); // through its pidfd, so a reused id is never hit
    }
}

TEST_F(UpgradeDriverTest, TestModeNeverLooksForCopies)
{
    ChildProcess& copy = startCopy(true);
    EXPECT_EQ(driver().updateExistingInstallation(home_, "apply", TestMode::On).value_or(-1), 0);
    EXPECT_EQ(runs(), (std::vector<Strings>{arguments("check", {"--test"}), arguments("apply", {"--test"})}));
    EXPECT_FALSE(ended(copy));
}

TEST_F(UpgradeDriverTest, ClosingWaitsOnTheMainThreadKeepTheQueueTurning)
{
    platform::SystemClock clock;
    platform::RunLoopMainQueue queue(clock);
    ChildProcess& stubborn = startCopy(false);
    auto copies = runningAppCopies(installedApplicationExecutable(home_));
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(copies[0]->pid(), stubborn.pid());
    bool ran = false;
    // Nothing else in this test turns the queue, so the task can run only from within the closing
    // wait.
    queue.post([&ran] { ran = true; }, platform::kDefaultModes);
    // The raw pointer is borrowed from `copies`, which must stay alive during the call. The copy
    // ignores SIGTERM, so 200 ms pass and the answer is false.
    EXPECT_FALSE(closeUpgradeApplications({copies[0].get()}, 200ms, &queue));
    EXPECT_TRUE(ran);
    // With nothing to close the answer is true, even with no time allowed.
    EXPECT_TRUE(closeUpgradeApplications({}, 0ms, &queue));
}

TEST_F(UpgradeDriverTest, AProcessACopyForkedIsPartOfThatCopy)
{
    // The copy keeps a forked child of itself running (a subshell), as a spawn shows for the moment before the
    // child starts its program: one copy, the parent.
    const std::string ready = sandbox().path("child-ready").string();
    ProcessSpec spec;
    spec.executable = installed_;
    // The subshell writes the ready file, so the fork has surely happened once the file exists. It
    // never starts another program for its loop and so has the same executable as its parent.
    spec.arguments = {"-c", "(: > '" + ready + "'; while :; do sleep 1; done) & while :; do sleep 1; done"};
    auto parent = ChildProcess::start(spec);
    ASSERT_TRUE(parent) << parent.error().message;
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(ready); }));
    // An unrelated second copy has to be listed too: only forked children are folded into their
    // parent.
    ChildProcess& single = startCopy(true);
    const auto copies = runningAppCopies(installedApplicationExecutable(home_));
    std::vector<pid_t> pids;
    for (const auto& copy : copies) {
        pids.push_back(copy->pid());
    }
    std::vector<pid_t> expected = {parent->pid(), single.pid()};
    // The copies are expected in ascending order of process id.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);
}

} // namespace
} // namespace cvii::setup
