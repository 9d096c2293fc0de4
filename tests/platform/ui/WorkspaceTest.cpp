/*
 * Starts real processes from small throwaway bundles and checks how openApplication() launches
 * them and reports their end. A test gives the script an output folder and an exit status, waits
 * for the "args" file as a sign of life, and lets the script go on by writing "go". The exit
 * status then reaches the handler while the test runs queue_. What openApplication() returns holds
 * either an error or the source that watches the process, and destroying that source ends the
 * reporting but not the process.
 */
#include "platform/ui/Workspace.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Json.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitScale.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

// An application bundle whose executable writes one probe variable, then its arguments (moved into place last, so
// that "args" appearing means both are there) to files in the folder given as its first argument, then waits for
// "go" there and exits with the status given as its second.
class WorkspaceOpenApplicationTest : public test::SandboxedTest {
protected:
    // The name goes into both Info.plist and the path of the script, because the launcher finds
    // the executable through the plist entry.
    std::filesystem::path makeBundle(const std::string& executableName = "Probe")
    {
        const std::filesystem::path bundle = sandbox().makeFolder("Probe.app");
        sandbox().writeFile(
            "Probe.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>" +
                executableName + "</string></dict></plist>");
        sandbox().writeScript(
            "Probe.app/Contents/MacOS/" + executableName,
            "out=\"$1\"\n"
            "printf '%s' \"$CVII_WORKSPACE_PROBE\" > \"$out/env\"\n"
            "printf '%s\\n' \"$@\" > \"$out/args.tmp\" && mv \"$out/args.tmp\" \"$out/args\"\n"
            "while [ ! -e \"$out/go\" ]; do sleep 0.01; done\n"
            "exit \"$2\"\n");
        return bundle;
    }

    // Runs the real loop until the source has reported or ten seconds have passed.
    std::optional<int> runUntilExit(RunLoopMainQueue& queue, const std::optional<int>& status)
    {
        // The status is a reference to the test's own variable, which the handler sets during
        // runFor(). If the time runs out it is still empty, and the caller's comparison fails
        // instead of hanging.
        const auto deadline = test::deadlineIn(10s);
        while (!status && std::chrono::steady_clock::now() < deadline) {
            queue.runFor(50ms);
        }
        return status;
    }

    // Declared before the queue, which is constructed from it.
    SystemClock clock_;
    RunLoopMainQueue queue_{clock_};
};

// Follows one instance from start to reaping and checks the journal entry at the end.
TEST_F(WorkspaceOpenApplicationTest, StartsTheExecutableInItsOwnSessionWithArgumentsAndEnvironment)
{
    test::ScopedEnvironment environment;
    // Has to be set before the launch, since a process gets its environment when it starts.
    environment.set("CVII_WORKSPACE_PROBE", "inherited value");
    const std::filesystem::path bundle = makeBundle();
    const std::filesystem::path out = sandbox().makeFolder("out");
    UiJournal journal(std::nullopt, UiJournal::Memory::Keep);
    std::optional<int> status;
    auto source = openApplication(
        bundle, {out.string(), "7", "--work", "a b"}, queue_, journal, [&](int code) { status = code; });
    ASSERT_TRUE(source) << source.error().message;
    const pid_t pid = (*source)->pid();
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(out / "args"); }));

    // The script prints one argument per line, so "a b" on a single line shows that it was passed
    // whole and not split at the space.
    EXPECT_EQ(test::Sandbox::readFile(out / "args"), out.string() + "\n7\n--work\na b\n");
    EXPECT_EQ(test::Sandbox::readFile(out / "env"), "inherited value");
    // A session's id is the process id of its leader, so equality proves the instance leads one.
    EXPECT_EQ(getsid(pid), pid) << "the instance leads its own session";
    EXPECT_NE(getsid(pid), getsid(0));
    // The script is still waiting for "go", so running the loop here would expose a report that
    // came too early.
    queue_.runFor(100ms);
    EXPECT_FALSE(status) << "nothing is reported while the instance runs";

    sandbox().writeFile("out/go", "");
    EXPECT_EQ(runUntilExit(queue_, status), 7);
    EXPECT_TRUE((*source)->delivered());
    // Signal 0 only probes for the process. A zombie would still be found, so -1 means its status
    // has been collected.
    EXPECT_EQ(kill(pid, 0), -1) << "the instance has been reaped";

    const std::vector<OrderedJson> events = journal.events();
    ASSERT_EQ(events.size(), 1U);
    // The texts are compared and the JSON type keeps insertion order, so the order of the keys
    // counts too.
    EXPECT_EQ(
        events[0].dump(),
        OrderedJson({{"event", "workspace-open"},
                     {"url", fileURL(bundle)},
                     {"arguments", {out.string(), "7", "--work", "a b"}}})
            .dump());
}

