// The built installer run from its bundle as the user and the packaging scripts run it: exactly what it prints and
// its status in the two command-line modes, and an interactive installation answered through CORVANE_UI_ANSWERS and
// seen in CORVANE_UI_JOURNAL, up to the installed application's start.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "tests/installer/InstallerPackages.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"

namespace cvii::installer {
namespace {

namespace fs = std::filesystem;
using test::Layout;

// Each test gets its own sandbox with a sealed package whose installer is the built program. The
// installer runs as a separate process, so a test can see only its status, its output, the journal
// file and what it leaves on disk.
class InstallerBinaryTest : public cvii::test::SandboxedTest {
protected:
    InstallerBinaryTest()
    {
        home_ = sandbox().makeFolder("home");
        temporary_ = sandbox().makeFolder("tmp");
        installer_ = test::writePackage(sandbox(), "dmg", Layout::Archive, test::kSupportsUpgrade, CVII_INSTALLER_BIN);
        // Sealing comes last because the seal covers the package's contents. A test that adds
        // files to the package afterwards has to seal it again, or the installer refuses it as
        // changed.
        test::sealPackage(installer_);
    }

    fs::path executable() const { return installer_ / "Contents/MacOS/Install Corvane II Beta"; }

    // Points the home, temporary and configuration folders and the test root into the sandbox.
    // TMPDIR also decides which folders --self-test-install accepts: one below temporary_ is
    // taken, while home_, its sibling, is refused.
    std::vector<std::string> environment()
    {
        return {
            "HOME=" + home_.string(),
            "TMPDIR=" + temporary_.string(),
            "XDG_CONFIG_HOME=" + sandbox().path("config").string(),
            "CORVANE_TEST_ROOT=" + sandbox().path("root").string(),
            "CORVANE_UI_JOURNAL=" + sandbox().path("journal.jsonl").string(),
            "CORVANE_UI_ANSWERS=" + sandbox().path("answers.json").string(),
        };
    }

    // Returns the journal's events of one kind in the order they were written. Each line is parsed
    // before it is filtered, so a malformed line of another kind also fails the test; a line
    // without an "event" key counts as an empty kind and is left out.
    std::vector<OrderedJson> journal(std::string_view kind)
    {
        std::vector<OrderedJson> events;
        for (const std::string& line : test::linesOf(sandbox().path("journal.jsonl"))) {
            OrderedJson event = OrderedJson::parse(line);
            if (event.value("event", "") == kind) {
                events.push_back(event);
            }
        }
        return events;
    }

    fs::path home_;
    fs::path temporary_;
    fs::path installer_;
};

TEST_F(InstallerBinaryTest, TheCommandLineModesPrintOnlyTheirLines)
{
    const cvii::test::ToolResult checked = cvii::test::runBinary(executable(), {"--check-package"}, environment());
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "Beta installer payload verified. No installation or service started.\n");
    EXPECT_EQ(checked.err, "");

    const std::string disposable = (temporary_ / "disposable-home").string();
    fs::create_directory(disposable);
    const cvii::test::ToolResult copied =
        cvii::test::runBinary(executable(), {"--self-test-install", disposable}, environment());
    EXPECT_EQ(copied.status, 0);
    EXPECT_EQ(copied.out, "Verified app copied into the disposable test home. No setup or services started.\n");
    EXPECT_EQ(copied.err, "");

    // The first copy now occupies the destination, so the same command has to refuse and leave it
    // in place.
    const cvii::test::ToolResult again =
        cvii::test::runBinary(executable(), {"--self-test-install", disposable}, environment());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Disposable install check refused or failed; existing files preserved.\n");

