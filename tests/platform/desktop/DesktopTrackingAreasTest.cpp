// The pointer over a window on the desktop (the X server's own pointer, moved with xdotool) reaches the views'
// tracking areas through the main queue: entered, exited and cursor updates as the kit's rules give them.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiCursor.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::platform::test_desktop {
namespace {

// A view with one tracking area that writes what it hears into a shared log.
class AreaView final : public View {
public:
    AreaView(std::string name, Rect frame, TrackingArea area, std::vector<std::string>& log)
        : View(frame)
        , name_(std::move(name))
        , area_(std::make_shared<TrackingArea>(area))
        , log_(log)
    {
    }
    std::vector<std::shared_ptr<const TrackingArea>> installedTrackingAreas() const override { return {area_}; }
    void mouseEntered(const MouseEvent& event) override { note("entered", event); }
    void mouseExited(const MouseEvent& event) override { note("exited", event); }
    void cursorUpdate(const MouseEvent& event) override { note("cursor", event); }

private:
    void note(const char* what, const MouseEvent& event)
    {
        log_.push_back(name_ + " " + what + (event.trackingArea == area_ ? "" : " (another area)"));
    }

    std::string name_;
    std::shared_ptr<TrackingArea> area_;
    std::vector<std::string>& log_;
};

class DesktopTrackingAreasTest : public DesktopKitTest {};

TEST_F(DesktopTrackingAreasTest, MovingThePointerReportsEnteringAndLeavingEachArea)
{
    ASSERT_TRUE(ready());
    Window window(kit(), Rect(0, 0, 400, 300), {WindowStyle::Titled, WindowStyle::Closable});
    window.setTitle("Tracking");
    std::vector<std::string> log;
    // "visible": its whole visible rectangle, always, with cursor updates. "corner": the lower-left 50 x 50 of its
    // view, in the key window.
    window.contentView().addSubview(std::make_shared<AreaView>(
        "visible",
        Rect(50, 50, 100, 100),
        TrackingArea{
            Rect(),
            tracking::kMouseEnteredAndExited | tracking::kCursorUpdate | tracking::kActiveAlways |
                tracking::kInVisibleRect},
        log));
    window.contentView().addSubview(
        std::make_shared<AreaView>("corner", Rect(200, 50, 100, 100), TrackingArea{Rect(0, 0, 50, 50), 0x01}, log));
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));
    GtkWidget* host = mirror(window).host();

    struct Move {
        const char* where;
        double x; // the content's coordinates, y up
        double y;
        std::vector<std::string> heard;
    };
    const Move moves[] = {
        {"in the window, over no area", 20, 20, {}},
        {"into the visible area", 100, 100, {"visible entered", "visible cursor"}},
        {"within it", 120, 130, {}},
        {"from it into the corner", 225, 75, {"visible exited", "corner entered"}},
        {"into the corner's view above its area", 250, 130, {"corner exited"}},
        {"back into the visible area", 60, 60, {"visible entered", "visible cursor"}},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.where);
        log.clear();
        const auto [x, y] = screenPoint(host, move.x, 300 - move.y);
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
        // The move has reached the kit once the window's last pointer place is it.
        ASSERT_TRUE(runUntil([&] {
            const Rect content = window.contentRect();
            return kit().pointer().location() == (Point{content.minX() + move.x, content.minY() + move.y});
        }));
        queue().runFor(20ms);
        EXPECT_EQ(log, move.heard);
    }
}

} // namespace
} // namespace cvii::platform::test_desktop