// With "go" written beforehand the script ends without waiting, and the exit happens before the
// loop has run once. The source must still report it.
TEST_F(WorkspaceOpenApplicationTest, ReportsAnEndThatCameBeforeTheLoopRanAtOnce)
{
    const std::filesystem::path bundle = makeBundle();
    const std::filesystem::path out = sandbox().makeFolder("out");
    sandbox().writeFile("out/go", "");
    UiJournal journal;
    std::optional<int> status;
    auto source = openApplication(bundle, {out.string(), "0"}, queue_, journal, [&](int code) { status = code; });
    ASSERT_TRUE(source) << source.error().message;
    const pid_t pid = (*source)->pid();
    // Wait (without the loop) until the instance is a zombie: it has ended, nobody has reaped it yet.
    ASSERT_TRUE(test::waitFor([&] {
        siginfo_t info{};
        // WNOWAIT leaves the zombie for the source to reap. With WNOHANG the call also returns 0
        // when nothing has ended, so the zeroed si_pid is what tells the two cases apart.
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }));
    EXPECT_EQ(runUntilExit(queue_, status), 0);
}

// Follows the shell convention: SIGTERM is 15, so the handler gets 143. Waiting for "args" makes
// sure the signal meets the running script.
TEST_F(WorkspaceOpenApplicationTest, ReportsAKilledInstanceAs128PlusTheSignal)
{
    const std::filesystem::path bundle = makeBundle();
    const std::filesystem::path out = sandbox().makeFolder("out");
    UiJournal journal;
    std::optional<int> status;
    auto source = openApplication(bundle, {out.string(), "0"}, queue_, journal, [&](int code) { status = code; });
    ASSERT_TRUE(source) << source.error().message;
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(out / "args"); }));
    ASSERT_EQ(kill((*source)->pid(), SIGTERM), 0);
    EXPECT_EQ(runUntilExit(queue_, status), 128 + SIGTERM);
}

// The handler destroys the source that is calling it and then still writes to a captured variable,
// so the handler itself has to survive until it returns.
TEST_F(WorkspaceOpenApplicationTest, TheHandlerMayDestroyItsSource)
{
    const std::filesystem::path bundle = makeBundle();
    const std::filesystem::path out = sandbox().makeFolder("out");
    sandbox().writeFile("out/go", "");
    UiJournal journal;
    std::optional<int> status;
    std::unique_ptr<ProcessExitSource> kept;
    auto source = openApplication(bundle, {out.string(), "5"}, queue_, journal, [&](int code) {
        kept.reset();
        status = code;
    });
    ASSERT_TRUE(source) << source.error().message;
    // Moved before the loop runs. Otherwise the handler would reset an empty pointer and the case
    // would go untested.
    kept = std::move(*source);
    EXPECT_EQ(runUntilExit(queue_, status), 5);
    EXPECT_EQ(kept, nullptr);
}

// Ownership covers the watching, not the process: the instance goes on, and is still reaped later
// so that no zombie remains.
TEST_F(WorkspaceOpenApplicationTest, DestroyingTheSourceLeavesTheInstanceRunningAndUnreported)
{
    const std::filesystem::path bundle = makeBundle();
    const std::filesystem::path out = sandbox().makeFolder("out");
    UiJournal journal;
    bool called = false;
    auto source = openApplication(bundle, {out.string(), "0"}, queue_, journal, [&](int) { called = true; });
    ASSERT_TRUE(source) << source.error().message;
    const pid_t pid = (*source)->pid();
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(out / "args"); }));
    // The arrow reaches through the result to the pointer inside it and destroys the source there.
    source->reset();
    queue_.runFor(100ms);
    EXPECT_EQ(kill(pid, 0), 0) << "the instance lives on";

    sandbox().writeFile("out/go", "");
    // Reaped in the background once it ends: the pid stops naming a process.
    EXPECT_TRUE(test::waitFor([&] { return kill(pid, 0) == -1 && errno == ESRCH; }));
    // Gives a late report one more chance to arrive before the flag is checked.
    queue_.runFor(50ms);
    EXPECT_FALSE(called);
}

// A launch that can't start returns an error, leaves the handler uncalled and is still written to
// the journal.
TEST_F(WorkspaceOpenApplicationTest, RefusesBundlesWithoutAUsableExecutable)
{
    struct Case {
        const char* name;
        std::string executable; // the Info.plist's name; the script is written only when `write` is set
        bool write;
        unsigned mode;
        std::string domain;
        int code;
    };
    // Mode 0644 lacks the execute bits, hence EACCES. In the last row the file is absent too, yet
    // the error is not ENOENT: the name itself is refused because it climbs out of its folder.
    const Case cases[] = {
        {"no executable file", "Probe", false, 0755, "POSIX", ENOENT},
        {"not executable", "Probe", true, 0644, "POSIX", EACCES},
        {"a name leaving the bundle", "../../Probe", false, 0755, "Bundle", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each row keeps one row's script from being found by the next.
        test::Sandbox box;
        box.writeFile(
            "X.app/Contents/Info.plist",
            "<plist><dict><key>CFBundleExecutable</key><string>" + c.executable + "</string></dict></plist>");
        if (c.write) {
            box.writeFile("X.app/Contents/MacOS/" + c.executable, "#!/bin/sh\nexit 0\n", c.mode);
        }
        UiJournal journal(std::nullopt, UiJournal::Memory::Keep);
        bool called = false;
        auto source = openApplication(box.path("X.app"), {}, queue_, journal, [&](int) { called = true; });
        ASSERT_FALSE(source);
        EXPECT_EQ(source.error().domain, c.domain);
        EXPECT_EQ(source.error().code, c.code);
        queue_.runFor(20ms);
        EXPECT_FALSE(called);
        EXPECT_EQ(journal.lines().size(), 1U) << "the attempt is recorded";
    }
}

} // namespace
} // namespace cvii::platform
