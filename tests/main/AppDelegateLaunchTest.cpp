// The controller's launch: the main window and its content, the order of the launch's work, the poll timer, and
// what closing and reopening the main window do.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiLabel.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiWindow.h"
#include "tests/main/ShellKitFixture.h"

namespace cvii::shell {
namespace {

using namespace std::chrono_literals;
using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutOrientation;
using platform::Rect;
using platform::WindowStyle;

// Launches the controller in a test kit and compares the window, its view tree, the journal and
// the names the controller recorded in `calls`. Tests call launch() before they look, except the
// one that makes the controller the delegate and goes through app().run(). Time moves when a test
// advances the clock or runs the queue, so the number of polls at a given moment is exact. Window,
// timer and settings are shared through the fixture, which can also reopen the kit or destroy the
// controller midway.
class AppDelegateLaunchTest : public test::ShellKitTest {};

// True when one constraint of the view equals the given one as a whole; its position in the list
// does not matter.
bool holds(const platform::View& view, const LayoutConstraint& constraint)
{
    // Bound once, so that begin() and end() belong to the same container.
    const auto& constraints = view.constraints();
    return std::find(constraints.begin(), constraints.end(), constraint) != constraints.end();
}

TEST_F(AppDelegateLaunchTest, ShowsTheMainWindowInFrontOfAnActiveDarkRegularApplication)
{
    // Starting from another policy makes the Regular one expected below an effect of the launch
    // and not a state that was there before.
    app().setActivationPolicy(platform::ActivationPolicy::Accessory);
    launch();

    platform::Window* window = controller().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Corvane II");
    // A content area of 1180 x 900 under the 28-point title bar, centred in the screen's visible 1920 x 1055.
    EXPECT_EQ(window->frame(), Rect(370, 63, 1180, 928));
    // The frame follows from this size: 900 + 28 = 928 high, (1920 - 1180) / 2 = 370 from the
    // side, and (1055 - 928) / 2 = 63.5, expected as 63.
    EXPECT_EQ(window->contentRect().size, (platform::Size{1180, 900}));
    EXPECT_EQ(
        window->styleMask(),
        (platform::WindowStyleMask{
            WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable}));
    EXPECT_EQ(window->backing(), platform::BackingStore::Buffered);
    EXPECT_FALSE(window->isDeferred());
    EXPECT_EQ(window->backgroundColor(), platform::Color::calibratedRGB(0.067, 0.055, 0.063, 1.0));
    EXPECT_EQ(window->minSize(), (platform::Size{920, 640}));
    EXPECT_EQ(window->frameAutosaveName(), "CorvaneIIMainWindow");
    // The window has to outlive its closing, because a reopen brings the same object back.
    EXPECT_FALSE(window->isReleasedWhenClosed());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(app().activationPolicy(), platform::ActivationPolicy::Regular);
    EXPECT_EQ(app().appearance(), platform::Appearance::Dark);
    EXPECT_TRUE(app().isActive());

    const std::vector<std::string> lines = journalLines();
    // The lines below index up to 5. They begin at 1, as the first line precedes those of the
    // launch.
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[1], R"({"event":"application","action":"activation-policy","policy":"regular"})");
    // Searching backwards from position 0 is a test for the beginning of the line, so the rest of
    // the menu is left open here.
    EXPECT_EQ(lines[2].rfind(R"({"event":"menu","action":"main-menu","menus":[{"title":"Corvane II",)", 0), 0U);
    // The appearance is set before the window is shown, so the window is not first seen in another
    // one.
    EXPECT_EQ(lines[3], R"({"event":"application","action":"appearance","appearance":"dark"})");
    EXPECT_EQ(lines[4], R"({"event":"window","action":"shown","title":"Corvane II","frame":[370,63,1180,928]})");
    EXPECT_EQ(lines[5], R"({"event":"application","action":"activated"})");
}

// Goes down the view tree from the content view. A cast gives null for a view of another kind, so
// each result is asserted before it is used.
TEST_F(AppDelegateLaunchTest, HoldsTheDashboardAboveTheFooterInAStackPinnedToTheWindow)
{
    launch();
    platform::View& content = controller().window()->contentView();
    ASSERT_EQ(content.subviews().size(), 1U);
    auto* stack = dynamic_cast<platform::StackView*>(content.subviews().front().get());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->orientation(), LayoutOrientation::Vertical);
    EXPECT_EQ(stack->spacing(), 0);
    // Constraints derived from the autoresizing mask would compete with the four edge constraints
    // checked next.
    EXPECT_FALSE(stack->translatesAutoresizingMaskIntoConstraints());
    for (const auto attribute :
         {LayoutAttribute::Leading, LayoutAttribute::Trailing, LayoutAttribute::Top, LayoutAttribute::Bottom}) {
        EXPECT_TRUE(holds(content, LayoutConstraint::equal(*stack, attribute, content)));
    }

