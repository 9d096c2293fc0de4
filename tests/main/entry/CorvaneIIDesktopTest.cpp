// The built CorvaneII on the desktop backend, on a private X server, against the engine stand-in (served from the
// test's process): its main window appears with the menu bar above its content, a menu pick from the answers file
// is a click on the drawn menu bar, and a person's Ctrl+Q quits with the journal of the headless run's quit.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "tests/main/entry/BuiltApplicationFixture.h"
#include "tests/support/DesktopProgram.h"
#include "tests/support/DrawnWindowCheck.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ToolRun.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::entry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMainTitle = "Corvane II";
constexpr const char* kMoviesTitle = "Movies — Corvane II";

// Where the journal differs from the headless run's because no window manager runs on the private display.
const std::string kNoWorkArea =
    "no window manager publishes a work area, so the screen's visible frame is the whole screen, where the headless "
    "screen leaves 25 points for the menu bar: a centred window sits 13 points higher";
const std::vector<test::BackendDifference> kWithoutAWindowManager = {
    {R"("title":"Corvane II","frame":[370,63,1180,928])",
     R"("title":"Corvane II","frame":[370,76,1180,928])",
     kNoWorkArea},
    {R"("title":"Movies — Corvane II","frame":[370,93,1180,868])",
     R"("title":"Movies — Corvane II","frame":[370,106,1180,868])",
     kNoWorkArea},
};

class CorvaneIIDesktopTest : public BuiltApplicationTest {
protected:
    void SetUp() override
    {
        BuiltApplicationTest::SetUp();
        display_ = test::XvfbDisplay::start();
        ASSERT_NE(display_, nullptr);
        engine_ = std::make_unique<test::EngineStandIn>();
        ASSERT_TRUE(engine_->start());
    }

    fs::path pictures() { return sandbox().path("pictures"); }

    // Starts the application with a fresh home and journal and the scripted `answers`, on the desktop backend when
    // `desktop` (with its pictures in "pictures"), else on the headless one.
    ChildProcess start(bool desktop, const std::string& answers, const std::string& appearance = "light")
    {
        fs::remove_all(home_);
        fs::create_directories(home_);
        fs::remove(journal_);
        return test::startProgram(
            sandbox(),
            {.executable = executable_,
             .environment = {"HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + journal_.string()},
             .answers = answers,
             .display = desktop ? display_.get() : nullptr,
             // The web views' sandbox cannot start for a root user without the capability it needs.
             .desktopEnvironment =
                 {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
                  test::appearanceSettings(sandbox().root(), appearance).front()},
             .pictures = pictures()});
    }

    // Waits for the application to end: its status and output, and its journal without the page scripts' lines
    // (their number depends on how far the pages got).
    using Outcome = test::ProgramRun;
    Outcome finish(ChildProcess& child) { return test::finishProgram(child, "the application", journal_, {"script"}); }

    std::unique_ptr<test::XvfbDisplay> display_;
    std::unique_ptr<test::EngineStandIn> engine_;
};

TEST_F(CorvaneIIDesktopTest, TheMainWindowAndItsMenuBarAppearAMenuPickClicksTheBarAndCtrlQQuits)
{
    // The headless run performs the same pick, then quits through the menu as Ctrl+Q does on the desktop.
    ChildProcess headlessChild =
        start(false, R"([{"menu":["Library","Movies…"]},{"menu":["Corvane II","Quit Corvane II"]}])");
    const Outcome headless = finish(headlessChild);
    ASSERT_EQ(headless.status, 0) << headless.output;

    ChildProcess child = start(true, R"([{"menu":["Library","Movies…"]}])");
    const auto main = test::waitForWindow(*display_, child.pid(), kMainTitle);
    ASSERT_TRUE(main.has_value()) << "no main window appeared";
    // The scripted pick clicked the drawn bar's item: the Movies window is on the screen.
    const auto movies = test::waitForWindow(*display_, child.pid(), kMoviesTitle);
    ASSERT_TRUE(movies.has_value()) << "the menu pick did not open the Movies window";
    // Both were drawn after they were shown.
    for (const char* title : {kMainTitle, kMoviesTitle}) {
        EXPECT_TRUE(test::waitFor([&] { return !test::picturesOf(pictures(), title).empty(); }, 30s)) << title;
    }
    // The menu bar sits above the content (1180 × 900 points, the frame less the title bar, which the window
    // manager would draw) inside the X window.
    const auto size = test::windowFrame(*display_, *main);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 1180);
    EXPECT_GT(size->height, 900);