    // A folder outside TMPDIR is refused with a status of its own, 3, and without a message,
    // unlike a copy that fails with 1 and an explanation.
    const cvii::test::ToolResult outside =
        cvii::test::runBinary(executable(), {"--self-test-install", home_.string()}, environment());
    EXPECT_EQ(outside.status, 3);
    EXPECT_EQ(outside.out + outside.err, "");
    EXPECT_FALSE(fs::exists(sandbox().path("journal.jsonl"))) << "the command-line modes show nothing";
}

TEST_F(InstallerBinaryTest, AnInteractiveInstallationOpensTheInstalledApplication)
{
    // The answers are used up in order, one for each alert: the first accepts the offer to
    // install, the second the offer to open the result.
    sandbox().writeFile("answers.json", R"([{"alert":"Install Beta"},{"alert":"Open Corvane II"}])");
    const cvii::test::ToolResult installed = cvii::test::runBinary(executable(), {}, environment());
    EXPECT_EQ(installed.status, 0);
    EXPECT_EQ(installed.out + installed.err, "");

    const std::vector<OrderedJson> alerts = journal("alert");
    ASSERT_EQ(alerts.size(), 2U);
    EXPECT_EQ(alerts[0].value("message", ""), "Install Corvane II Beta");
    EXPECT_EQ(alerts[0].value("answer", ""), "Install Beta");
    EXPECT_EQ(alerts[1].value("message", ""), "Corvane II is installed");
    EXPECT_EQ(alerts[1].value("answer", ""), "Open Corvane II");
    const fs::path destination = home_ / "Applications/Corvane II.app";
    const std::vector<OrderedJson> opens = journal("workspace-open");
    ASSERT_EQ(opens.size(), 1U);
    // The space in the application's name is percent-encoded, while the sandbox's path is compared
    // as it stands.
    EXPECT_EQ(opens[0].value("url", ""), "file://" + home_.string() + "/Applications/Corvane%20II.app");
    EXPECT_EQ(opens[0]["arguments"], OrderedJson::array());

    // The installed copy, not the packaged one, is started, with no arguments.
    ASSERT_TRUE(cvii::test::waitFor([&] { return !test::linesOf(home_ / "packaged-environment").empty(); }));
    // A start without arguments is noted as one empty line, not as an empty file.
    EXPECT_EQ(test::linesOf(home_ / "packaged-arguments"), std::vector<std::string>{""});
    EXPECT_TRUE(fs::exists(destination / "Contents/MacOS/CorvaneII"));
    EXPECT_TRUE(test::stagingFoldersIn(home_ / "Applications").empty());
}

TEST_F(InstallerBinaryTest, AnInstallerEndedDuringTheCopyLeavesNoStagingFolder)
{
#ifndef CORVANE_TEST_SEAMS
    GTEST_SKIP() << "the copy is slowed down through a test seam";
#else
    // Enough files for the slowed copy to last a few seconds.
    for (int index = 0; index < 16; ++index) {
        const fs::path filler = test::packagedApplication(installer_) / "Contents/Resources/Filler";
        fs::create_directories(filler);
        std::ofstream(filler / std::to_string(index)) << std::string(4096, 'x');
    }
    // The filler files were added after the fixture sealed the package, so the old seal no longer
    // fits and the copy would be refused before it began.
    test::sealPackage(installer_);
    std::vector<std::string> slowed = environment();
    slowed.emplace_back("PATH=/usr/bin:/bin");
    // At 200 ms a file, the sixteen filler files alone keep the copy going for about 3.2 seconds,
    // which leaves time to see the staging folder and send the signal.
    slowed.emplace_back("CORVANE_TEST_INSTALL_FILE_DELAY_MS=200");

    // Starts a slowed copy into `disposable`, waits until it is under way, sends `signal` and
    // returns how the process ended, or nothing when it did not start or did not end within the
    // deadline. It uses EXPECT because ASSERT needs a function that returns void; callers
    // therefore check the optional themselves.
    const auto installEndedBy = [&](int signal, const fs::path& disposable) {
        ProcessSpec spec;
        spec.executable = executable();
        spec.arguments = {"--self-test-install", disposable.string()};
        spec.environment = slowed;
        Result<ChildProcess> child = ChildProcess::start(spec);
        EXPECT_TRUE(child) << child.error().message;
        if (!child) {
            return std::optional<ProcessOutcome>();
        }
        // The staged bundle has begun to fill up: the installer is in the middle of the copy.
        EXPECT_TRUE(cvii::test::waitFor([&] {
            const auto staging = test::stagingFoldersIn(disposable / "Applications");
            return staging.size() == 1 && fs::exists(staging[0] / "Corvane II.app/Contents");
        }));
        EXPECT_TRUE(child->sendSignal(signal));
        return child->waitUntil(cvii::test::deadlineIn(std::chrono::seconds(30)));
    };

    // The expected statuses follow the shell's convention of 128 plus the signal's number: 143 for
    // SIGTERM (15), 130 for SIGINT (2) and 129 for SIGHUP (1). Each signal gets its own folder, so
    // one round's leftovers cannot hide another's.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const fs::path disposable = temporary_ / ("home-" + std::to_string(signal));
        fs::create_directory(disposable);
        const std::optional<ProcessOutcome> ended = installEndedBy(signal, disposable);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->status(), 128 + signal) << "ended as the signal ends it";
        EXPECT_TRUE(test::stagingFoldersIn(disposable / "Applications").empty());
        EXPECT_FALSE(fs::exists(disposable / "Applications/Corvane II.app"));
    }

    // Killed outright, it cannot clean up; the next copy into the same folder sweeps what it left.
    const fs::path disposable = temporary_ / "home-killed";
    fs::create_directory(disposable);
    const std::optional<ProcessOutcome> killed = installEndedBy(SIGKILL, disposable);
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->status(), 128 + SIGKILL);
    // The leftover has to be there first, or the sweep checked below would prove nothing.
    EXPECT_EQ(test::stagingFoldersIn(disposable / "Applications").size(), 1U);
    // This run takes the plain environment without the delay, so it copies at full speed.
    const cvii::test::ToolResult again =
        cvii::test::runBinary(executable(), {"--self-test-install", disposable.string()}, environment());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(test::stagingFoldersIn(disposable / "Applications").empty());
    // The filler files are numbered 0 to 15, so the last of them shows that the copy is complete
    // and not the remains of the killed one.
    EXPECT_TRUE(fs::exists(disposable / "Applications/Corvane II.app/Contents/Resources/Filler/15"));
#endif
}

TEST_F(InstallerBinaryTest, OutsideItsBundleTheInstallerHasNoPackage)
{
    // Runs the program from where it was built instead of from the sealed bundle. The check mode
    // then reports a missing package by status 2 alone, while the interactive mode below shows a
    // dialog and ends with 1.
    const cvii::test::ToolResult checked =
        cvii::test::runBinary(CVII_INSTALLER_BIN, {"--check-package"}, environment());
    EXPECT_EQ(checked.status, 2);
    EXPECT_EQ(checked.out + checked.err, "");

    const cvii::test::ToolResult interactive = cvii::test::runBinary(CVII_INSTALLER_BIN, {}, environment());
    EXPECT_EQ(interactive.status, 1);
    EXPECT_EQ(interactive.out + interactive.err, "");
    // No answers file was written, so the single alert is closed by its default button.
    const std::vector<OrderedJson> alerts = journal("alert");
    ASSERT_EQ(alerts.size(), 1U);
    EXPECT_EQ(alerts[0].value("message", ""), "The beta package could not be verified");
    EXPECT_FALSE(fs::exists(home_ / "Applications"));
}

} // namespace
} // namespace cvii::installer
