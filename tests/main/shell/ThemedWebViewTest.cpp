// The themed pointer of the engine pages' web view: the modes a page asks for, the gauntlet images of the theme,
// and the pointer-exit event.
#include "main/shell/ThemedWebView.h"

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowStyle.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/main/shell/TestPng.h"

namespace cvii::shell {
namespace {

using platform::Cursor;
using platform::Point;
using platform::Rect;

// Puts the view in a key window that covers x 100 to 700 and y 100 to 500, so (300, 300) is inside
// it and (1500, 900) is outside. No gauntlet images exist until a test calls writeGauntlets.
class ThemedWebViewTest : public test::ShellKitTest {
protected:
    ThemedWebViewTest()
        : assets_(sandbox().path("theme-assets/obsidian-sanctum"))
    {
        view_ = std::make_shared<ThemedWebView>(kit(), web(), assets_);
        window_ = makeWindow(Rect(100, 100, 600, 400));
        window_->setContentView(view_);
        window_->makeKeyAndOrderFront();
        // The events made below carry the view's tracking areas, so these are brought up to date
        // once the view has its window.
        view_->updateTrackingAreas();
    }

    std::unique_ptr<platform::Window> makeWindow(Rect content)
    {
        return std::make_unique<platform::Window>(
            kit(),
            content,
            platform::WindowStyleMask{platform::WindowStyle::Titled, platform::WindowStyle::Closable},
            platform::BackingStore::Buffered,
            false);
    }

    // The folder is made first, because an ofstream does not create missing folders and would fail
    // silently.
    void writeGauntlets()
    {
        std::filesystem::create_directories(assets_);
        std::ofstream(assets_ / "gauntlet-point.png", std::ios::binary) << test::pixelPng(1);
        std::ofstream(assets_ / "gauntlet-press.png", std::ios::binary) << test::pixelPng(2);
    }

    // Sets only the position. The tests then call mouseExited, mouseEntered or cursorUpdate on the
    // view themselves.
    void pointerTo(Point screen) { kit().pointer().moveTo(screen); }
    void pointerInsideView() { pointerTo(Point{300, 300}); }
    const Cursor& cursor() { return kit().pointer().current(); }
    // Empty both for a cursor without an image and for an image without a file, so a comparison
    // with a path fails instead of reading through a missing image.
    std::optional<std::filesystem::path> cursorFile()
    {
        return cursor().image() ? cursor().image()->file() : std::nullopt;
    }

    // The event's point stays at its default wherever the pointer is, so a test sets the real
    // position with pointerTo beforehand.
    platform::MouseEvent boundaryEvent(bool buttonDown = false)
    {
        return platform::MouseEvent{view_->boundaryTracking(), Point{}, buttonDown};
    }

    // Counts over the whole journal of the test, so a later call includes the earlier exits. An
    // event without one of the keys falls back to "" and adds 0.
    int pointerExitScripts()
    {
        int count = 0;
        for (const auto& event : shellKitJournal()) {
            count += event.value("event", "") == "script" && event.value("script", "") == kPointerExitScript;
        }
        return count;
    }
    std::vector<OrderedJson> shellKitJournal()
    {
        std::vector<OrderedJson> events;
        for (const auto& line : journalLines()) {
            events.push_back(OrderedJson::parse(line));
        }
        return events;
    }

