// The upgrade and setup windows as the desktop backend draws them on a private X server while their work runs: the
// spinner at the row's start turns (its pixels change from frame to frame), and the heading and the text are drawn
// in colours that read at 4.5:1 or better against the window, in the dark appearance the windows ask for.
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "main/setup/ProgressWindows.h"
#include "platform/core/ThreadWorkerPool.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"
#include "tests/platform/desktop/WidgetSearch.h"
#include "tests/support/WaitScale.h"

namespace cvii::setup {
namespace {

using platform::test_desktop::Box;
using platform::test_desktop::boxOf;
using platform::test_desktop::DrawnPicture;
using platform::test_desktop::labelUnder;
using test::contrast;
using test::Rgb;

// Walks GTK's own list of toplevels and returns the first mapped window whose title matches
// exactly. Null means no such window is up yet, and the caller simply tries again on its next
// tick. The pointer is borrowed, so it is used only within the tick that fetched it.
GtkWindow* shownWindow(const std::string& title)
{
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // g_list_model_get_item hands over a reference of its own; kept, it would leak one on
        // every tick.
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        g_object_unref(window); // the list keeps it
        const char* shown = gtk_window_get_title(window);
        // A window may have no title, and comparing a std::string with a null pointer is
        // undefined, so null is ruled out first.
        if (shown != nullptr && title == shown && gtk_widget_get_mapped(GTK_WIDGET(window))) {
            return window;
        }
    }
    return nullptr;
}

// The colour `label`'s text is drawn in over `background`: its foreground and opacity attributes composited.
std::optional<Rgb> inkOver(GtkWidget* label, const Rgb& background)
{
    PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(label));
    // Without attributes no colour can be told; the caller counts that as contrast 0, which fails
    // the 4.5 limit.
    if (attributes == nullptr) {
        return std::nullopt;
    }
    // A new iterator stands at the first attribute range, so the colour found is the one in force
    // where the text begins. The attributes are borrowed and are read before the iterator is
    // destroyed.
    PangoAttrIterator* at = pango_attr_list_get_iterator(attributes);
    const auto* colour = reinterpret_cast<const PangoAttrColor*>(pango_attr_iterator_get(at, PANGO_ATTR_FOREGROUND));
    const auto* alpha = reinterpret_cast<const PangoAttrInt*>(pango_attr_iterator_get(at, PANGO_ATTR_FOREGROUND_ALPHA));
    std::optional<Rgb> ink;
    if (colour != nullptr) {
        // Pango's alpha runs to 65535 for opaque, and a missing alpha attribute counts as opaque
        // too.
        const double opacity = alpha != nullptr ? alpha->value / 65535.0 : 1.0;
        const auto mix = [&](guint16 channel, int under) {
            // Dividing by 257 brings a 16-bit channel to 0..255, since 65535 / 257 = 255. White at
            // alpha 39321 (0.6) over a channel of 30 gives 255 * 0.6 + 30 * 0.4 = 165.
            return static_cast<int>(std::lround(((channel / 257.0) * opacity) + (under * (1 - opacity))));
        };
        ink =
            Rgb{mix(colour->color.red, background[0]),
                mix(colour->color.green, background[1]),
                mix(colour->color.blue, background[2])};
    }
    pango_attr_iterator_destroy(at);
    return ink;
}

// What a person saw of the window while the work ran.
struct Looked {
    bool shown = false;
    bool turned = false;
    // Zero lies below any real contrast ratio, so a label that was never measured fails the check.
    double headingContrast = 0;
    double textContrast = 0;
};

