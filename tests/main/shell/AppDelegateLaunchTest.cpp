// The controller's launch as a person meets it: the main window and what it shows, the engine work behind it, the
// poll timer, and what closing and reopening the main window do.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiWindow.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/QueuePump.h"

namespace cvii::shell {
namespace {

using namespace std::chrono_literals;
using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutOrientation;
using platform::Rect;
using platform::WindowStyle;

class AppDelegateLaunchTest : public test::ShellKitTest {};

bool holds(const platform::View& view, const LayoutConstraint& constraint)
{
    const auto& constraints = view.constraints();
    return std::find(constraints.begin(), constraints.end(), constraint) != constraints.end();
}

// What a person sees at launch: one dark window titled "Corvane II" in front of an active application that has a
// Dock icon and a menu bar, with close, minimise and zoom buttons, centred at 1180 x 900.
TEST_F(AppDelegateLaunchTest, ShowsOneDarkMainWindowInFrontOfAnActiveApplicationWithAMenuBar)
{
    app().setActivationPolicy(platform::ActivationPolicy::Accessory);
    launch();

    ASSERT_EQ(app().windows().size(), 1U);
    platform::Window* window = controller().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Corvane II");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    // A content area of 1180 x 900 under the 28-point title bar, centred in the screen's visible 1920 x 1055.
    EXPECT_EQ(window->frame(), Rect(370, 63, 1180, 928));
    EXPECT_EQ(window->contentRect().size, (platform::Size{1180, 900}));
    EXPECT_EQ(
        window->styleMask(),
        (platform::WindowStyleMask{
            WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable}));
    EXPECT_EQ(window->backgroundColor(), platform::Color::calibratedRGB(0.067, 0.055, 0.063, 1.0));
    EXPECT_EQ(app().appearance(), platform::Appearance::Dark);
    EXPECT_EQ(app().activationPolicy(), platform::ActivationPolicy::Regular);
    EXPECT_TRUE(app().isActive());
    ASSERT_NE(app().mainMenu(), nullptr);
    EXPECT_EQ(app().mainMenu()->itemAt(0)->title(), "Corvane II");

    // The journal shows the same, in the order it appeared; the window comes before the application is activated.
    const std::vector<std::string> lines = journalLines();
    ASSERT_EQ(lines.size(), 7U) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], R"({"event":"application","action":"activation-policy","policy":"regular"})");
    EXPECT_EQ(lines[2].rfind(R"({"event":"menu","action":"main-menu","menus":[{"title":"Corvane II",)", 0), 0U);
    EXPECT_EQ(lines[3], R"({"event":"application","action":"appearance","appearance":"dark"})");
    EXPECT_EQ(lines[4], R"({"event":"window","action":"shown","title":"Corvane II","frame":[370,63,1180,928]})");
    EXPECT_EQ(lines[5], R"({"event":"application","action":"activated"})");
    // Then the first poll tells the dashboard's tray control what it knows so far: no drive is connected.
    EXPECT_EQ(
        lines[6],
        R"js({"event":"script","url":"","script":"window.updateTrayControl?.({\"busy\":false,\"connected\":false,\"open\":null,\"paused\":false})"})js");
}

// The window shows two things, top to bottom: the dashboard page, which takes the window's width and whatever
// height the window gains, and under it one line of small grey text about background work.
TEST_F(AppDelegateLaunchTest, ShowsTheDashboardAboveTheNoteAboutBackgroundWork)
{
    launch();
    platform::View& content = controller().window()->contentView();
    ASSERT_EQ(content.subviews().size(), 1U);
    auto* column = dynamic_cast<platform::StackView*>(content.subviews().front().get());
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->orientation(), LayoutOrientation::Vertical);
    for (const auto attribute :
         {LayoutAttribute::Leading, LayoutAttribute::Trailing, LayoutAttribute::Top, LayoutAttribute::Bottom}) {
        EXPECT_TRUE(holds(content, LayoutConstraint::equal(*column, attribute, content)));
    }
    ASSERT_EQ(column->arrangedSubviews().size(), 2U);
    ThemedWebView& page = controller().web();
    EXPECT_EQ(column->arrangedSubviews()[0], &page);
    EXPECT_TRUE(holds(*column, LayoutConstraint::equal(page, LayoutAttribute::Width, *column)));
    EXPECT_LT(page.contentHuggingPriority(LayoutOrientation::Vertical), platform::kLayoutPriorityDefaultHigh);

