// The built "Update CVII" in application mode on the desktop backend, on a private X server: its progress window is
// drawn while the run is on, its failure alert is a real dialog (pressed by a scripted answer once drawn, or waiting
// for a person's Return), and its journal is the headless run's line for line.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "common/UniqueFd.h"
#include "tests/support/DesktopProgram.h"
#include "tests/support/DrawnWindowCheck.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/updater/ApplicationModeFixture.h"
#include "tests/updater/UpdatePackageFixture.h"
#include "updater/AutomaticUpdateApp.h"
#include "updater/UpdateLaunch.h"
#include "updater/UpdateSteps.h"

namespace cvii::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the journal differs from the headless run's because no window manager runs on the private display.
const std::vector<test::BackendDifference> kWithoutAWindowManager = {
    {R"("title":"Updating Corvane II","frame":[705,426,510,202])",
     R"("title":"Updating Corvane II","frame":[705,439,510,202])",
     "no window manager publishes a work area, so the screen's visible frame is the whole screen, where the headless "
     "screen leaves 25 points for the menu bar: the centred window sits 13 points higher"},
};

class UpdaterDesktopTest : public test::ApplicationModeTest {
protected:
    void SetUp() override
    {
        test::ApplicationModeTest::SetUp();
        display_ = test::XvfbDisplay::start();
        ASSERT_NE(display_, nullptr);
    }

    fs::path pictures() { return sandbox().path("pictures"); }

    // Starts the updater for build 120 with a fresh journal and result, and the scripted `answers` (none: no
    // answers file). On the desktop backend when `desktop`, with its pictures in "pictures".
    ChildProcess start(bool desktop, const std::optional<std::string>& answers, const std::string& appearance = "light")
    {
        fs::remove(journal());
        fs::remove(work() / "result.json");
        return test::startProgram(
            sandbox(),
            {.executable = executable(),
             .arguments = {"--build", "120", "--work", work().string()},
             .environment = {"HOME=" + home().string(), "CORVANE_UI_JOURNAL=" + journal().string()},
             .answers = answers,
             .display = desktop ? display_.get() : nullptr,
             .desktopEnvironment = test::appearanceSettings(sandbox().root(), appearance),
             .pictures = pictures()});
    }

    // What the run leaves, and the result it wrote.
    struct Outcome : test::ProgramRun {
        Json result;
    };
    Outcome finish(ChildProcess& child)
    {
        test::ProgramRun run = test::finishProgram(child, "the updater", journal());
        if (run.status < 0) {
            return {};
        }
        const fs::path result = work() / "result.json";
        return {std::move(run), fs::exists(result) ? Json::parse(test::Sandbox::readFile(result)) : Json()};
    }
    Outcome headlessRun(const std::optional<std::string>& answers)
    {
        ChildProcess child = start(false, answers);
        return finish(child);
    }

    std::unique_ptr<test::XvfbDisplay> display_;
};

// Why the run fails: nothing installed (the first step finds nothing older), or another updater holding the lock.
struct Failure {
    const char* name;
    bool installed;
    bool lockHeld;
    const char* message;
};
const std::vector<Failure> kFailures = {
    {"nothing installed", false, false, kNotNewer},
    {"another updater holds the lock", true, true, kUpdateAlreadyRunning},
};

TEST_F(UpdaterDesktopTest, TheProgressWindowIsDrawnAndAScriptedAnswerClosesTheFailureAlert)
{
    for (const Failure& failure : kFailures) {
        SCOPED_TRACE(failure.name);
        if (failure.installed) {
            test::installApplication(home(), 100);
        }
        const UniqueFd held = failure.lockHeld ? test::holdUpdateLock(home()) : UniqueFd();
        const std::string answers = R"([{"alert":"Close"}])";
        const Outcome headless = headlessRun(answers);
        ASSERT_EQ(headless.status, 0) << headless.output;

        ChildProcess child = start(true, answers);
        const Outcome desktop = finish(child);
        EXPECT_EQ(desktop.status, 0);
        EXPECT_EQ(desktop.output, "");
        EXPECT_EQ(desktop.journal, test::asOnTheDesktop(headless.journal, kWithoutAWindowManager));
        EXPECT_EQ(desktop.result, (Json{{"state", "failed"}, {"message", failure.message}, {"build", 120}}));
        // The progress window was drawn after it was shown, while the run was on (not only as the program ended),
        // and so was the alert (an untitled dialog).
        EXPECT_EQ(test::picturesOf(pictures(), kUpdateWindowTitle).size(), 1U);
        EXPECT_EQ(test::picturesOf(pictures(), "window").size(), 1U);
    }
}

// The progress window and the failure alert as a person sees them, in the light and the dark appearance.
TEST_F(UpdaterDesktopTest, TheWindowsReadInBothAppearances)
{
    std::vector<test::DrawnFault> faults;
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        ChildProcess child = start(true, R"([{"alert":"Close"}])", appearance);
        EXPECT_EQ(finish(child).status, 0);
        EXPECT_EQ(test::picturesOf(pictures(), kUpdateWindowTitle).size(), 1U);
        const auto found = test::lookAtPictures(pictures(), appearance);
        faults.insert(faults.end(), found.begin(), found.end());
    }
    test::expectNoFaults(faults);
}

TEST_F(UpdaterDesktopTest, TheFailureAlertWaitsForAPersonOverTheProgressWindow)
{
    const Outcome headless = headlessRun(std::nullopt);
    ASSERT_EQ(headless.status, 0) << headless.output;

    ChildProcess child = start(true, std::nullopt);
    const auto progress = test::waitForWindow(*display_, child.pid(), kUpdateWindowTitle);
    ASSERT_TRUE(progress.has_value()) << "no progress window appeared";
    const auto alert = test::waitForNewWindow(*display_, child.pid(), {*progress});
    ASSERT_TRUE(alert.has_value()) << "no alert appeared";
    // Nothing answers the alert: the updater is still waiting a moment later, its progress window on the screen.
    EXPECT_FALSE(child.waitUntil(std::chrono::steady_clock::now() + 500ms).has_value());
    const auto shown = test::visibleWindows(*display_, child.pid());
    EXPECT_NE(std::find(shown.begin(), shown.end(), *progress), shown.end());

    ASSERT_TRUE(test::pressKeys(*display_, *alert, {"Return"}));
    const Outcome desktop = finish(child);
    EXPECT_EQ(desktop.status, 0);
    EXPECT_EQ(desktop.output, "");
    EXPECT_EQ(desktop.journal, test::asOnTheDesktop(headless.journal, kWithoutAWindowManager));
    EXPECT_EQ(desktop.result, headless.result);
}

} // namespace
} // namespace cvii::updater
