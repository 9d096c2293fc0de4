// The workspace layouts through the controller: the windows placed on the headless screen, the Finder window driven
// through a fake osascript that logs each script and answers as told, and the refusals that keep the step.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/shell/WorkspaceLayouts.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiWindow.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::shell {
namespace {

using platform::Rect;

// These texts are compared whole with what the alerts show, so a change of wording in the
// application has to be made here as well.
constexpr std::string_view kTooSmallText = "This screen is too small for the next workspace layout.";
constexpr std::string_view kNoMoviesFolderText = "Choose a Movies library folder before using this workspace layout.";
constexpr std::string_view kAutomationText = "Allow Corvane II to arrange its Finder window in System Settings → "
                                             "Privacy & Security → Automation, then try again.";

// Drives the controller one layout at a time and looks at three things after a step: the window
// frames, the scripts that reached the fake osascript, and the alerts. scripts() and alerts() hand
// over just what is new, so a test must call them in step with its cycles.
class WorkspaceCycleTest : public test::ShellKitTest {
protected:
    // The fake tool, its first answer and the screen are in place before launch, so that the
    // application starts with all of them.
    WorkspaceCycleTest()
    {
        environment_.set("CORVANE_TEST_ROOT", sandbox().path("system").string());
        // Each run appends its script, then a line "--", to the log; it answers with the reply file's text and the
        // status file's number.
        sandbox().writeScript(
            "system/usr/bin/osascript",
            "[ \"$#\" = 2 ] && [ \"$1\" = -e ] || exit 9\nprintf '%s\\n--\\n' \"$2\" >> \"" +
                sandbox().path("scripts.log").string() + "\"\ncat \"" + sandbox().path("reply").string() +
                "\"\nexit \"$(cat \"" + sandbox().path("status").string() + "\")\"\n");
        answerScripts("41\n", 0);
        RuntimeValues runtime;
        runtime.support = sandbox().makeFolder("runtime");
        reopenKit(runtime);
        // The screen is 900 points high, of which 875 are usable. The layouts fill the usable
        // part, while Finder's coordinates are measured from the full height.
        shellKit().backend.setScreens({platform::Screen{"Main", Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875), 2}});
        launch();
    }

    // The fake script reads both files on each run, so an answer can be changed between two steps
    // without writing the script again.
    void answerScripts(std::string_view reply, int status)
    {
        sandbox().writeFile("reply", reply);
        sandbox().writeFile("status", std::to_string(status));
    }
    // The folder goes into the JSON as given, so a caller whose path holds quotes or backslashes
    // must pass it already escaped.
    void configureMovies(std::string_view folder)
    {
        sandbox().writeFile("runtime/config.json", R"({"movies":")" + std::string(folder) + R"("})");
    }
    // The scripts run since the last call.
    std::vector<std::string> scripts()
    {
        std::vector<std::string> run;
        const auto log = sandbox().path("scripts.log");
        // No log means that no script ran since the last call, because reading the log also
        // removes it.
        if (!std::filesystem::exists(log)) {
            return run;
        }
        std::string text = test::Sandbox::readFile(log);
        std::filesystem::remove(log);
        // Splits at the four characters of "\n--\n". For a log of "a\n--\nb\n--\n" the first end
        // is 1 and the next start 5, then 6 and 10, which is the length, so the loop stops with
        // "a" and "b". It relies on the separator that the fake script writes after each entry.
        for (std::size_t at = 0; at < text.size();) {
            const auto end = text.find("\n--\n", at);
            run.push_back(text.substr(at, end - at));
            at = end + 4;
        }
        return run;
    }
    // The informative texts of the alerts shown since the last call.
    std::vector<std::string> alerts()
    {
        // The loop runs first, so that an alert still waiting in the queue is counted in this step
        // and not in the next. The backend's list keeps growing; alertsSeen_ marks where the last
        // call ended.
        queue().runUntilIdle();
        std::vector<std::string> texts;
        const auto& shown = shellKit().backend.alertsShown();
        for (std::size_t i = alertsSeen_; i < shown.size(); ++i) {
            texts.push_back(shown[i]->informativeText());
        }
        alertsSeen_ = shown.size();
        return texts;
    }
    platform::Window& mainWindow() { return *controller().window(); }
    // Null means that no window of this kind was made yet. A window that was merely hidden is
    // still found.
    platform::Window* library(const std::string& kind)
    {
        const auto found = controller().libraryWindows().find(kind);
        return found == controller().libraryWindows().end() ? nullptr : found->second.get();
    }
    void cycle()
    {
        controller().cycleWorkspace();
        queue().runUntilIdle();
    }