    std::filesystem::path assets_;
    std::shared_ptr<ThemedWebView> view_;
    std::unique_ptr<platform::Window> window_;
};

TEST_F(ThemedWebViewTest, PressThenLeavingAndComingBackShowsThePointGauntlet)
{
    writeGauntlets();
    pointerInsideView();
    // With the pointer already inside, the mode changes the cursor at once and needs no
    // cursorUpdate.
    view_->setThemedPointer("press");
    EXPECT_EQ(cursorFile(), assets_ / "gauntlet-press.png");
    EXPECT_EQ(cursor().image()->size(), (platform::Size{48, 48}));
    EXPECT_EQ(cursor().hotSpot(), (Point{4, 5}));

    pointerTo(Point{1500, 900});
    view_->mouseExited(boundaryEvent());
    // The exit itself turns press into point. If the mode were kept, the return below would bring
    // the press image back.
    EXPECT_EQ(view_->pointerMode(), "point");
    pointerInsideView();
    view_->mouseEntered(boundaryEvent());
    EXPECT_EQ(cursorFile(), assets_ / "gauntlet-point.png");
}

TEST_F(ThemedWebViewTest, NativeInsideSetsTheArrowOnceAndUnknownModesAreIgnored)
{
    pointerInsideView();
    view_->setThemedPointer("text");
    EXPECT_EQ(cursor(), Cursor::iBeam());
    view_->setThemedPointer("native");
    EXPECT_EQ(cursor(), Cursor::arrow());
    kit().pointer().set(Cursor::crosshair()); // the page's own cursor
    // A repeated native must set nothing; setting the arrow again would wipe out the page's
    // crosshair.
    view_->setThemedPointer("native");
    EXPECT_EQ(cursor(), Cursor::crosshair());
    // Modes are matched exactly, so "Point" is not "point". An unknown one leaves the mode before
    // it, here native, in force.
    for (const char* mode : {"", "Point", "hand"}) {
        view_->setThemedPointer(mode);
        EXPECT_EQ(view_->pointerMode(), "native") << mode;
    }
}

TEST_F(ThemedWebViewTest, AModeAskedForWhileThePointerIsElsewhereWaitsForTheNextCursorUpdate)
{
    writeGauntlets();
    // This window covers x 150 to 350 and y 150 to 300. The point (200, 200) therefore lies within
    // both windows, and the front one decides whether the view counts as under the pointer.
    auto other = makeWindow(Rect(150, 150, 200, 150));
    other->makeKeyAndOrderFront();
    pointerTo(Point{200, 200}); // over the other window, which lies over the view
    view_->setThemedPointer("point");
    // The mode is stored although the cursor stays untouched; cursorUpdate below applies it
    // without a second request.
    EXPECT_EQ(view_->pointerMode(), "point");
    EXPECT_EQ(cursor(), Cursor::arrow());
    EXPECT_FALSE(view_->pointerInside());

    pointerTo(Point{600, 450}); // the view's part of its own window
    view_->cursorUpdate(platform::MouseEvent{view_->cursorTracking(), Point{}, false});
    EXPECT_EQ(cursorFile(), assets_ / "gauntlet-point.png");
}

TEST_F(ThemedWebViewTest, MissingGauntletsLeaveTheCursorAndAreLookedForAgain)
{
    pointerInsideView();
    view_->setThemedPointer("point");
    EXPECT_EQ(cursor(), Cursor::arrow());
    // A failed load leaves no entry behind, which is why restoreThemedPointer finds the files once
    // they are there.
    EXPECT_TRUE(view_->gauntlets().empty());
    writeGauntlets();
    view_->restoreThemedPointer();
    EXPECT_EQ(cursorFile(), assets_ / "gauntlet-point.png");
    // Both files exist now, but only the image of the mode in use has been loaded.
    EXPECT_EQ(view_->gauntlets().size(), 1U);
}

TEST_F(ThemedWebViewTest, LeavingTheViewTellsThePageEvenWithAButtonHeld)
{
    pointerTo(Point{1500, 900});
    view_->mouseExited(boundaryEvent(true));
    EXPECT_EQ(pointerExitScripts(), 1);
    // An exit from the cursor area, or one while the pointer is still inside, sends nothing.
    view_->mouseExited(platform::MouseEvent{view_->cursorTracking(), Point{}, false});
    // The same exit event now arrives with the pointer back inside, so the count stays at the 1
    // from the first exit.
    pointerInsideView();
    view_->mouseExited(boundaryEvent());
    EXPECT_EQ(pointerExitScripts(), 1);
}

// The constructor has already called updateTrackingAreas once. With two areas per call, three
// calls would leave six if the old ones were not removed.
TEST_F(ThemedWebViewTest, TrackingAreasAreReplacedNotAddedUp)
{
    view_->updateTrackingAreas();
    view_->updateTrackingAreas();
    ASSERT_EQ(view_->trackingAreas().size(), 2U);
    EXPECT_EQ(
        view_->cursorTracking()->options,
        platform::tracking::kCursorUpdate | platform::tracking::kActiveInActiveApp |
            platform::tracking::kInVisibleRect);
    // Unlike the cursor area, this one also works while the application is inactive and during a
    // drag; otherwise the page could miss an exit with a button held.
    EXPECT_EQ(
        view_->boundaryTracking()->options,
        platform::tracking::kMouseEnteredAndExited | platform::tracking::kActiveAlways |
            platform::tracking::kInVisibleRect | platform::tracking::kEnabledDuringMouseDrag);
}

} // namespace
} // namespace cvii::shell