    auto* note = column->arrangedSubviews()[1];
    EXPECT_TRUE(holds(*column, LayoutConstraint::equal(*note, LayoutAttribute::Width, *column)));
    ASSERT_EQ(note->subviews().size(), 1U);
    auto* label = dynamic_cast<platform::Label*>(note->subviews().front().get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(
        label->text(),
        "Closing or quitting this window leaves background work running. Pause New Discs prevents new jobs; use "
        "Cancel to stop a current job.");
    EXPECT_TRUE(label->wraps());
    EXPECT_EQ(label->font(), platform::Font::system(10));
    EXPECT_EQ(label->textColor(), platform::Color::named("secondaryLabelColor"));
}

// Behind the window: the engine's agents are started once, the dashboard page is asked for, and the engine is
// asked for its status once; the 2-second poll timer runs from then on.
TEST_F(AppDelegateLaunchTest, StartsTheEnginesAgentsAsksForTheDashboardAndPollsOnce)
{
    controller().applicationDidFinishLaunching(app());
    EXPECT_EQ(shellWorkers().pendingCount(), 1U);
    EXPECT_TRUE(controller().web().isLoading());
    EXPECT_TRUE(controller().loading()); // the status request is out
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(queue().timerCount(), 1U);
    // This run names no engine address: the page is refused and the status request fails, both at once.
    EXPECT_TRUE(test::pumpUntil(queue(), [&] { return !controller().web().isLoading() && !controller().loading(); }));
    EXPECT_FALSE(controller().web().url().has_value());
}

TEST_F(AppDelegateLaunchTest, CentresTheWindowOnTheFirstLaunchAndRestoresItsFrameOnTheNext)
{
    launch();
    EXPECT_EQ(controller().window()->frame(), Rect(370, 63, 1180, 928));
    controller().window()->setFrame(Rect(120, 80, 1300, 960)); // the user moves and resizes it

    reopenKit();
    launch();
    EXPECT_EQ(controller().window()->frame(), Rect(120, 80, 1300, 960));

    // The user cannot make it smaller than 920 x 640.
    controller().window()->resizeByUser(platform::Size{600, 400});
    EXPECT_EQ(controller().window()->frame().size, (platform::Size{920, 640}));
}

TEST_F(AppDelegateLaunchTest, PollsEveryTwoSecondsAlsoWhileAModalSessionRunsOrAMenuIsTracked)
{
    launch();
    ASSERT_EQ(polls(), 1);
    clock().advance(1999ms);
    queue().runUntilIdle();
    EXPECT_EQ(polls(), 1);
    clock().advance(1ms);
    queue().runUntilIdle();
    EXPECT_EQ(polls(), 2);
    queue().runFor(10s);
    EXPECT_EQ(polls(), 7);

    queue().runFor(2s, platform::RunLoopMode::EventTracking);
    EXPECT_EQ(polls(), 8);

    // The modal session an alert or a panel runs on a desktop: the loop runs in the modal mode until it ends.
    platform::Window modal(kit(), Rect(0, 0, 400, 200), platform::WindowStyleMask{WindowStyle::Titled});
    queue().addTimer(5s, platform::TimerRepeat::Once, platform::RunLoopMode::ModalPanel, [this] { app().stopModal(); });
    app().runModal(modal);
    EXPECT_EQ(polls(), 10);
}

TEST_F(AppDelegateLaunchTest, ClosingTheMainWindowKeepsTheApplicationAndItsPollAndAReopenBringsTheSameWindowBack)
{
    app().setDelegate(&controller());
    platform::Window* mainWindow = nullptr;
    struct Seen {
        bool running = false;
        bool visible = true;
        int polls = 0;
    } afterClose;
    queue().addTimer(1s, platform::TimerRepeat::Once, platform::kDefaultModes, [&] {
        mainWindow = controller().window();
        mainWindow->performClose();
        app().simulateDeactivate();
    });
    queue().addTimer(5s, platform::TimerRepeat::Once, platform::kDefaultModes, [&] {
        afterClose = {app().isRunning(), mainWindow->isVisible(), polls()};
        app().simulateReopen();
    });
    queue().addTimer(7s, platform::TimerRepeat::Once, platform::kDefaultModes, [&] { app().terminate(); });
    app().run();

    EXPECT_TRUE(afterClose.running);
    EXPECT_FALSE(afterClose.visible);
    EXPECT_EQ(afterClose.polls, 3); // at launch, at 2 s and at 4 s
    EXPECT_EQ(controller().window(), mainWindow);
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_TRUE(mainWindow->isKeyWindow());
    EXPECT_TRUE(app().isActive());
    // No page has loaded here: the empty dashboard action waits for it.
    EXPECT_EQ(controller().pendingDashboardAction(), "void 0");
    EXPECT_EQ(polls(), 4);
}

TEST_F(AppDelegateLaunchTest, AReopenBringsAMiniaturisedWindowBackWhateverIsVisible)
{
    launch();
    platform::Window* window = controller().window();
    window->miniaturize();
    EXPECT_TRUE(controller().applicationShouldHandleReopen(app(), false));
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_TRUE(window->isKeyWindow());
    controller().setPendingDashboardAction("openCorvanePanel('about')");
    EXPECT_TRUE(controller().applicationShouldHandleReopen(app(), true));
    // A reopen while the page is not there replaces a waiting action with the empty one.
    EXPECT_EQ(controller().pendingDashboardAction(), "void 0");
    EXPECT_FALSE(controller().applicationShouldTerminateAfterLastWindowClosed(app()));
}

TEST_F(AppDelegateLaunchTest, TheTimerGoesWithTheController)
{
    launch();
    ASSERT_EQ(queue().timerCount(), 1U);
    destroyController();
    EXPECT_EQ(queue().timerCount(), 0U);
    queue().runFor(10s);
}

} // namespace
} // namespace cvii::shell