    ASSERT_TRUE(test::pressKeys(*display_, *main, {"ctrl+q"}));
    const Outcome desktop = finish(child);
    EXPECT_EQ(desktop.status, 0);
    EXPECT_EQ(desktop.output, "");
    EXPECT_EQ(desktop.journal, test::asOnTheDesktop(headless.journal, kWithoutAWindowManager));
    // What was still shown as the program ended was drawn once more.
    EXPECT_EQ(test::picturesOf(pictures(), kMainTitle, true).size(), 1U);
    EXPECT_EQ(test::picturesOf(pictures(), kMoviesTitle, true).size(), 1U);
}

TEST_F(CorvaneIIDesktopTest, TheMainWindowsFooterReadsAgainstTheWindowOnTheScreen)
{
    ChildProcess child = start(true, "[]");
    const auto main = test::waitForWindow(*display_, child.pid(), kMainTitle);
    ASSERT_TRUE(main.has_value()) << "no main window appeared";
    ASSERT_TRUE(test::waitFor([&] { return !test::picturesOf(pictures(), kMainTitle).empty(); }, 30s));
    // The footer's line, at the bottom of the window, as the X server shows it.
    test::TextColours footer;
    const auto readable = [&] {
        const auto frame = test::windowFrame(*display_, *main);
        if (!frame) {
            return false;
        }
        const int rows = 26;
        const auto strip = test::grabScreen(
            *display_, sandbox().path("footer.rgb"), frame->x, frame->y + frame->height - rows, frame->width, rows);
        if (!strip) {
            return false;
        }
        std::vector<test::Rgb> pixels;
        for (int y = 0; y < strip->height; ++y) {
            for (int x = 0; x < strip->width; ++x) {
                const std::uint8_t* at = strip->pixel(x, y);
                pixels.push_back(test::Rgb{at[0], at[1], at[2]});
            }
        }
        footer = test::textColours(pixels);
        return footer.contrast >= 4.5;
    };
    const bool read = test::waitFor(readable, 15s);
    ASSERT_TRUE(test::stopProgram(child, "the application"));
    EXPECT_TRUE(read) << footer.describe();
}

// The main window, the Movies window, About and an alert as a person sees them, in the light and the dark
// appearance of the system.
TEST_F(CorvaneIIDesktopTest, EveryWindowReadsInBothAppearances)
{
    engine_->setDashboardMessages({Json{{"action", "restorePreviousVersion"}}});
    std::vector<test::DrawnFault> faults;
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        ChildProcess child = start(
            true, R"([{"menu":["Library","Movies…"]},{"menu":["Corvane II","About"]},{"alert":"Cancel"}])", appearance);
        const auto main = test::waitForWindow(*display_, child.pid(), kMainTitle);
        ASSERT_TRUE(main.has_value()) << "no main window appeared";
        // The restore alert was answered after it was drawn, and the Movies window was drawn. (About is a panel of
        // the dashboard's page, drawn inside the main window.)
        const bool drawn = test::waitFor(
            [&] {
                return journal().find(R"("event":"alert")") != std::string::npos &&
                    !test::picturesOf(pictures(), kMoviesTitle).empty();
            },
            60s);
        EXPECT_TRUE(drawn) << testing::PrintToString(test::folderEntries(pictures())) << journal();
        ASSERT_TRUE(test::pressKeys(*display_, *main, {"ctrl+q"}));
        EXPECT_EQ(finish(child).status, 0);
        const auto found = test::lookAtPictures(pictures(), appearance);
        faults.insert(faults.end(), found.begin(), found.end());
    }
    test::expectNoFaults(faults);
}

