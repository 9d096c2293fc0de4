// Control auto-hide on the manual clock, and which input the player's window offers to the player first.
#include "main/player/LibraryMovieControlVisibility.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "main/player/LibraryPlayerViews.h"
#include "platform/system/UserDefaults.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiCursor.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "tests/support/Sandbox.h"

namespace cvii::player {
namespace {

using namespace std::chrono_literals;

// The fixture drives the auto-hide logic on a clock that moves when a test calls runFor, so
// three-second waits take no real time and land on exact instants. The constructor hooks
// onVisibilityChange, and each report is appended to told, which lets tests check the order and
// number of reports as well as the current state. The clock comes first, then the queue built on
// it, then the object that uses both, and this declaration order must stay. The later tests cover
// the player window's event filter and the view that tracks the pointer.
class LibraryMovieControlVisibilityTest : public ::testing::Test {
protected:
    LibraryMovieControlVisibilityTest()
    {
        visibility.onVisibilityChange = [this](bool visible) {
            told.push_back(visible);
        };
    }

    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    LibraryMovieControlVisibility visibility{queue, clock};
    std::vector<bool> told;
};

TEST_F(LibraryMovieControlVisibilityTest, NothingHappensWhileDisabled)
{
    // Neither input nor a playing state is remembered before setEnabled(true).
    visibility.reveal();
    visibility.setPlaying(true);
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(visibility.isPlaying());
}

TEST_F(LibraryMovieControlVisibilityTest, APlayingMovieHidesTheStripThreeSecondsAfterTheLastInput)
{
    visibility.setEnabled(true);
    visibility.setPlaying(true);
    // Enabling and starting to play give one report between them, not two.
    EXPECT_EQ(told, (std::vector<bool>{true}));
    queue.runFor(2s);
    visibility.reveal(); // input moves the deadline, it makes no second timer
    // The input at 2 s puts the deadline at 5 s. The strip is therefore still up at 4.9 s and gone
    // at 5.0 s; with the first deadline it would have gone at 3 s.
    queue.runFor(2900ms);
    EXPECT_TRUE(visibility.isVisible());
    queue.runFor(100ms);
    EXPECT_FALSE(visibility.isVisible());
    // The reveal at 2 s left no entry, because the strip was already up: only changes are
    // reported.
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_FALSE(visibility.hasPendingTimer());
    visibility.reveal(); // hidden and playing: shown, a new count
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(visibility.hasPendingTimer());
}

TEST_F(LibraryMovieControlVisibilityTest, APausedMovieKeepsTheStripUp)
{
    visibility.setEnabled(true);
    visibility.setPlaying(true);
    queue.runFor(1s);
    visibility.setPlaying(false);
    // Pausing drops the countdown itself, so nothing is left to fire during the next minute.
    EXPECT_FALSE(visibility.hasPendingTimer());
    queue.runFor(60s);
    EXPECT_TRUE(visibility.isVisible());
    visibility.setPlaying(true);
    queue.runFor(3s);
    EXPECT_FALSE(visibility.isVisible());
}

TEST_F(LibraryMovieControlVisibilityTest, AVetoAsksAgainEveryThreeSeconds)
{
    int asked = 0;
    bool allow = false;
    visibility.canHide = [&] {
        ++asked;
        return allow;
    };
    visibility.setEnabled(true);
    visibility.setPlaying(true);
    // The question comes at 3, 6 and 9 s. Each refusal must start a new wait, or the count would
    // stop at one.
    queue.runFor(9s);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(visibility.isVisible());
    allow = true;
    // The fourth question, at 12 s, is the first one answered with yes.
    queue.runFor(3s);
    EXPECT_FALSE(visibility.isVisible());
}

TEST_F(LibraryMovieControlVisibilityTest, DisablingHidesAVisibleStripAndStopsTheTimer)
{
    visibility.setEnabled(true);
    visibility.setPlaying(true);
    visibility.setEnabled(false);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_FALSE(visibility.isPlaying());
    EXPECT_FALSE(visibility.hasPendingTimer());
    // Disabling twice is harmless: the strip is already hidden, so told stays at two entries.
    visibility.setEnabled(false);
    EXPECT_EQ(told.size(), 2U);
}

TEST(LibraryMoviePlayerWindowTest, OnlyPointerKeyAndScrollInputIsOfferedToThePlayer)
{
    using platform::EventType;
    // Releases, exits and modifier changes are held back, while presses, movement, drags,
    // entering, scrolling and key presses are offered.
    const std::vector<std::pair<EventType, bool>> table = {
        {EventType::LeftMouseDown, true},
        {EventType::LeftMouseUp, false},
        {EventType::RightMouseDown, true},
        {EventType::RightMouseUp, false},
        {EventType::MouseMoved, true},
        {EventType::LeftMouseDragged, true},
        {EventType::RightMouseDragged, true},
        {EventType::MouseEntered, true},
        {EventType::MouseExited, false},
        {EventType::KeyDown, true},
        {EventType::KeyUp, false},
        {EventType::FlagsChanged, false},
        {EventType::ScrollWheel, true},
        {EventType::OtherMouseDown, true},
        {EventType::OtherMouseUp, false},
        {EventType::OtherMouseDragged, true},
    };
    for (const auto& [type, offered] : table) {
        EXPECT_EQ(LibraryMoviePlayerWindow::offersToPlayer(type), offered) << static_cast<int>(type);
    }
}

// A whole headless kit for one window. The kit is declared last because it is built from the
// members above it, and so it is also destroyed before them.
class LibraryMoviePlayerWindowKitTest : public test::SandboxedTest {
protected:
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::UiJournal journal;
    platform::UiAnswers answers;
    platform::UserDefaults defaults{sandbox().path("defaults.json")};
    platform::HeadlessUiBackend backend;
    platform::UiKit kit{{backend, queue, journal, answers, clock, defaults}};
};

TEST_F(LibraryMoviePlayerWindowKitTest, AConsumedEventGoesNoFurtherAndOthersReachTheNormalDispatch)
{
    LibraryMoviePlayerWindow window(
        kit, platform::Rect(100, 100, 400, 300), platform::WindowStyleMask{platform::WindowStyle::Titled});
    auto video = std::make_shared<LibraryPlaybackVideoView>();
    window.contentView().addSubview(video);
    std::vector<int> offered;
    bool consume = true;
    // The return value decides whether the window goes on with its normal dispatch of the event.
    window.onControlInput = [&](const platform::InputEvent& event) {
        offered.push_back(static_cast<int>(event.type));
        return consume;
    };
    window.sendEvent(platform::InputEvent::mouse(platform::EventType::MouseMoved, {10, 20}));
    EXPECT_EQ(kit.pointer().location(), (platform::Point{0, 0})); // dropped: the pointer did not move
    consume = false;
    window.sendEvent(platform::InputEvent::mouse(platform::EventType::MouseMoved, {10, 20}));
    // The event's point is in window coordinates and the pointer's is on the screen: the window's
    // origin (100, 100) plus (10, 20) gives (110, 120).
    EXPECT_EQ(kit.pointer().location(), (platform::Point{110, 120}));
    window.sendEvent(platform::InputEvent::mouse(platform::EventType::LeftMouseUp, {10, 20}));
    // The count holds the two moves; the button release went past the hook without being offered.
    EXPECT_EQ(offered.size(), 2U);

    // A key reaches the video's handler once the video is the first responder; unhandled keys go up the chain.
    int keys = 0;
    video->handlePlaybackKey = [&](const platform::InputEvent&) {
        ++keys;
        return true;
    };
    ASSERT_TRUE(window.makeFirstResponder(video.get()));
    // The window's hook sees this key first, and consume is still false, so the key goes on to the
    // video.
    window.sendEvent(platform::InputEvent::keyDown(platform::key_code::kSpace));
    EXPECT_EQ(keys, 1);
    // A hidden video must not take the keyboard focus.
    video->setHidden(true);
    EXPECT_FALSE(video->acceptsFirstResponder());
}

TEST(LibraryMovieTrackingViewTest, TheTrackingAreaIsReplacedAndAnExitIsReported)
{
    LibraryMovieTrackingView view;
    view.updateTrackingAreas();
    const auto first = view.pointerTracking();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(
        first->options,
        platform::tracking::kMouseEnteredAndExited | platform::tracking::kActiveInActiveApp |
            platform::tracking::kInVisibleRect | platform::tracking::kEnabledDuringMouseDrag);
    // A second update has to install a new area instead of keeping the one from before.
    view.updateTrackingAreas();
    EXPECT_NE(view.pointerTracking(), first);
    int exits = 0;
    // No handler is set yet, so this exit goes unreported; the final count of one belongs to the
    // second exit.
    view.mouseExited({});
    view.onPointerExit = [&] {
        ++exits;
    };
    view.mouseExited({});
    EXPECT_EQ(exits, 1);
}

} // namespace
} // namespace cvii::player