    ASSERT_EQ(stack->arrangedSubviews().size(), 2U);
    ThemedWebView& web = controller().web();
    EXPECT_EQ(stack->arrangedSubviews()[0], &web);
    EXPECT_TRUE(holds(*stack, LayoutConstraint::equal(web, LayoutAttribute::Width, *stack)));
    // A low hugging priority lets the web view grow beyond its content's height and take up the
    // spare room in the stack.
    EXPECT_EQ(web.contentHuggingPriority(LayoutOrientation::Vertical), 250);
    EXPECT_EQ(web.navigationDelegate(), &controller());
    EXPECT_EQ(web.configuration().userContentController.handlerNames(), std::vector<std::string>{"corvane"});
    // The controller is navigation delegate and message handler in one, so page loads and the
    // page's "corvane" messages both arrive there.
    EXPECT_EQ(web.configuration().userContentController.handler("corvane"), &controller());

    auto* footer = dynamic_cast<platform::StackView*>(stack->arrangedSubviews()[1]);
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->edgeInsets(), (platform::EdgeInsets{9, 18, 9, 18}));
    EXPECT_TRUE(holds(*stack, LayoutConstraint::equal(*footer, LayoutAttribute::Width, *stack)));
    ASSERT_EQ(footer->arrangedSubviews().size(), 1U);
    auto* label = dynamic_cast<platform::Label*>(footer->arrangedSubviews()[0]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(
        label->text(),
        "Closing or quitting this window leaves background work running. Pause New Discs prevents new jobs; use "
        "Cancel to stop a current job.");
    EXPECT_TRUE(label->wraps());
    EXPECT_EQ(label->font(), platform::Font::system(10));
    EXPECT_EQ(label->textColor(), platform::Color::named("secondaryLabelColor"));
}

TEST_F(AppDelegateLaunchTest, StartsTheEngineWorkAfterTheWindowAndPollsOnce)
{
    launch();
    // The exact list fixes the order and also that a single poll has been made: the launch polls
    // at once, and the timer has not fired yet.
    EXPECT_EQ(
        controller().calls,
        (std::vector<std::string>{"createOpticalTrayObserver", "startDashboard", "loadDashboard", "poll"}));
}

TEST_F(AppDelegateLaunchTest, CentresTheWindowOnTheFirstLaunchAndRestoresItsFrameOnTheNext)
{
    launch();
    EXPECT_EQ(controller().window()->frame(), Rect(370, 63, 1180, 928));
    controller().window()->setFrame(Rect(120, 80, 1300, 960)); // the user moves and resizes it

    // The second launch begins in a reopened kit, so the frame set above can come back only from
    // what was stored.
    reopenKit();
    launch();
    EXPECT_EQ(controller().window()->frame(), Rect(120, 80, 1300, 960));

    // The user cannot make it smaller than 920 x 640.
    controller().window()->resizeByUser(platform::Size{600, 400});
    // 600 is below 920 and 400 below 640, so both sides are raised to the minimum.
    EXPECT_EQ(controller().window()->frame().size, (platform::Size{920, 640}));
}

TEST_F(AppDelegateLaunchTest, PollsEveryTwoSecondsAlsoWhileAModalSessionRunsOrAMenuIsTracked)
{
    launch();
    ASSERT_EQ(controller().count("poll"), 1);
    // The launch's own poll is the first. 1999 ms is one short of the interval and adds none; the
    // next millisecond completes the two seconds.
    clock().advance(1999ms);
    queue().runUntilIdle();
    EXPECT_EQ(controller().count("poll"), 1);
    clock().advance(1ms);
    queue().runUntilIdle();
    EXPECT_EQ(controller().count("poll"), 2);
    // Ten more seconds hold five intervals: 2 + 5 = 7.
    queue().runFor(10s);
    EXPECT_EQ(controller().count("poll"), 7);

    queue().runFor(2s, platform::RunLoopMode::EventTracking);
    EXPECT_EQ(controller().count("poll"), 8);

    // The modal session an alert or a panel runs on a desktop: the loop runs in the modal mode until it ends.
    platform::Window modal(kit(), Rect(0, 0, 400, 200), platform::WindowStyleMask{WindowStyle::Titled});
    // This timer runs in the modal mode because a timer of the default mode would not fire during
    // the session, and runModal would not return. Two polls fall within its 5 s, so 8 becomes 10.
    queue().addTimer(5s, platform::TimerRepeat::Once, platform::RunLoopMode::ModalPanel, [this] { app().stopModal(); });
    app().runModal(modal);
    EXPECT_EQ(controller().count("poll"), 10);
}