// First-launch setup as a person sees it, in the light and the dark appearance of the system: sealed setup files
// whose bootstrap tool works for a while and then fails keep the setup window up, then its alert comes.
TEST_F(CorvaneIIDesktopTest, TheSetupWindowReadsInBothAppearances)
{
    const std::string firstLaunch = "Corvane II.app/Contents/Resources/First Launch/";
    sandbox().writeScript(firstLaunch + "Engines/x86_64/python/bin/python3.12", "sleep 3\nexit 1\n");
    sandbox().writeFile(firstLaunch + "Bootstrap/bootstrap_cli.py", "");
    sandbox().writeFile(
        "Corvane II.app/Contents/Info.plist",
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        R"(<key>CFBundleExecutable</key><string>CorvaneII</string>)"
        R"(<key>CFBundleIdentifier</key><string>corvanesuite.mac</string></dict></plist>)");
    const test::ToolResult sealed = test::runBinary(
        CVII_CODESIGN_TOOL,
        {"--sign",
         test::fixturePath("signing/test-key.pem").string(),
         "--identifier",
         "corvanesuite.mac",
         sandbox().path("Corvane II.app").string()});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    std::vector<test::DrawnFault> faults;
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        ChildProcess child = start(true, R"([{"alert":"Quit"}])", appearance);
        EXPECT_EQ(finish(child).status, 1);
        EXPECT_EQ(test::picturesOf(pictures(), "Setting up Corvane II").size(), 1U);
        const auto found = test::lookAtPictures(pictures(), appearance);
        faults.insert(faults.end(), found.begin(), found.end());
    }
    test::expectNoFaults(faults);
}

TEST_F(CorvaneIIDesktopTest, ATerminateRequestWhileAnApplicationModalAlertIsUpEndsTheApplication)
{
    // The dashboard asks for the restore, whose alert waits for a person (no answers).
    engine_->setDashboardMessages({Json{{"action", "restorePreviousVersion"}}});
    ChildProcess child = start(true, "[]");
    const auto main = test::waitForWindow(*display_, child.pid(), kMainTitle);
    ASSERT_TRUE(main.has_value()) << "no main window appeared";
    const auto alert = test::waitForNewWindow(*display_, child.pid(), {*main});
    ASSERT_TRUE(alert.has_value()) << "the restore alert did not appear";

    ASSERT_TRUE(child.sendSignal(SIGTERM));
    const Outcome ended = finish(child);
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_NE(ended.journal.find(R"({"event":"application","action":"terminated"})"), std::string::npos)
        << ended.journal;
}

