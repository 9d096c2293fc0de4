// The upgrade and setup windows drawn by the desktop backend on a private X server, while their work runs: the
// heading shows on its one line and the wrapping text takes the rest of the row beside the spinner, every line of
// it inside the window.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "main/setup/ProgressWindows.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/ui/UiLabel.h"
#include "tests/platform/desktop/DesktopKitFixture.h"

namespace cvii::setup {
namespace {

using namespace std::chrono_literals;

// Searches depth first, the view itself before its subviews, and returns the first match or null.
// The pointer is borrowed from the view tree.
const platform::View* findView(const platform::View& view, std::string_view identifier)
{
    if (view.identifier() == identifier) {
        return &view;
    }
    for (const auto& subview : view.subviews()) {
        if (const platform::View* found = findView(*subview, identifier); found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

// The timer does the checking on the main thread while the test's call blocks in the modal run.
// The worker waits on the promise, so the window cannot close before the check is done or the wait
// runs out.
class ProgressWindowsLayoutDesktopTest : public platform::test_desktop::DesktopKitTest {
protected:
    // What a person sees of the window titled `title` once it is drawn and laid out: checked from a timer that
    // runs inside the window's modal run; the work waits for it.
    void checkWhileShown(std::string_view title, const platform::Size& content)
    {
        // The common modes let the timer fire during the modal run too. The title is captured as a
        // view, so its characters must outlive the timer.
        timer =
            queue().addTimer(50ms, platform::TimerRepeat::Repeating, platform::kCommonModes, [this, title, content] {
                // The timer keeps repeating after the check, and a second set_value on the same
                // promise would throw.
                if (checked) {
                    return;
                }
                for (platform::Window* window : app().windows()) {
                    // laidOut comes last because it counts passes: only ticks that find the right
                    // window visible may add to the count.
                    if (window->title() == title && window->isVisible() && laidOut(*window)) {
                        // A failed ASSERT inside check leaves only check itself, so the worker is
                        // still released below.
                        check(*window, content);
                        checked = true;
                        done.set_value();
                    }
                }
            });
    }

    // Has a side effect: each call that finds the text mapped and with a width raises the counter.
    // The eleventh such call is the first to answer true, at 50 ms a tick roughly half a second
    // after the first.
    bool laidOut(platform::Window& window)
    {
        const platform::View* text = findView(window.contentView(), kProgressTextId);
        GtkWindow* shown = gtkWindow(window);
        return text != nullptr && shown != nullptr && gtk_widget_get_mapped(GTK_WIDGET(shown)) &&
            text->frame().width() > 0 && ++passes > 10; // a few more passes: the text's lines settle at its width
    }

    void check(platform::Window& window, const platform::Size& content)
    {
        // Casting to a reference throws std::bad_cast if the view is not a label, so a wrong type
        // cannot pass unnoticed.
        const auto& heading = dynamic_cast<const platform::Label&>(*findView(window.contentView(), kProgressHeadingId));
        const auto& text = dynamic_cast<const platform::Label&>(*findView(window.contentView(), kProgressTextId));
        const platform::View& spinner = *findView(window.contentView(), kProgressSpinnerId);
        GtkWidget* headingLabel = mirror(window).contentWidgetFor(heading);
        GtkWidget* textLabel = mirror(window).contentWidgetFor(text);
        ASSERT_NE(headingLabel, nullptr);
        ASSERT_NE(textLabel, nullptr);

        const platform::Rect top = platform::test_desktop::frameInContent(heading);
        int headingWidth = 0;
        // The -1 asks for the width without any limit on height, and the natural width is taken:
        // what the heading needs to stay unbroken.
        gtk_widget_measure(headingLabel, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &headingWidth, nullptr, nullptr);
        EXPECT_GE(top.width(), headingWidth) << "the heading on its one line";
        EXPECT_GT(top.height(), 0);
        EXPECT_LE(top.maxY(), content.height) << "the heading inside the window";

        const platform::Rect lines = platform::test_desktop::frameInContent(text);
        // The 20 is the gap between the spinner and the texts.
        EXPECT_EQ(lines.minX(), platform::test_desktop::frameInContent(spinner).maxX() + 20);
        // With a content width of 520 the text must end at 492, and with 480 at 452.
        EXPECT_EQ(lines.maxX(), content.width - 28) << "the text takes the rest of the row";
        int needed = 0;
        // Asks GTK for the least height at the width the text really got; a frame lower than that
        // would cut off lines.
        gtk_widget_measure(
            textLabel, GTK_ORIENTATION_VERTICAL, static_cast<int>(lines.width()), &needed, nullptr, nullptr, nullptr);
        EXPECT_GE(lines.height(), needed) << "every line of the text shows";
        EXPECT_GE(lines.minY(), 0) << "the text inside the window";
        EXPECT_LE(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(textLabel))), 2);
    }

    void TearDown() override
    {
        // The callback captures this fixture, so it must not fire once the fixture is gone. Zero
        // means no timer was added, as when the test stops at ready().
        if (timer != 0) {
            queue().cancelTimer(timer);
        }
    }

    platform::ThreadWorkerPool workers{1};
    platform::TimerId timer = 0;
    bool checked = false;
    int passes = 0;
    // Fulfilled by the timer on the main thread and awaited on the worker. Its future can be
    // fetched only once, hence the shared copy in each test.
    std::promise<void> done;
};

TEST_F(ProgressWindowsLayoutDesktopTest, TheUpgradeWindowShowsItsHeadingAndEveryLineOfItsText)
{
    ASSERT_TRUE(ready());
    // Has to come before the show call, which does not return until the window is done.
    checkWhileShown(kUpgradeWindowTitle, platform::Size{520, 165});
    std::shared_future<void> shown = done.get_future().share();
    const int status = showUpgradeProgress(kit(), workers, [shown]() -> Result<int> {
        // The wait is bounded: if the window never gets laid out, the work still ends, and the
        // test fails on `checked` rather than hanging.
        shown.wait_for(test::patience(20s));
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(checked);
}

TEST_F(ProgressWindowsLayoutDesktopTest, TheSetupWindowShowsItsHeadingAndEveryLineOfItsText)
{
    ASSERT_TRUE(ready());
    checkWhileShown(kSetupWindowTitle, platform::Size{480, 160});
    std::shared_future<void> shown = done.get_future().share();
    const Status ended = showSetupProgress(kit(), workers, [shown]() -> Status {
        // Here too a timeout ends the work normally, so only `checked` tells whether the window
        // was looked at.
        shown.wait_for(test::patience(20s));
        return {};
    });
    EXPECT_TRUE(ended.has_value());
    EXPECT_TRUE(checked);
}

} // namespace
} // namespace cvii::setup
