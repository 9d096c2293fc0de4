// A person's resize of a kit window on the desktop: the X window resized (as a window manager does for a drag of
// its edge) becomes the kit's own resize on the main queue, so the kit window's frame, its saved frame and the
// laid-out views follow, and the kit's minimum size holds.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::platform::test_desktop {
namespace {

class DesktopResizeTest : public DesktopKitTest {
protected:
    // A resizable window whose one subview is pinned 20 points inside its content, its frame saved as "Resize".
    std::unique_ptr<Window> showResizable(WindowStyleMask style)
    {
        auto window = std::make_unique<Window>(kit(), Rect(0, 0, 400, 300), style);
        window->setTitle("Resize");
        window->setMinSize(Size{300, 228});
        pinned_ = std::make_shared<View>();
        pinned_->setTranslatesAutoresizingMaskIntoConstraints(false);
        window->contentView().addSubview(pinned_);
        EXPECT_TRUE(View::activate(pinEdges(*pinned_, window->contentView(), 20)));
        EXPECT_TRUE(window->setFrameAutosaveName("Resize"));
        window->makeKeyAndOrderFront();
        return window;
    }
    bool resizeX(GtkWindow* window, int width, int height)
    {
        return xdotool(
            {"windowsize", "--sync", std::to_string(xWindowId(window)), std::to_string(width), std::to_string(height)});
    }
    std::shared_ptr<View> pinned_;
};

TEST_F(DesktopResizeTest, ThePersonsResizeIsTheKitsResizeWithItsMinimumTheSavedFrameAndTheLayout)
{
    ASSERT_TRUE(ready());
    auto window = showResizable({WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Resizable});
    ASSERT_TRUE(runUntilDrawn(*window));
    const Rect before = window->frame();
    ASSERT_EQ(window->contentRect().size, (Size{400, 300}));
    GtkWindow* shown = gtkWindow(*window);
    GtkWidget* host = mirror(*window).host();
    const int extraWidth = gtk_widget_get_width(GTK_WIDGET(shown)) - gtk_widget_get_width(host);
    const int extraHeight = gtk_widget_get_height(GTK_WIDGET(shown)) - gtk_widget_get_height(host);

    struct Case {
        int width; // the content the person drags to
        int height;
        Size content; // the kit window's content size after it
    };
    const Case cases[] = {
        {600, 450, Size{600, 450}}, // larger
        {500, 260, Size{500, 260}}, // narrower and lower
        {120, 90, Size{300, 200}}, // below the minimum frame (300 x 228, title bar included): the minimum
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::to_string(each.width) + "x" + std::to_string(each.height));
        ASSERT_TRUE(resizeX(shown, each.width + extraWidth, each.height + extraHeight));
        const Size content = each.content;
        // The kit settles first; GTK follows on a later frame (below the minimum, it sizes the X window back up).
        ASSERT_TRUE(runUntil([&] {
            return window->contentRect().size == content &&
                gtk_widget_get_width(host) == static_cast<int>(content.width) &&
                gtk_widget_get_height(host) == static_cast<int>(content.height);
        })) << window->contentRect().size.width
            << "x" << window->contentRect().size.height << ", drawn " << gtk_widget_get_width(host) << "x"
            << gtk_widget_get_height(host);
        settle();
        EXPECT_EQ(window->contentRect().size, content);
        EXPECT_EQ(window->frame().maxY(), before.maxY()) << "the top edge stays";
        EXPECT_EQ(window->contentView().frame(), Rect(Point{}, content));
        EXPECT_EQ(gtk_widget_get_width(host), static_cast<int>(content.width));
        EXPECT_EQ(gtk_widget_get_height(host), static_cast<int>(content.height));
        EXPECT_EQ(pinned_->frame(), Rect(20, 20, content.width - 40, content.height - 40)) << "laid out again";
        const auto saved = kit().defaults().value("Window Frame Resize");
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(getNumber(*saved, "width"), window->frame().width());
        EXPECT_EQ(getNumber(*saved, "height"), window->frame().height());
    }
}

TEST_F(DesktopResizeTest, AWindowThatIsNotResizableKeepsTheKitsFrame)
{
    ASSERT_TRUE(ready());
    auto window = showResizable({WindowStyle::Titled, WindowStyle::Closable});
    ASSERT_TRUE(runUntilDrawn(*window));
    const Rect before = window->frame();
    ASSERT_TRUE(resizeX(gtkWindow(*window), 700, 500));
    settle();
    queue().runFor(100ms);
    EXPECT_EQ(window->frame(), before);
}

} // namespace
} // namespace cvii::platform::test_desktop