TEST_F(CorvaneIIDesktopTest, ASecondStartEndsAndTheRunningCopyBringsBackItsClosedMainWindow)
{
    // The main window is closed through the drawn menu bar's Close Window: nothing of the application is left on
    // the screen.
    ChildProcess first = start(true, R"([{"menu":["File","Close Window"]}])");
    const bool closed = test::waitFor(
        [&] {
            return journal().find(R"({"event":"window","action":"closed","title":"Corvane II")") != std::string::npos &&
                test::visibleWindows(*display_, first.pid()).empty();
        },
        60s);

    // Started again as the desktop entry starts it: the same program for the same user.
    ChildProcess second = test::startProgram(
        sandbox(),
        {.executable = executable_,
         .environment = {"HOME=" + home_.string(), "CORVANE_UI_JOURNAL=" + sandbox().path("second.jsonl").string()},
         .display = display_.get(),
         .desktopEnvironment = {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"}});
    const auto secondEnded = test::waitForEnd(second, "the second start");
    const auto back = test::waitForWindow(*display_, first.pid(), kMainTitle);
    const auto firstEnded = test::stopProgram(first, "the application");
    ASSERT_TRUE(closed) << "the main window did not close";
    ASSERT_TRUE(secondEnded);
    EXPECT_EQ(secondEnded->status(), 0);
    EXPECT_EQ(secondEnded->output + secondEnded->error, "");
    EXPECT_TRUE(back.has_value()) << "the running copy did not bring its main window back";
    const std::string journal = fs::exists(sandbox().path("second.jsonl"))
        ? test::Sandbox::readFile(sandbox().path("second.jsonl"))
        : std::string();
    EXPECT_EQ(journal, "") << "the second start showed something";
    ASSERT_TRUE(firstEnded);
    EXPECT_EQ(firstEnded->status(), 0);
}

// How many of a grid of points over `picture` show the dashboard's page (each component within 3 of its background).
int dashboardPoints(const test::ScreenPicture& picture)
{
    int found = 0;
    for (int y = picture.height / 10; y < picture.height; y += picture.height / 10) {
        for (int x = picture.width / 10; x < picture.width; x += picture.width / 10) {
            const std::uint8_t* seen = picture.pixel(x, y);
            bool same = true;
            for (std::size_t i = 0; i < 3; ++i) {
                same = same && std::abs(int(seen[i]) - test::EngineStandIn::kDashboardBackground[i]) <= 3;
            }
            found += same ? 1 : 0;
        }
    }
    return found;
}

TEST_F(CorvaneIIDesktopTest, AResizeBelowTheMainWindowsMinimumKeepsTheMinimumAndTheDashboard)
{
    ChildProcess child = start(true, "[]");
    const auto main = test::waitForWindow(*display_, child.pid(), kMainTitle);
    ASSERT_TRUE(main.has_value()) << "no main window appeared";
    const fs::path scratch = sandbox().path("screen.png");
    // The page fills most of the window (all but its menu bar and the status line below it).
    const auto dashboardShown = [&] {
        const auto frame = test::windowFrame(*display_, *main);
        if (!frame) {
            return false;
        }
        const auto picture = test::grabScreen(*display_, scratch, frame->x, frame->y, frame->width, frame->height);
        return picture && dashboardPoints(*picture) >= 50;
    };
    ASSERT_TRUE(test::waitFor(dashboardShown, 60s)) << "the dashboard was never drawn";

    struct Case {
        int width; // what the resize asks for
        int height;
        int shownWidth; // the X window's width after it
    };
    const Case cases[] = {
        // The minimum frame is 920 × 640 with the title bar a window manager would draw: the X window is at least
        // 920 wide and taller than the 618 of content by the menu bar.
        {900, 700, 920}, // narrower than the minimum: the minimum width
        {1180, 900, 1180}, // back
        {600, 300, 920}, // smaller both ways
        {700, 400, 920}, // smaller again, the kit's window already at its minimum
        {1000, 800, 1000},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::to_string(each.width) + "x" + std::to_string(each.height));
        ASSERT_TRUE(test::raiseWindow(*display_, *main));
        ASSERT_EQ(
            test::runBinary(
                "/usr/bin/xdotool",
                {"windowsize", "--sync", *main, std::to_string(each.width), std::to_string(each.height)},
                {"DISPLAY=" + display_->name()})
                .status,
            0);
        EXPECT_TRUE(test::waitFor(
            [&] {
                const auto frame = test::windowFrame(*display_, *main);
                return frame && frame->width == each.shownWidth && frame->height > 618;
            },
            30s))
            << "the minimum did not hold: " << test::windowFrame(*display_, *main).value_or(test::WindowFrame{}).width
            << "x" << test::windowFrame(*display_, *main).value_or(test::WindowFrame{}).height;
        EXPECT_TRUE(test::waitFor(dashboardShown, 30s)) << "the dashboard is gone";
    }
    const auto ended = test::stopProgram(child, "the application");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status(), 0);
}

} // namespace
} // namespace cvii::entry