    test::ScopedEnvironment environment_;
    std::size_t alertsSeen_ = 0;
};

TEST_F(WorkspaceCycleTest, FiveRequestsGoThroughEveryLayoutAndBack)
{
    configureMovies("/Volumes/Films");
    const Rect original = mainWindow().frame();
    // In these lists index 0 is the main window and 1 the movies window; index 2 is Finder's
    // quarter in step 3 and the duplicates window in step 4.
    const auto frames = [](int step) {
        return workspaceFrames(Rect(0, 0, 1440, 875), step);
    };

    cycle();
    EXPECT_EQ(controller().workspaceStep(), 1);
    EXPECT_EQ(controller().workspaceOriginalFrame(), original);
    EXPECT_EQ(mainWindow().frame(), frames(1)[0]);
    ASSERT_NE(library("movies"), nullptr);
    EXPECT_EQ(library("movies")->frame(), frames(1)[1]);
    EXPECT_TRUE(library("movies")->isVisible());
    EXPECT_TRUE(mainWindow().isKeyWindow());
    EXPECT_TRUE(scripts().empty());

    cycle();
    EXPECT_EQ(controller().workspaceStep(), 2);
    EXPECT_EQ(mainWindow().frame(), frames(2)[0]);
    EXPECT_EQ(library("movies")->frame(), frames(2)[1]);

    cycle();
    // Finder counts downwards from the top edge, so the quarter's top is 900 - 431.5 = 468.5,
    // expected as 468, and its bottom is 900 - 0 = 900.
    EXPECT_EQ(controller().workspaceStep(), 3);
    // Finder's bounds of the lower right quarter (726, 0, 714, 431.5) on a 900-point-high first screen.
    EXPECT_EQ(
        scripts(), std::vector<std::string>{finderWindowScript(std::nullopt, "/Volumes/Films", {726, 468, 1440, 900})});
    EXPECT_EQ(controller().workspaceFinderID(), 41);
    EXPECT_EQ(mainWindow().frame(), frames(3)[0]);
    EXPECT_EQ(library("movies")->frame(), frames(3)[1]);
    // The library windows are smaller than their usual minimum here: the minimum gave way.
    EXPECT_LE(library("movies")->minSize().height, frames(3)[1].height());

    answerScripts("42\n", 0); // the user closed the Finder window: a new one
    cycle();
    EXPECT_EQ(controller().workspaceStep(), 4);
    // The script is given the remembered window, 41. The reply names 42, and that number replaces
    // the old one, so the closing script below must name 42.
    EXPECT_EQ(scripts(), std::vector<std::string>{finderWindowScript(41, "/Volumes/Films", {726, 468, 1440, 900})});
    EXPECT_EQ(controller().workspaceFinderID(), 42);
    ASSERT_NE(library("duplicates"), nullptr);
    EXPECT_EQ(library("duplicates")->frame(), frames(4)[2]);
    EXPECT_TRUE(library("duplicates")->isVisible());

    answerScripts("", 1); // the closing script's outcome does not matter
    cycle();
    EXPECT_EQ(controller().workspaceStep(), 0);
    EXPECT_EQ(scripts(), std::vector<std::string>{finderCloseScript(42)});
    EXPECT_EQ(controller().workspaceFinderID(), std::nullopt);
    EXPECT_EQ(mainWindow().frame(), original);
    // The library windows are hidden and not destroyed, so library() still finds them here.
    EXPECT_FALSE(library("movies")->isVisible());
    EXPECT_FALSE(library("duplicates")->isVisible());
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_TRUE(alerts().empty());
}

TEST_F(WorkspaceCycleTest, AScreenTooSmallKeepsTheFirstLayout)
{
    shellKit().backend.setScreens({platform::Screen{"Main", Rect(0, 0, 971, 900), Rect(0, 0, 971, 875), 1}});
    // A known frame, so that the saved original can be checked by value.
    mainWindow().setFrame(Rect(0, 0, 920, 640));
    cycle();
    EXPECT_EQ(alerts(), std::vector<std::string>{std::string(kTooSmallText)});
    EXPECT_EQ(controller().workspaceStep(), 0);
    EXPECT_EQ(controller().workspaceOriginalFrame(), Rect(0, 0, 920, 640)); // saved before the check
    // The size is checked before a library window is made, so a refusal leaves none behind.
    EXPECT_EQ(library("movies"), nullptr);
}