TEST_F(AppDelegateLaunchTest, ClosingTheMainWindowKeepsTheApplicationAndItsPollAndAReopenBringsTheSameWindowBack)
{
    app().setDelegate(&controller());
    // Filled in by the first timer, as the window does not exist until run() has launched the
    // application.
    platform::Window* mainWindow = nullptr;
    // The defaults are the opposite of what is expected, so the checks fail if the timer that
    // fills this in does not fire.
    struct Seen {
        bool running = false;
        bool visible = true;
        int polls = 0;
    } afterClose;
    // The timers are queued before run(), which returns only once the last of them terminates the
    // application.
    queue().addTimer(1s, platform::TimerRepeat::Once, platform::kDefaultModes, [&] {
        mainWindow = controller().window();
        mainWindow->performClose();
        // The application is made inactive as well, so that its being active at the end is the
        // reopen's doing.
        app().simulateDeactivate();
    });
    queue().addTimer(5s, platform::TimerRepeat::Once, platform::kDefaultModes, [&] {
        afterClose = {app().isRunning(), mainWindow->isVisible(), controller().count("poll")};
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
    EXPECT_EQ(controller().count("performDashboardAction void 0"), 1);
    // The polls come at launch and at 2, 4 and 6 s; the application ends at 7 s, before a fifth.
    EXPECT_EQ(controller().count("poll"), 4);
}

TEST_F(AppDelegateLaunchTest, AReopenBringsAMiniaturisedWindowBackWhateverIsVisible)
{
    launch();
    platform::Window* window = controller().window();
    window->miniaturize();
    // Calls the delegate method directly, first with false and then with true. The answer is the
    // same, and each call adds one dashboard action, which gives the 2 below.
    EXPECT_TRUE(controller().applicationShouldHandleReopen(app(), false));
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_TRUE(controller().applicationShouldHandleReopen(app(), true));
    EXPECT_EQ(controller().count("performDashboardAction void 0"), 2);
    // With true, closing the main window would end the application and its polling.
    EXPECT_FALSE(controller().applicationShouldTerminateAfterLastWindowClosed(app()));
}

// A timer left in the queue would call into a destroyed controller. The 10 s at the end are long
// enough for five ticks of it.
TEST_F(AppDelegateLaunchTest, TheTimerGoesWithTheController)
{
    launch();
    ASSERT_EQ(queue().timerCount(), 1U);
    destroyController();
    EXPECT_EQ(queue().timerCount(), 0U);
    queue().runFor(10s);
}

TEST_F(AppDelegateLaunchTest, EveryCommandReachesTheMethodOfItsName)
{
    launch();
    controller().calls.clear();
    const std::vector<std::string> commands = {
        "about",
        "preferences",
        "showMetadata",
        "toggleTray",
        "togglePause",
        "settings",
        "showCompression",
        "useV2",
        "useV1",
        "browseMovies",
        "browseTV",
        "showCollectionAssistant",
        "showWishlist",
        "refresh",
        "showHistory",
        "showDecryption",
        "showBackups",
        "showHelp",
        "setupGuide",
        "openSupport",
        "openPrivacy",
        "showShortcuts",
        "openSourceNotices",
        "openMovies",
        "openTV",
        "openMusic",
        "openExtras",
        "openStaging",
        "browseDuplicates",
        "avr",
        "checkUpdates",
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(controller().respondsTo(command));
        // Cleared in each round, so the one-element list below shows that the command reached its
        // own method and no other.
        controller().calls.clear();
        controller().perform(command, {});
        EXPECT_EQ(controller().calls, std::vector<std::string>{command});
    }

    controller().calls.clear();
    // Tested apart from the list, because this command is recorded as a dashboard action and not
    // under its own name.
    ASSERT_TRUE(controller().respondsTo("showDashboard"));
    controller().perform("showDashboard", {});
    EXPECT_EQ(controller().calls, std::vector<std::string>{"performDashboardAction void 0"});

    // Near misses: an empty name, names with a selector's trailing colon, a method that is no
    // command, and a different case. The match has to be exact.
    for (const char* other : {"", "terminate:", "performClose:", "poll", "showdashboard", "about:"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(controller().respondsTo(other));
    }
}

} // namespace
} // namespace cvii::shell
