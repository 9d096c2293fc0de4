/*
 * Runs the entry code against a fake environment and checks which mode a command line selects,
 * with its exit status, its text on both streams, its alerts and the programs it starts. A test
 * scripts outcomes on the fake, calls run(), then reads back what the fake recorded; the order
 * matters, because the outcomes must be set before the run and the records read after it. Tests
 * that go through a table replace the fake for each row, so nothing recorded by one row reaches
 * the next. The home folder is shared by the fakes of one test and lies in its sandbox.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/entry/Entry.h"
#include "tests/main/entry/FakeEntryEnvironment.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::entry {
namespace {

namespace fs = std::filesystem;
using Trace = std::vector<std::string>;

// Used both as the fake's executable and as argument zero of each command line, so the two agree.
constexpr const char* kExecutable = "/Applications/Corvane II.app/Contents/MacOS/CorvaneII";

// Holds one fake at a time: run() works on whichever fake_ is current, so a row that needs its own
// must call fresh() first.
class EntryTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        // The tests expect the path of open literally, so a value inherited from the shell that
        // runs them must not count.
        variables_.set("CORVANE_TEST_ROOT", std::nullopt); // "/usr/bin/open" as built in
        home_ = sandbox().makeFolder("home");
        fake_ = std::make_unique<test::FakeEntryEnvironment>(home_, kExecutable);
    }

    // Takes what follows the program's name, as the tables list it, and puts the executable in
    // front. The vector is taken by value because it is changed here; a table's row stays as it
    // was.
    int run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), kExecutable);
        return runEntry(arguments, *fake_);
    }

    // A new environment for the next row of a table.
    test::FakeEntryEnvironment& fresh()
    {
        // The previous fake is destroyed here, so a reference kept from an earlier call must not
        // be used afterwards. Files already written under home_ stay and are seen by the new fake.
        fake_ = std::make_unique<test::FakeEntryEnvironment>(home_, kExecutable);
        return *fake_;
    }

    fs::path home_;
    std::unique_ptr<test::FakeEntryEnvironment> fake_;

private:
    test::ScopedEnvironment variables_;
};

// Rows with two options fix the precedence: upgrade self-tests, then upgrade phases, then the
// bootstrap tests, then the interface tests (help, dashboard, menu), the session test and last the
// dependency check. Since the whole trace is compared, a second mode running after the first would
// fail the row.
TEST_F(EntryTest, TheFirstMatchingModeRunsAndNothingAfterIt)
{
    // A relative test home is expected as an absolute path under the working directory: run from
    // /work, the trace must read "update /work/relative/home recover test".
    const std::string relative = (fs::current_path() / "relative/home").string();
    // Three rows share this trace. HOME stands in it for the fake's home, while a home named on
    // the command line appears as given; the last word of an update step tells a live run from a
    // test run.
    const Trace rollback = {
        "window", "update HOME rollback live", "open /usr/bin/open -n HOME/Applications/Corvane II.app"};
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        Trace trace;
        int status;
        // Left empty by most rows, and still compared: such a row demands that the mode write
        // nothing on either stream.
        std::string out = "";
        std::string err = "";
    };
    // Statuses 7, 11, 12 and 13 each go with one traced mode (the application, help navigation,
    // dashboard navigation, menu), so the status confirms the trace. The rows starting the
    // application also show when setup is skipped: "--SELF-TEST" alone still prepares HOME, but
    // adding "--self-test-menu=1", which matches no mode, drops that step. An option lacking its
    // home is passed over: "--self-test-upgrade /h --self-test-upgrade-check" applies to /h,
    // although the check would otherwise come first.
    const std::vector<Case> cases = {
        {"no arguments", {}, {"prepare HOME", "application"}, 7},
        {"upgrade self-test",
         {"--self-test-upgrade-check", "/disposable/home"},
         {"update /disposable/home check test"},
         0},
        {"self-test table order, not position",
         {"--self-test-upgrade", "/a", "--self-test-rollback", "/b"},
         {"update /b rollback test"},
         0},
        {"rollback-check before rollback",
         {"--self-test-rollback", "/a", "--self-test-rollback-check", "/b"},
         {"update /b rollback-check test"},
         0},
        {"self-test option last is passed over",
         {"--self-test-upgrade", "/h", "--self-test-upgrade-check"},
         {"update /h apply test"},
         0},
        {"relative test home",
         {"--self-test-upgrade-recover", "relative/home"},
         {"update " + relative + " recover test"},
         0},
        {"self-test without a home starts the application", {"--self-test-upgrade"}, {"application"}, 7},
        {"self-test beats upgrade phase",
         {"--upgrade-existing", "--self-test-rollback", "/h"},
         {"update /h rollback test"},
         0},
        {"preflight with apply is a windowless check",
         {"--upgrade-preflight", "--apply-verified-update"},
         {"update HOME check live"},
         0},
        {"apply-verified-update keeps recover windowless",
         {"--apply-verified-update", "--recover-upgrade"},
         {"update HOME recover live"},
         0},
        {"rollback preflight is windowless", {"--restore-previous-preflight"}, {"update HOME rollback-check live"}, 0},
        {"rollback in the window, then reopen", {"--restore-previous-version"}, rollback, 0},
        {"rollback beats upgrade-existing", {"--upgrade-existing", "--restore-previous-version"}, rollback, 0},
        {"rollback beats its preflight", {"--restore-previous-preflight", "--restore-previous-version"}, rollback, 0},
        {"upgrade-existing in the window", {"--upgrade-existing"}, {"window", "update HOME apply live"}, 0},
        {"recover in the window", {"--recover-upgrade"}, {"window", "update HOME recover live"}, 0},
        {"apply-verified-update without window", {"--apply-verified-update"}, {"update HOME apply live"}, 0},
        {"phase before bootstrap test",
         {"--self-test-bootstrap-initialize", "/h", "--restore-previous-version"},
         rollback,
         0},
        {"first-launch test",
         {"--self-test-bootstrap-initialize", "/h"},
         {"initialize BUNDLE /h"},
         0,
         "First launch completed in the requested test home; no services started.\n",
         ""},
        {"first-launch test before signed-resources test",
         {"--self-test-bootstrap-initialize", "/h", "--self-test-bootstrap"},
         {"initialize BUNDLE /h"},
         0,
         "First launch completed in the requested test home; no services started.\n",
         ""},
        {"first-launch test without a home", {"--self-test-bootstrap-initialize"}, {"application"}, 7},
        {"signed-resources test",
         {"--self-test-bootstrap"},
         {"verify BUNDLE"},
         0,
         "Signed first-launch resources verified; no setup or services started.\n",
         ""},
        {"signed-resources test before interface tests",
         {"--self-test-help-navigation", "--self-test-bootstrap"},
         {"verify BUNDLE"},
         0,
         "Signed first-launch resources verified; no setup or services started.\n",
         ""},
        {"upgrade self-test before bootstrap tests",
         {"--self-test-bootstrap", "--self-test-upgrade-check", "/h"},
         {"update /h check test"},
         0},
        {"menu test beats the dependency check", {"--self-test-menu", "--self-test"}, {"menu"}, 13},
        {"help navigation first",
         {"--self-test", "--self-test-menu", "--self-test-help-navigation"},
         {"help-navigation"},
         11},
        {"dashboard navigation before menu",
         {"--self-test-menu", "--self-test-dashboard-navigation"},
         {"dashboard-navigation"},
         12},
        {"menu before session", {"--self-test-session", "--self-test-menu"}, {"menu"}, 13},
        {"session test",
         {"--self-test-session", "--self-test"},
         {},
         0,
         "Local session cookie has no fixed expiry and is HTTP-only\n",
         ""},
        {"unknown self-test skips guard and setup", {"--self-test-unknown"}, {"application"}, 7},
        {"options match exactly", {"--SELF-TEST", "--self-test-menu=1"}, {"application"}, 7},
        {"capitals are not a self-test", {"--SELF-TEST"}, {"prepare HOME", "application"}, 7},
        {"dependency check", {"--self-test"}, {}, 1, "", "Missing app dependency\n"},
    };
    // The checks do not stop at a failure, so one run reports each broken row under its name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& fake = fresh();
        EXPECT_EQ(run(c.arguments), c.status);
        EXPECT_EQ(fake.trace, c.trace);
        EXPECT_EQ(fake.out.str(), c.out);
        EXPECT_EQ(fake.err.str(), c.err);
    }
}

// Both lists are compared whole: one log and no second, and the arguments with the program's path
// still in front.
TEST_F(EntryTest, MakesTheUpgradeLogFirstAndHandsTheWholeCommandLineToTheServices)
{
    EXPECT_EQ(run({"--upgrade-preflight"}), 0);
    EXPECT_EQ(fake_->logsMade, (std::vector<std::pair<std::string, std::string>>{{"corvanesuite.mac", "Upgrade"}}));
    EXPECT_EQ(fake_->argumentsGivenToServices, (std::vector<std::string>{kExecutable, "--upgrade-preflight"}));
}

// A status is passed on unchanged, even 137, and only 22 and 23 have sentences of their own. An
// error becomes exit status 1 whatever its code: the CVII.Setup error with code 3 must end as 1,
// not 3.
TEST_F(EntryTest, UpgradePhaseStatusesBecomeExitStatusesWithTheirSentence)
{
    const std::string generic = "The update did not finish; settings and rollback copies were preserved.\n";
    struct Case {
        Result<int> outcome;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {0, 0, ""},
        {22, 22, "CVII is busy; let current tasks finish before updating.\n"},
        {23, 23, "Quit Corvane II, then try updating again. Background jobs are kept.\n"},
        {24, 24, generic},
        {1, 1, generic},
        {2, 2, generic},
        {137, 137, generic},
        {Error{"CVII.Upgrade", 1, "unpacking failed"}, 1, generic},
        {Error{"CVII.Setup", 3, "no resources"}, 1, generic},
    };
    // One option for each way a phase runs: without a window, in the window, and in the window
    // with a reopening after it. Each is tried with all nine outcomes.
    for (const char* option : {"--upgrade-preflight", "--upgrade-existing", "--restore-previous-version"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(option) + " " + std::to_string(c.status) + " " + c.err);
            auto& fake = fresh();
            fake.services.upgradeOutcome = c.outcome;
            EXPECT_EQ(run({option}), c.status);
            EXPECT_EQ(fake.err.str(), c.err);
            EXPECT_EQ(fake.out.str(), "");
            EXPECT_TRUE(fake.alerts.empty());
            // Only a rollback that succeeded reopens the application.
            const bool reopened = !fake.programs.empty();
            // Checked in both directions: a rollback ending with 0 must start a program, while a
            // rollback ending with 22, or an upgrade ending with 0, must not.
            EXPECT_EQ(reopened, std::string(option) == "--restore-previous-version" && c.status == 0);
        }
    }
}

// The same outcomes as in the live phases, but silent: 22 here must not bring the sentence about
// CVII being busy. An error again becomes 1.
TEST_F(EntryTest, UpgradeSelfTestsPrintNothingAndExitWithTheRunsStatus)
{
    const std::vector<std::pair<Result<int>, int>> cases = {
        {0, 0}, {22, 22}, {24, 24}, {Error{"CVII.Upgrade", 1, "x"}, 1}};
    for (const auto& [outcome, status] : cases) {
        SCOPED_TRACE(status);
        auto& fake = fresh();
        fake.services.upgradeOutcome = outcome;
        EXPECT_EQ(run({"--self-test-rollback", "/disposable/home"}), status);
        EXPECT_EQ(fake.out.str(), "");
        EXPECT_EQ(fake.err.str(), "");
        EXPECT_TRUE(fake.programs.empty()); // a test rollback never reopens anything
    }
}

TEST_F(EntryTest, RollbackReopensAsANewInstanceAndIgnoresAnOpenThatCannotStart)
{
    // The attempt is still recorded in programs, so its details can be checked although it fails;
    // the rollback itself succeeded, and the exit status stays 0.
    fake_->openStarts = false;
    EXPECT_EQ(run({"--restore-previous-version"}), 0);
    // Must stop the test on failure, since front() of an empty list is undefined.
    ASSERT_EQ(fake_->programs.size(), 1u);
    const ProcessSpec& open = fake_->programs.front();
    EXPECT_EQ(open.executable, "/usr/bin/open");
    // With -n, open starts a new instance even when one is already running.
    EXPECT_EQ(open.arguments, (std::vector<std::string>{"-n", (home_ / "Applications/Corvane II.app").string()}));
    // Waited for without a limit: a limit ends by killing the process group, which could take the new instance.
    EXPECT_FALSE(open.timeLimit.has_value());
    EXPECT_EQ(open.output.kind, ProcessOutput::Kind::Null); // nothing of open's reaches this mode's streams
    EXPECT_EQ(open.error.kind, ProcessOutput::Kind::Null);
    EXPECT_EQ(fake_->err.str(), "");
}

// The error's own message and code stay out of sight: codes 4 and 2 both exit with 1 and a fixed
// line, and the sentence for success must not appear on standard output.
TEST_F(EntryTest, BootstrapTestFailuresWriteTheirLineOnStandardError)
{
    fake_->services.initializeOutcome = Error{"CVII.Setup", 4, "tool failed"};
    EXPECT_EQ(run({"--self-test-bootstrap-initialize", "/h"}), 1);
    EXPECT_EQ(fake_->out.str(), "");
    EXPECT_EQ(fake_->err.str(), "Isolated first-launch test failed.\n");

    // A new fake, or the first failure's line would still be in err.
    auto& fake = fresh();
    fake.services.resourcesOutcome = Error{"CVII.Setup", 2, "signature refused"};
    EXPECT_EQ(run({"--self-test-bootstrap"}), 1);
    EXPECT_EQ(fake.out.str(), "");
    EXPECT_EQ(fake.err.str(), "First-launch resources failed verification.\n");
}

// Domain and code choose the text together. Code 20 means the storage text only under CVII.Setup;
// under POSIX, or under "cvii.setup" in small letters, it gets the general one. The trace ends
// with the alert, so the application is not started after a failed setup.
TEST_F(EntryTest, FailedSetupEndsTheStartWithTheAlertItsErrorChooses)
{
    const std::string storage = "Free some storage on this Mac, then reopen Corvane II to resume setup. Your existing "
                                "settings and movie files have been preserved.";
    const std::string account = "This account cannot save CVII’s setup files. Check access to your Library/Application "
                                "Support folder, then reopen the app. Your existing settings and movie files have been "
                                "preserved.";
    const std::string verify = "The app’s setup files could not be verified. Obtain a fresh copy of Corvane II and try "
                               "again. Existing settings and movie files have been preserved.";
    const std::string other = "Quit and reopen Corvane II to resume setup. If it still cannot finish, check that this "
                              "Mac has free storage. Existing settings and movie files have been preserved.";
    const std::vector<std::pair<Error, std::string>> cases = {
        {{"CVII.Setup", 20, ""}, storage},
        {{"CVII.Setup", 21, ""}, account},
        {{"CVII.Setup", 2, ""}, verify},
        {{"CVII.Setup", 3, ""}, verify},
        {{"CVII.Setup", 1, ""}, other},
        {{"CVII.Setup", 4, ""}, other},
        {{"CVII.Setup", 5, ""}, other},
        {{"POSIX", 20, "Not a directory"}, other},
        {{"POSIX", 2, "No such file or directory"}, other},
        {{"CVII.Upgrade", 21, ""}, other},
        {{"cvii.setup", 20, ""}, other},
    };
    for (const auto& [error, text] : cases) {
        SCOPED_TRACE(error.domain + " " + std::to_string(error.code));
        auto& fake = fresh();
        fake.services.prepareOutcome = error;
        EXPECT_EQ(run({}), 1);
        EXPECT_EQ(fake.trace, (Trace{"prepare HOME", "alert Corvane II couldn’t finish setup"}));
        // Guards the index below: without an alert, alerts[0] would read past the end.
        ASSERT_EQ(fake.alerts.size(), 1u);
        EXPECT_EQ(fake.alerts[0], (ModalAlert{"Corvane II couldn’t finish setup", text, "Quit"}));
        EXPECT_EQ(fake.out.str(), "");
        EXPECT_EQ(fake.err.str(), "");
    }
}

// This code has the same domain as the errors that raise an alert, yet it must end with 0 and no
// alert, and the application must not start afterwards.
TEST_F(EntryTest, SetupEndedWithTheApplicationEndsTheStartAsAQuit)
{
    fake_->services.prepareOutcome = Error{"CVII.Setup", setup::kSetupEndedWithApplication, ""};
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(fake_->trace, (Trace{"prepare HOME"}));
    EXPECT_TRUE(fake_->alerts.empty());
}

// An empty trace with status 0 means that the running copy took over before setup was touched.
// Modes that run beside it must not knock at all, or they would bring it forward.
TEST_F(EntryTest, AnOrdinaryStartKnocksAtARunningCopyWhichThenComesForwardAlone)
{
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        int knocks;
        Trace trace; // with a running copy
        int status;
    };
    const std::vector<Case> cases = {
        {"no arguments", {}, 1, {}, 0},
        {"capitals are no self-test", {"--SELF-TEST"}, 1, {}, 0},
        {"a self-test runs beside it", {"--self-test-menu"}, 0, {"menu"}, 13},
        {"an upgrade phase runs beside it", {"--upgrade-existing"}, 0, {"window", "update HOME apply live"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& fake = fresh();
        fake.runningCopy = true;
        EXPECT_EQ(run(c.arguments), c.status);
        EXPECT_EQ(fake.knocks, c.knocks);
        EXPECT_EQ(fake.trace, c.trace);
        EXPECT_TRUE(fake.alerts.empty());
    }
    // Without a running copy the start goes on after the knock.
    auto& fake = fresh();
    // The knock is counted even when nobody answers, so 1 is expected here too.
    EXPECT_EQ(run({}), 7);
    EXPECT_EQ(fake.knocks, 1);
    EXPECT_EQ(fake.trace, (Trace{"prepare HOME", "application"}));
}

TEST_F(EntryTest, TheApplicationAndTheInterfaceTestsGetTheRuntimeValuesOfTheHome)
{
    // Written below home_, where the runtime values are looked for; "fresh" in it is what must
    // come back as freshInstallation.
    sandbox().writeFile("home/Documents/Inkstead/Corvane II/Runtime/config.json", R"({"installation":"fresh"})");
    EXPECT_EQ(run({}), 7);
    // Stops the test when no values were handed over, as the next lines dereference them.
    ASSERT_TRUE(fake_->runtimeSeen);
    EXPECT_EQ(fake_->runtimeSeen->support, home_ / "Documents/Inkstead/Corvane II/Runtime");
    EXPECT_TRUE(fake_->runtimeSeen->freshInstallation);

    // The config file is still in the home, but the new fake has seen no values yet, so those
    // checked below come from the menu test's run.
    auto& fake = fresh();
    EXPECT_EQ(run({"--self-test-menu"}), 13);
    ASSERT_TRUE(fake.runtimeSeen);
    EXPECT_TRUE(fake.runtimeSeen->freshInstallation);
}

} // namespace
} // namespace cvii::entry
