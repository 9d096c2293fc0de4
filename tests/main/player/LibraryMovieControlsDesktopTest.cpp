// The player's control strip drawn by the desktop backend on a private X server, as a person uses it: the rows
// stretch across the strip, a click or a drag on the timeline seeks where the pointer is (a file's length or a
// stream's), and while the movie plays the trough and the buttons keep their places from one refresh to the next.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "main/player/LibraryMovieControls.h"
#include "platform/ui/UiLayout.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::player {
namespace {

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::Rect;
using platform::test_desktop::screenPoint;
using platform::test_desktop::xdotool;

// These tests run the control strip in a real window, send it real pointer input through xdotool
// and read back the places the desktop gave its items. SetUp pins the strip to the window's sides
// and bottom and waits until it is drawn, as neither coordinates nor widths mean anything before
// that. Each change to the strip is followed by settle, so that measuring and clicking see the
// finished layout. Seeks reported by the strip collect in seeks, which the pointer test clears
// before each gesture it counts.
constexpr double kWidth = 960;

class LibraryMovieControlsDesktopTest : public platform::test_desktop::DesktopKitTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ready());
        window = std::make_unique<platform::Window>(
            kit(), Rect(0, 0, kWidth, 540), platform::WindowStyleMask{platform::WindowStyle::Titled});
        window->setTitle("Movie");
        controls = std::make_shared<LibraryMovieControls>(kit());
        // The strip's place comes from the constraints below, so no constraints may be derived
        // from its frame.
        controls->setTranslatesAutoresizingMaskIntoConstraints(false);
        controls->onSeek = [this](double seconds) {
            seeks.push_back(seconds);
        };
        platform::View& content = window->contentView();
        content.addSubview(controls);
        // There is no top constraint: the strip's height is left to its own content.
        ASSERT_TRUE(platform::View::activate({
            LayoutConstraint::equal(*controls, LayoutAttribute::Leading, content),
            LayoutConstraint::equal(*controls, LayoutAttribute::Trailing, content),
            LayoutConstraint::equal(*controls, LayoutAttribute::Bottom, content),
        }));
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(runUntilDrawn(*window));
        // A drawn window is not enough, since onTimeline needs a timeline that already has a
        // width.
        ASSERT_TRUE(runUntil([this] { return controls->timeline().frame().width() > 0; }));
        settle();
    }

    // A point at `fraction` of the timeline's bar, on the X screen.
    std::pair<int, int> onTimeline(double fraction)
    {
        const platform::Slider& timeline = controls->timeline();
        // The bar is used rather than the slider's frame, because the value runs along the bar: a
        // fraction of 0 is its left end and 1 its right end.
        const Rect bar = timeline.barRect();
        GtkWidget* widget = mirror(*window).widgetFor(timeline);
        const double x = bar.minX() + (fraction * bar.width());
        return screenPoint(widget, x, gtk_widget_get_height(widget) / 2.0);
    }

    // Where each of the strip's items is in the window's content.
    std::vector<Rect> itemPlaces()
    {
        // The tests refer to these by index: 0 is the current time, 1 the timeline, 2 the total
        // time, 3 the previous chapter, 7 mute and 10 full screen. A new item in the middle shifts
        // those numbers.
        std::vector<Rect> places;
        for (const platform::View* item : std::vector<const platform::View*>{
                 &controls->currentTime(),
                 &controls->timeline(),
                 &controls->totalTime(),
                 &controls->previousChapter(),
                 &controls->playButton(),
                 &controls->stopButton(),
                 &controls->nextChapter(),
                 &controls->muteButton(),
                 &controls->volume(),
                 &controls->audio(),
                 &controls->fullscreenButton()}) {
            places.push_back(platform::test_desktop::frameInContent(*item));
        }
        return places;
    }

    std::unique_ptr<platform::Window> window;
    std::shared_ptr<LibraryMovieControls> controls;
    std::vector<double> seeks;
};

