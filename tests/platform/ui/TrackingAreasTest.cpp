// The kit's rules for following the pointer over tracking areas: which areas take part (active always, in the
// active application, in the key window; during a drag), visible rectangles clipped by superviews, hidden views,
// leaving the window, and areas removed.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UiTrackingAreas.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

// Writes what it hears to a log shared by the views of a test, so the order of events across views
// can be checked too. The log is held by reference and has to outlive the events the view
// receives.
class AreaView final : public View {
public:
    AreaView(std::string name, Rect frame, std::vector<std::string>& log)
        : View(frame)
        , name_(std::move(name))
        , log_(log)
    {
    }
    std::vector<std::shared_ptr<const TrackingArea>> installedTrackingAreas() const override
    {
        // Only the pointer type changes to const: the returned pointers share the very objects in
        // areas, so an area stays the same object from one call to the next.
        return {areas.begin(), areas.end()};
    }
    void mouseEntered(const MouseEvent& event) override { log_.push_back(name_ + " entered" + how(event)); }
    void mouseExited(const MouseEvent& event) override { log_.push_back(name_ + " exited" + how(event)); }
    void cursorUpdate(const MouseEvent& /*event*/) override { log_.push_back(name_ + " cursor"); }

    std::vector<std::shared_ptr<TrackingArea>> areas;

private:
    // Marks an enter or exit that came with the button down. Cursor updates are logged without the
    // mark.
    static std::string how(const MouseEvent& event) { return event.buttonDown ? " (dragging)" : ""; }
    std::string name_;
    std::vector<std::string>& log_;
};

class TrackingAreasTest : public UiKitTest {
protected:
    // The rectangle may be left empty when the options include kInVisibleRect, since the visible
    // part of the view then counts instead.
    std::shared_ptr<AreaView> add(std::string name, Rect frame, unsigned options, Rect rect = Rect())
    {
        auto view = std::make_shared<AreaView>(std::move(name), frame, log);
        view->areas.push_back(std::make_shared<TrackingArea>(TrackingArea{rect, options}));
        window.contentView().addSubview(view);
        return view;
    }
    std::vector<std::string> move(Point to, bool buttonDown = false)
    {
        // Cleared first, so the result holds the events of this move alone. The monitor is not
        // reset: it remembers which areas hold the pointer, so what a move reports depends on the
        // moves before it.
        log.clear();
        monitor.pointerMoved(window, to, buttonDown);
        return log;
    }

    Window window{kit(), Rect(0, 0, 400, 300), {WindowStyle::Titled}};
    TrackingAreaMonitor monitor;
    std::vector<std::string> log;
};

using Heard = std::vector<std::string>;

TEST_F(TrackingAreasTest, AnAreaTakesPartOnlyWhileItIsActive)
{
    using namespace tracking;
    add("always", Rect(0, 0, 100, 100), kMouseEnteredAndExited | kActiveAlways | kInVisibleRect);
    add("app", Rect(0, 0, 100, 100), kMouseEnteredAndExited | kActiveInActiveApp | kInVisibleRect);
    // With neither kActiveAlways nor kActiveInActiveApp, the area takes part only while its window
    // is the key window.
    add("key", Rect(0, 0, 100, 100), kMouseEnteredAndExited | kInVisibleRect);
    ASSERT_FALSE(app().isActive());
    ASSERT_FALSE(window.isKeyWindow());
    EXPECT_EQ(move({50, 50}), (Heard{"always entered"})) << "an inactive application with no key window";
    EXPECT_EQ(move({150, 50}), (Heard{"always exited"}));
    app().activate(true);
    // Activating the application brings in "app" but not "key", because the window is not yet the
    // key window.
    EXPECT_EQ(move({50, 50}), (Heard{"always entered", "app entered"}));
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(window.isKeyWindow());
    // The pointer was already inside the three views at {50, 50}. The two areas that had reported
    // it stay silent, and "key" reports an entry without an edge being crossed, because it has
    // only now begun to take part.
    EXPECT_EQ(move({60, 60}), (Heard{"key entered"}));
    EXPECT_EQ(move({150, 50}), (Heard{"always exited", "app exited", "key exited"}));
}

TEST_F(TrackingAreasTest, DragsVisibleRectanglesHiddenViewsAndLeavingTheWindow)
{
    using namespace tracking;
    // Half of "clipped" lies outside its superview: only the visible half counts.
    auto holder = std::make_shared<View>(Rect(200, 0, 100, 100));
    window.contentView().addSubview(holder);
    // In the window this view spans x from 250 to 350, but its superview ends at 300. So x = 260
    // is inside, while x = 320 is outside although it lies within the view's own frame.
    auto clipped = std::make_shared<AreaView>("clipped", Rect(50, 0, 100, 100), log);
    clipped->areas.push_back(std::make_shared<TrackingArea>(
        TrackingArea{Rect(), kMouseEnteredAndExited | kCursorUpdate | kActiveAlways | kInVisibleRect}));
    holder->addSubview(clipped);
    // Without kInVisibleRect the area's own 20 by 20 rectangle counts, not the 100 by 100 frame of
    // the view.
    auto corner = add("corner", Rect(0, 0, 100, 100), kMouseEnteredAndExited | kActiveAlways, Rect(0, 0, 20, 20));
    add("dragged",
        Rect(0, 150, 100, 100),
        kMouseEnteredAndExited | kActiveAlways | kEnabledDuringMouseDrag | kInVisibleRect);

    struct Step {
        const char* what;
        Point to;
        bool buttonDown;
        Heard heard;
    };
    // The steps run in order, each from where the last left the pointer. In the final step the
    // button is up again, so the exit from "dragged" has no dragging mark and "corner" takes part
    // once more. The exit is reported before the entry.
    const Step steps[] = {
        {"into the visible half", {260, 50}, false, {"clipped entered", "clipped cursor"}},
        {"past the superview's edge", {320, 50}, false, {"clipped exited"}},
        {"into the corner's own rect", {10, 10}, false, {"corner entered"}},
        {"in its view, outside its rect", {50, 50}, false, {"corner exited"}},
        {"dragging into the corner: it does not take part", {10, 10}, true, {}},
        {"dragging into an area enabled during drags", {50, 200}, true, {"dragged entered (dragging)"}},
        {"released over the corner", {10, 10}, false, {"dragged exited", "corner entered"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(move(step.to, step.buttonDown), step.heard);
    }

    corner->setHidden(true);
    // {11, 11} still lies in the 20 by 20 rectangle, so the exit can only come from the view being
    // hidden.
    EXPECT_EQ(move({11, 11}), (Heard{"corner exited"})) << "a hidden view holds no pointer";
    corner->setHidden(false);
    EXPECT_EQ(move({10, 10}), (Heard{"corner entered"}));
    log.clear();
    // Called directly rather than through move(), which is why the log is cleared by hand. The
    // point is still inside the corner, so it is leaving the window that ends the stay.
    monitor.pointerLeft(window, {10, 10}, false);
    EXPECT_EQ(log, (Heard{"corner exited"}));

    EXPECT_EQ(move({10, 10}), (Heard{"corner entered"}));
    // The area goes while the pointer is inside it, and the move away then brings no exit, unlike
    // for a view that was hidden.
    corner->areas.clear();
    EXPECT_EQ(move({300, 250}), Heard{}) << "an area removed reports nothing";
    corner->removeFromSuperview();
    EXPECT_EQ(move({10, 10}), Heard{});
}

} // namespace
} // namespace cvii::platform::test_ui