TEST_F(WorkspaceCycleTest, TheFinderLayoutsNeedAMoviesFolderAndFindersPermission)
{
    // The first two layouts do not involve Finder, so they work without a movies folder.
    cycle();
    cycle();
    ASSERT_EQ(controller().workspaceStep(), 2);

    cycle(); // no configuration
    EXPECT_EQ(alerts(), std::vector<std::string>{std::string(kNoMoviesFolderText)});
    configureMovies("Films"); // not absolute
    cycle();
    EXPECT_EQ(alerts(), std::vector<std::string>{std::string(kNoMoviesFolderText)});
    EXPECT_TRUE(scripts().empty());
    EXPECT_EQ(controller().workspaceStep(), 2);

    configureMovies(R"(/Volumes/My \"Films\" \\ 2)");
    // A run counts as a success when the status is zero and the reply is a plain number. The
    // second case has a good number with a failing status, the third a zero status with text
    // before the number; both are refused like the real permission error.
    for (const auto& [reply, status] : std::vector<std::pair<std::string, int>>{
             {"execution error: Not authorized to send Apple events to Finder. (-1743)\n", 1},
             {"41\n", 1},
             {"window 41\n", 0}}) {
        answerScripts(reply, status);
        cycle();
        EXPECT_EQ(alerts(), std::vector<std::string>{std::string(kAutomationText)}) << reply;
        EXPECT_EQ(controller().workspaceStep(), 2);
        EXPECT_EQ(controller().workspaceFinderID(), std::nullopt);
    }
    const auto tried = scripts();
    ASSERT_EQ(tried.size(), 3U);
    EXPECT_NE(tried[0].find(R"(POSIX file "/Volumes/My \"Films\" \\ 2")"), std::string::npos) << tried[0];

    answerScripts("41\n", 0); // allowed now: the same layout is tried again
    cycle();
    EXPECT_EQ(controller().workspaceStep(), 3);
    EXPECT_EQ(controller().workspaceFinderID(), 41);
}

TEST_F(WorkspaceCycleTest, WithoutAFinderScriptRunnerTheFinderLayoutsAreSkipped)
{
    configureMovies("/Volumes/Films");
    std::filesystem::remove(sandbox().path("system/usr/bin/osascript"));
    const Rect original = mainWindow().frame();
    // The second round shows that the return to the start leaves nothing over that would change
    // the next pass.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        cycle();
        EXPECT_EQ(controller().workspaceStep(), 1);
        cycle();
        EXPECT_EQ(controller().workspaceStep(), 2);
        cycle(); // past the last layout that can be had: back to the first
        EXPECT_EQ(controller().workspaceStep(), 0);
        EXPECT_EQ(mainWindow().frame(), original);
        EXPECT_FALSE(library("movies")->isVisible());
    }
    EXPECT_TRUE(alerts().empty());
    EXPECT_FALSE(std::filesystem::exists(sandbox().path("scripts.log")));
}

TEST_F(WorkspaceCycleTest, TheLayoutsUseTheMainWindowsScreenAndFindersTopIsTheFirstScreens)
{
    configureMovies("/Films");
    shellKit().backend.setScreens({
        platform::Screen{"Main", Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875), 2},
        platform::Screen{"Screen 2", Rect(1440, -200, 1920, 1200), Rect(1440, -200, 1920, 1200), 1},
    });
    // This puts the window on the second screen, which spans 1440 to 3360, so the layouts must
    // follow the window and not the first screen in the list.
    mainWindow().setFrame(Rect(1600, 0, 1180, 900));
    cycle();
    const auto frames = workspaceFrames(Rect(1440, -200, 1920, 1200), 1);
    EXPECT_EQ(mainWindow().frame(), frames[0]);
    cycle();
    cycle();
    // The lower right quarter of the second screen, measured from the first screen's top edge (900).
    const auto quarter = workspaceFrames(Rect(1440, -200, 1920, 1200), 3)[2];
    EXPECT_EQ(
        scripts(), std::vector<std::string>{finderWindowScript(std::nullopt, "/Films", finderBounds(quarter, 900))});
    // The second screen reaches down to -200, so the bottom is 900 - (-200) = 1100, a value beyond
    // the first screen's own height.
    EXPECT_EQ(finderBounds(quarter, 900)[3], 1100);
}

} // namespace
} // namespace cvii::shell
