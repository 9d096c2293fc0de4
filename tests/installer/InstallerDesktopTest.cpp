// The built installer on the desktop backend, on a private X server: its dialogs are real dialogs, pressed by the
// scripted answers once drawn or waiting for a person's Return, and its journal is the headless run's line for line.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Process.h"
#include "tests/installer/InstallerPackages.h"
#include "tests/support/DesktopProgram.h"
#include "tests/support/DrawnWindowCheck.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Layout;

class InstallerDesktopTest : public cvii::test::SandboxedTest {
protected:
    void SetUp() override
    {
        display_ = cvii::test::XvfbDisplay::start();
        ASSERT_NE(display_, nullptr);
        home_ = sandbox().makeFolder("home");
        sandbox().makeFolder("tmp");
        installer_ = test::writePackage(sandbox(), "dmg", Layout::Archive, test::kSupportsUpgrade, CVII_INSTALLER_BIN);
        test::sealPackage(installer_);
    }

    // Starts the bundle's installer with nothing to install yet: a fresh home and journal, and the scripted
    // `answers` (none: no answers file). On the desktop backend when `desktop`, with its pictures in "pictures".
    ChildProcess start(bool desktop, const std::optional<std::string>& answers)
    {
        fs::remove_all(home_);
        fs::create_directories(home_);
        fs::remove(journalFile());
        return cvii::test::startProgram(
            sandbox(),
            {.executable = installer_ / "Contents/MacOS/Install Corvane II Beta",
             .environment =
                 {"HOME=" + home_.string(),
                  "TMPDIR=" + sandbox().path("tmp").string(),
                  "XDG_CONFIG_HOME=" + sandbox().path("config").string(),
                  "CORVANE_TEST_ROOT=" + sandbox().path("root").string(),
                  "CORVANE_UI_JOURNAL=" + journalFile().string()},
             .answers = answers,
             .display = desktop ? display_.get() : nullptr,
             .pictures = pictures()});
    }

    // What the run leaves: its status, its output and its journal; the installed application started.
    using Outcome = cvii::test::ProgramRun;
    Outcome finish(ChildProcess& child)
    {
        Outcome outcome = cvii::test::finishProgram(child, "the installer", journalFile());
        if (outcome.status >= 0) {
            // The packaged application it opened notes that it ran.
            EXPECT_TRUE(cvii::test::waitFor([&] { return !test::linesOf(home_ / "packaged-environment").empty(); }));
        }
        return outcome;
    }

    Outcome headlessRun(const std::optional<std::string>& answers)
    {
        ChildProcess child = start(false, answers);
        return finish(child);
    }

    fs::path journalFile() { return sandbox().path("journal.jsonl"); }
    fs::path pictures() { return sandbox().path("pictures"); }

    std::unique_ptr<cvii::test::XvfbDisplay> display_;
    fs::path home_;
    fs::path installer_;
};

TEST_F(InstallerDesktopTest, ScriptedAnswersPressTheDrawnDialogsButtons)
{
    const std::string answers = R"([{"alert":"Install Beta"},{"alert":"Open Corvane II"}])";
    const Outcome headless = headlessRun(answers);
    ASSERT_EQ(headless.status, 0) << headless.output;

    ChildProcess child = start(true, answers);
    const Outcome desktop = finish(child);
    EXPECT_EQ(desktop.status, 0);
    EXPECT_EQ(desktop.output, "");
    EXPECT_EQ(desktop.journal, headless.journal);
    EXPECT_TRUE(fs::exists(home_ / "Applications/Corvane II.app/Contents/MacOS/CorvaneII"));
    // Each dialog was drawn before its button was pressed: the two untitled dialogs' pictures.
    EXPECT_EQ(cvii::test::picturesOf(pictures(), "window").size(), 2U);
}

// The installer's dialogs as a person sees them, in the light and the dark appearance.
TEST_F(InstallerDesktopTest, TheDialogsReadInBothAppearances)
{
    std::vector<cvii::test::DrawnFault> faults;
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        cvii::test::setAppearance(sandbox().path("config"), appearance);
        ChildProcess child = start(true, R"([{"alert":"Install Beta"},{"alert":"Open Corvane II"}])");
        EXPECT_EQ(finish(child).status, 0);
        EXPECT_EQ(cvii::test::picturesOf(pictures(), "window").size(), 2U);
        const auto found = cvii::test::lookAtPictures(pictures(), appearance);
        faults.insert(faults.end(), found.begin(), found.end());
    }
    cvii::test::expectNoFaults(faults);
}

TEST_F(InstallerDesktopTest, EachDialogWaitsForAPersonsReturn)
{
    // A person who presses Return takes each dialog's default button, as the headless run does without answers.
    const Outcome headless = headlessRun(std::nullopt);
    ASSERT_EQ(headless.status, 0) << headless.output;

    ChildProcess child = start(true, std::nullopt);
    std::vector<std::string> seen;
    for (const char* dialog : {"the offer to install", "the offer to open the installed application"}) {
        SCOPED_TRACE(dialog);
        const auto window = cvii::test::waitForNewWindow(*display_, child.pid(), seen);
        ASSERT_TRUE(window.has_value()) << "no dialog appeared";
        seen.push_back(*window);
        // Nothing answers it: the installer is still waiting a moment later.
        EXPECT_FALSE(child.waitUntil(std::chrono::steady_clock::now() + 500ms).has_value());
        EXPECT_FALSE(fs::exists(home_ / "packaged-environment"));
        ASSERT_TRUE(cvii::test::pressKeys(*display_, *window, {"Return"}));
    }
    const Outcome desktop = finish(child);
    EXPECT_EQ(desktop.status, 0);
    EXPECT_EQ(desktop.output, "");
    EXPECT_EQ(desktop.journal, headless.journal);
    EXPECT_TRUE(fs::exists(home_ / "Applications/Corvane II.app/Contents/MacOS/CorvaneII"));
}

} // namespace
} // namespace cvii::installer