// Runs a progress window for real while a GLib timer on the same main loop inspects it. The work
// on the worker thread waits for a future that the timer fulfils, so the window stays up exactly
// as long as the looking takes.
class ProgressWindowsDesktopTest : public platform::test_desktop::DesktopKitTest {
protected:
    // Looks at the window titled `title` from the main loop while `show` runs it, then lets its work end.
    Looked lookWhileShown(
        const std::string& title,
        const std::string& heading,
        const std::string& text,
        const std::function<void(std::shared_future<void> looked)>& show)
    {
        Looked looked;
        std::promise<void> done;
        // Shared because the work's lambda captures it and goes into a std::function, which needs
        // a copyable callable; a plain std::future can only be moved.
        const std::shared_future<void> finished = done.get_future().share();
        const auto deadline = test::deadlineIn(std::chrono::seconds(15));
        std::vector<Rgb> first;
        bool released = false;
        const auto look = [&]() -> bool {
            GtkWindow* window = shownWindow(title);
            if (window != nullptr) {
                lookAt(window, heading, text, first, looked);
            }
            // Past the deadline the promise is fulfilled all the same, so the work ends, the
            // window closes and the test fails on its expectations instead of hanging.
            if ((looked.shown && looked.turned) || std::chrono::steady_clock::now() > deadline) {
                done.set_value();
                released = true;
                return false;
            }
            return true;
        };
        // The timer gets the address of this object, so it has to stay in place until the source
        // is gone.
        std::function<bool()> tick = look;
        // GLib takes a plain function pointer, hence a lambda without captures, with the state
        // passed as user data. Returning FALSE makes GLib drop the source.
        const guint source = g_timeout_add(
            20,
            +[](gpointer data) -> gboolean { return (*static_cast<std::function<bool()>*>(data))() ? TRUE : FALSE; },
            &tick);
        // Blocks until the window's run is over; the ticks fire from inside this call.
        show(finished);
        // A source that returned FALSE is already removed, and removing it twice would make GLib
        // complain. One still pending must go now, because it points at locals of this call.
        if (!released) {
            g_source_remove(source);
        }
        return looked;
    }

private:
    // Works in two phases. The first pass that finds both labels stores the spinner's pixels and
    // measures both contrasts; each later pass only compares the pixels with that first frame.
    static void lookAt(
        GtkWindow* window, const std::string& heading, const std::string& text, std::vector<Rgb>& first, Looked& looked)
    {
        const DrawnPicture picture = DrawnPicture::of(window);
        if (picture.empty()) {
            return;
        }
        // The spinner leads the row, 28 points in; the window's own colour at its bottom left corner.
        const std::vector<Rgb> start = picture.inside(Box{20, 0, 48, picture.height()});
        const Rgb background = picture.at(4, picture.height() - 4);
        GtkWidget* headingLabel = labelUnder(GTK_WIDGET(window), heading);
        GtkWidget* textLabel = labelUnder(GTK_WIDGET(window), text);
        if (!looked.shown && headingLabel != nullptr && textLabel != nullptr) {
            looked.shown = true;
            first = start;
            const auto readAt = [&](GtkWidget* label) {
                const std::optional<Rgb> ink = inkOver(label, background);
                return ink ? contrast(*ink, background) : 0.0;
            };
            looked.headingContrast = readAt(headingLabel);
            looked.textContrast = readAt(textLabel);
            return;
        }
        // Any differing pixel counts as a turn, and once true it stays true even if a later frame
        // matches the first again.
        looked.turned = looked.turned || (looked.shown && start != first);
    }

protected:
    // One thread is enough: the work blocks it while the main thread goes on drawing.
    platform::ThreadWorkerPool workers_{1};
};

// Uses EXPECT throughout so that one run reports every shortfall.
void expectSeen(const Looked& looked)
{
    EXPECT_TRUE(looked.shown) << "the window with its heading and text never showed";
    EXPECT_TRUE(looked.turned) << "the spinner never turned";
    EXPECT_GE(looked.headingContrast, 4.5);
    EXPECT_GE(looked.textContrast, 4.5);
}

TEST_F(ProgressWindowsDesktopTest, TheUpgradeWindowsSpinnerTurnsAndItsTextsRead)
{
    ASSERT_TRUE(ready());
    // Starts at a value the work does not return, so the 0 checked below must come from the call.
    int status = -1;
    const Looked looked = lookWhileShown(
        std::string(kUpgradeWindowTitle),
        std::string(kUpgradeWindowHeading),
        std::string(kUpgradeWindowText),
        [&](const std::shared_future<void>& finished) {
            // The future is captured by value, since the lambda runs on another thread.
            status = showUpgradeProgress(kit(), workers_, [finished]() -> Result<int> {
                finished.wait();
                return 0;
            });
        });
    EXPECT_EQ(status, 0);
    expectSeen(looked);
}

TEST_F(ProgressWindowsDesktopTest, TheSetupWindowsSpinnerTurnsAndItsTextsRead)
{
    ASSERT_TRUE(ready());
    // Empty until the call returns, which keeps "never ran" apart from "ran and failed".
    std::optional<Status> outcome;
    const Looked looked = lookWhileShown(
        std::string(kSetupWindowTitle),
        std::string(kSetupWindowHeading),
        std::string(kSetupWindowText),
        [&](const std::shared_future<void>& finished) {
            outcome = showSetupProgress(kit(), workers_, [finished]() -> Status {
                finished.wait();
                return {};
            });
        });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome);
    expectSeen(looked);
}

} // namespace
} // namespace cvii::setup