TEST_F(LibraryMovieControlsDesktopTest, TheRowsStretchAcrossTheStrip)
{
    controls->setTimeline(5, 6130);
    settle();
    const std::vector<Rect> places = itemPlaces();
    EXPECT_EQ(places[0].minX(), 12) << "the current time at the strip's leading inset";
    EXPECT_EQ(places[2].maxX(), kWidth - 12) << "the total time at the trailing inset";
    // With 960 points this asks for more than 817: 24 go to the two insets, 100 to the two time
    // texts, 18 to the two gaps, and 1 is tolerance.
    EXPECT_GT(places[1].width(), kWidth - 24 - (2 * 50) - (2 * 9) - 1) << "the timeline takes the free width";
    EXPECT_EQ(places[3].minX(), 12) << "the chapter button at the leading inset";
    EXPECT_EQ(places[10].maxX(), kWidth - 12) << "the full screen button at the trailing inset";
    EXPECT_GT(places[7].minX(), kWidth / 2) << "the spacer keeps the sound controls at the trailing side";
}

TEST_F(LibraryMovieControlsDesktopTest, AClickOrADragOnTheTimelineSeeksWhereThePointerIs)
{
    struct Case {
        const char* what;
        double duration;
    };
    // Both lengths use the same relative tolerance of 3%: 3 s around 75 s for the file, about 184
    // s around 4597.5 s for the stream.
    for (const Case& at : {Case{"a file", 100}, Case{"a stream", 6130}}) {
        SCOPED_TRACE(at.what);
        seeks.clear();
        controls->setTimeline(0, at.duration);
        settle();

        const auto [x, y] = onTimeline(0.75);
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}));
        ASSERT_TRUE(runUntil([&] { return !seeks.empty(); }));
        EXPECT_NEAR(seeks.back(), 0.75 * at.duration, 0.03 * at.duration);
        // The knob is put where the click sought to, as a player would report it, so the drag
        // below starts at 0.2 with the knob away at 0.75.
        controls->setTimeline(seeks.back(), at.duration);
        settle();

        seeks.clear();
        const auto [fromX, fromY] = onTimeline(0.2);
        const auto [toX, toY] = onTimeline(0.5);
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(fromX), std::to_string(fromY), "mousedown", "1"}));
        // A stop halfway gives the strip a movement with the button held before the one that ends
        // the drag.
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string((fromX + toX) / 2), std::to_string(fromY)}));
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(toX), std::to_string(toY), "mouseup", "1"}));
        // A seek alone could arrive before the drag is over, so both are awaited. The settle after
        // it gives an unwanted second seek time to show up in the count.
        ASSERT_TRUE(runUntil([&] { return !seeks.empty() && !controls->isScrubbing(); }));
        settle();
        ASSERT_EQ(seeks.size(), 1U) << "a drag seeks once, where it ends";
        EXPECT_NEAR(seeks.back(), 0.5 * at.duration, 0.03 * at.duration);
    }
}

TEST_F(LibraryMovieControlsDesktopTest, WhilePlayingTheTroughAndTheButtonsKeepTheirPlaces)
{
    controls->setTimeline(0, 6130);
    controls->setTransport(true, false, 1, false);
    settle();
    const std::vector<Rect> first = itemPlaces();
    const double trough = controls->timeline().barRect().width();
    // A collapsed trough could also keep its width, so its size is checked before it serves as the
    // reference.
    ASSERT_GT(trough, 400);
    // The window's refreshes as the movie plays: the position moves, the transport is told again.
    for (const double position : {0.4, 1.0, 9.6, 10.2, 59.8, 61.0, 599.0, 601.0, 3599.0, 3601.0}) {
        // The positions lie on both sides of each change in the text's length: 9.6 and 10.2 s,
        // then 0:59 to 1:01, 9:59 to 10:01, and 59:59 to 1:00:01. A longer text must not push the
        // timeline aside.
        controls->setTimeline(position, 6130);
        controls->setTransport(true, false, 1, false);
        // The previous button turns from disabled to enabled at 9.6 s, the first position above 1,
        // which must not move anything either.
        controls->setChapters(position > 1, true);
        settle();
        ASSERT_EQ(controls->timeline().barRect().width(), trough) << "at " << position;
        const std::vector<Rect> now = itemPlaces();
        for (std::size_t i = 0; i < now.size(); ++i) {
            // The comparison is exact and always against the first layout, so a slow drift of a
            // fraction of a point per refresh is caught too.
            ASSERT_EQ(now[i].minX(), first[i].minX()) << "item " << i << " at " << position;
            ASSERT_EQ(now[i].width(), first[i].width()) << "item " << i << " at " << position;
        }
    }
}

} // namespace
} // namespace cvii::player
