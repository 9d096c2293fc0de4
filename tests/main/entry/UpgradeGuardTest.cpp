/*
 * Runs the whole entry point against a fake environment and a sandboxed home folder to check what
 * the start does when update records are found there. A record that is a symbolic link stops the
 * start, a live update ends it with a notice, and an interrupted one is recovered in a window
 * before the application is reopened. Without records, or with a self-test argument, the start
 * goes on. Each test arranges files, calls run() and compares the exit code with the trace of
 * calls the fake collected, in order.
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
using GuardTrace = std::vector<std::string>;

constexpr const char* kGuardExecutable = "/Applications/Corvane II.app/Contents/MacOS/CorvaneII";
// Both record paths are relative to the sandbox root and begin with the "home" folder that SetUp
// creates, so the two names have to change together.
constexpr const char* kActive = "home/Library/Application Support/Corvane II/.upgrade-active.json";
constexpr const char* kTransaction = "home/Library/Application Support/Corvane II/.upgrade-transaction.json";

// The trace holds an alert's title only, so these full copies are what pins the informative text
// and the button.
const ModalAlert kRecordAlert{
    "The update record needs attention",
    "The update record was changed. Existing settings and media have been preserved; use the matching installer to "
    "repair the update.",
    "Quit"};
const ModalAlert kUpdatingAlert{
    "Corvane II is updating", "Let the update window finish, then open CVII. Capture has not started.", "OK"};
const ModalAlert kRecoveryAlert{
    "The interrupted update needs attention",
    "Existing settings, media and rollback copies were kept. Reopen the matching CVII installer to recover the update "
    "before continuing.",
    "Quit"};

class UpgradeGuardTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        // Cleared before the first fake is built, so a value inherited from the shell that runs
        // the tests cannot affect the start.
        variables_.set("CORVANE_TEST_ROOT", std::nullopt);
        home_ = sandbox().makeFolder("home");
        fresh();
    }

    // Replaces the fake, which destroys the one before: references from an earlier call dangle.
    // The new one has an empty trace and no alerts, while the files in the sandbox stay as they
    // are.
    test::FakeEntryEnvironment& fresh()
    {
        fake_ = std::make_unique<test::FakeEntryEnvironment>(home_, kGuardExecutable);
        return *fake_;
    }

    int run(std::vector<std::string> arguments = {}, std::string executable = kGuardExecutable)
    {
        // The executable path goes in front as argument zero, so runEntry sees a complete argument
        // list.
        arguments.insert(arguments.begin(), std::move(executable));
        return runEntry(arguments, *fake_);
    }

    fs::path home_;
    std::unique_ptr<test::FakeEntryEnvironment> fake_;

private:
    test::ScopedEnvironment variables_;
};

TEST_F(UpgradeGuardTest, ARecordThatIsASymbolicLinkStopsTheStart)
{
    struct Case {
        std::string name;
        std::function<void(test::Sandbox&)> arrange;
    };
    // The dangling link is the case a check that follows links would take for no record at all. In
    // the last case the active record alone would be readable, so the link beside it has to win.
    const std::vector<Case> cases = {
        {"dangling transaction link",
         [](test::Sandbox& s) {
             s.makeSymlink(kTransaction, "/nonexistent/record");
         }},
        {"active link to a regular file",
         [](test::Sandbox& s) {
             const auto target = s.writeFile("elsewhere.json", R"({"pid":4242,"process_identity":"x"})");
             s.makeSymlink(kActive, target);
         }},
        {"transaction link beside a regular active record",
         [](test::Sandbox& s) {
             s.writeFile(kActive, R"({"pid":4242,"process_identity":"x"})");
             s.makeSymlink(kTransaction, s.writeFile("elsewhere.json", "{}"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records live below this folder; removing it keeps one case's links out of the next.
        fs::remove_all(home_ / "Library");
        c.arrange(sandbox());
        auto& fake = fresh();
        EXPECT_EQ(run(), 1);
        // The alert is the whole trace: links are refused before anything asks whether the update
        // is live.
        EXPECT_EQ(fake.trace, (GuardTrace{"alert The update record needs attention"}));
        EXPECT_EQ(fake.alerts, (std::vector<ModalAlert>{kRecordAlert}));
        EXPECT_EQ(fake.out.str(), "");
        EXPECT_EQ(fake.err.str(), "");
    }
}

TEST_F(UpgradeGuardTest, ALiveUpgradeEndsTheStartWithANotice)
{
    sandbox().writeFile(kActive, R"({"pid":4242,"process_identity":"Wed Dec 16 13:53:14 2026 upgrade_cli.py"})");
    // A live update is no failure, so the exit code is 0, and neither the window nor the recovery
    // may show up in the trace.
    fake_->services.upgradeIsLive = true;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(
        fake_->trace,
        (GuardTrace{"active 4242 Wed Dec 16 13:53:14 2026 upgrade_cli.py", "alert Corvane II is updating"}));
    EXPECT_EQ(fake_->alerts, (std::vector<ModalAlert>{kUpdatingAlert}));
}

TEST_F(UpgradeGuardTest, AnInterruptedUpgradeIsRecoveredInTheWindowAndTheApplicationReopened)
{
    // An empty transaction record is enough to count. With no active record beside it, the
    // liveness question is asked with process id 0 and an empty identity.
    sandbox().writeFile(kTransaction, "");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(
        fake_->trace,
        (GuardTrace{
            "active 0 ",
            "window",
            "update HOME recover live",
            "open /usr/bin/open -n HOME/Applications/Corvane II.app",
        }));
    EXPECT_TRUE(fake_->alerts.empty());
    EXPECT_EQ(fake_->out.str(), "");
    EXPECT_EQ(fake_->err.str(), "");
}

TEST_F(UpgradeGuardTest, ARecoveryThatFailsEndsTheStartWithAnAlert)
{
    sandbox().writeFile(kActive, R"({"pid":4242,"process_identity":"x"})");
    // Different exit codes and a run that gives no exit code at all must end alike. The trace
    // stops at the alert, so the application is not reopened after a failed recovery.
    for (const Result<int>& outcome :
         {Result<int>(22), Result<int>(23), Result<int>(1), Result<int>(Error{"CVII.Upgrade", 1, ""})}) {
        auto& fake = fresh();
        fake.services.upgradeOutcome = outcome;
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(
            fake.trace,
            (GuardTrace{
                "active 4242 x",
                "window",
                "update HOME recover live",
                "alert The interrupted update needs attention"}));
        EXPECT_EQ(fake.alerts, (std::vector<ModalAlert>{kRecoveryAlert}));
        EXPECT_EQ(fake.err.str(), ""); // the guard speaks through its alert only
    }
}

TEST_F(UpgradeGuardTest, TheRecordedProcessIdNeverWraps)
{
    struct Case {
        std::string record;
        std::string active;
    };
    // Whole numbers up to 2147483647 pass, even when written as 4242.0; other values become 0. Cut
    // to 32 bits, 4294967297 would turn into 1 and 18446744073709551615 into -1, naming the wrong
    // process. The two fields are judged apart: a bad id keeps the identity, and an identity that
    // is no string becomes empty but keeps the id.
    const std::vector<Case> cases = {
        {R"({"pid":4242,"process_identity":"id"})", "active 4242 id"},
        {R"({"pid":4242.0,"process_identity":"id"})", "active 4242 id"},
        {R"({"pid":2147483647,"process_identity":"id"})", "active 2147483647 id"},
        {R"({"pid":1.5,"process_identity":"id"})", "active 0 id"},
        {R"({"pid":1e20,"process_identity":"id"})", "active 0 id"},
        {R"({"pid":true,"process_identity":"id"})", "active 0 id"},
        {R"({"pid":-1,"process_identity":"id"})", "active 0 id"},
        {R"({"pid":2147483648,"process_identity":"id"})", "active 0 id"},
        {R"({"pid":4294967297,"process_identity":"id"})", "active 0 id"},
        {R"({"pid":18446744073709551615,"process_identity":"id"})", "active 0 id"},
        {R"({"pid":"123","process_identity":"id"})", "active 0 id"},
        {R"({"pid":null,"process_identity":"id"})", "active 0 id"},
        {R"({"pid":77,"process_identity":77})", "active 77 "},
        {R"({"pid":77,"process_identity":"id\n"})", "active 77 id\n"},
        {R"([{"pid":77}])", "active 0 "},
        {"not json", "active 0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        sandbox().writeFile(kActive, c.record);
        auto& fake = fresh();
        // Reported as live, so each case ends at the notice with exit code 0 and the query stays
        // first in the trace.
        fake.services.upgradeIsLive = true;
        EXPECT_EQ(run(), 0);
        ASSERT_FALSE(fake.trace.empty());
        EXPECT_EQ(fake.trace.front(), c.active);
    }
}

TEST_F(UpgradeGuardTest, ARecordThatIsNoRegularFileStillCountsAndReadsAsEmpty)
{
    for (const char* kind : {"folder", "fifo"}) {
        SCOPED_TRACE(kind);
        // The folder of the first round has to go before a fifo can take the same name.
        fs::remove_all(home_ / "Library");
        if (std::string(kind) == "folder") {
            sandbox().makeFolder(kActive);
        } else {
            sandbox().makeFifo(kActive); // opened without blocking, so the start cannot hang on it
        }
        auto& fake = fresh();
        EXPECT_EQ(run(), 0);
        // The unreadable record gives id 0 and no identity, the fake says the update is not live,
        // and the start takes the recovery path to its end.
        EXPECT_EQ(fake.trace.front(), "active 0 ");
        EXPECT_EQ(fake.trace.back(), "open /usr/bin/open -n HOME/Applications/Corvane II.app");
    }
}

TEST_F(UpgradeGuardTest, IsSkippedWhenAnyArgumentBeginsWithSelfTest)
{
    // This link would stop an ordinary start with exit code 1, so reaching the menu shows that the
    // guard did not run. It stays in place for the second run as well.
    sandbox().makeSymlink(kTransaction, "/nonexistent/record");
    EXPECT_EQ(run({"--self-test-menu"}), 13);
    EXPECT_EQ(fake_->trace, (GuardTrace{"menu"}));

    auto& fake = fresh();
    EXPECT_EQ(run({}, "--self-test-named-executable"), 7); // the executable path counts too
    EXPECT_EQ(fake.trace, (GuardTrace{"application"}));
}

TEST_F(UpgradeGuardTest, WithoutRecordsTheStartGoesOn)
{
    sandbox().makeFolder("home/Library/Application Support/Corvane II");
    // Only the exact record names count; a backup beside them, or the folder itself, does not hold
    // up the start.
    sandbox().writeFile("home/Library/Application Support/Corvane II/.upgrade-active.json.bak", "{}");
    EXPECT_EQ(run(), 7);
    EXPECT_EQ(fake_->trace, (GuardTrace{"prepare HOME", "application"}));
}

} // namespace
} // namespace cvii::entry
