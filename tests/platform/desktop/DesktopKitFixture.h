// A UI kit on the desktop backend, on a private X server of the test process's own: the system clock, the GLib
// main queue, the journal kept in memory, window frames saved in the test's sandbox.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/core/SystemClock.h"
#include "platform/desktop/DesktopUiBackend.h"
#include "platform/desktop/internal/DesktopViewMirror.h"
#include "platform/desktop/internal/DesktopWindows.h"
#include "platform/glibloop/GLibMainQueue.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitScale.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::platform::test_desktop {

using namespace std::chrono_literals;

// `view`'s frame in its window's content (y up), through its superviews' frames.
inline Rect frameInContent(const View& view)
{
    Rect frame = view.frame();
    for (const View* above = view.superview(); above != nullptr && above->superview() != nullptr;
         above = above->superview()) {
        frame = Rect(
            frame.minX() + above->frame().minX(), frame.minY() + above->frame().minY(), frame.width(), frame.height());
    }
    return frame;
}

class DesktopKitTest : public test::SandboxedTest {
protected:
    DesktopKitTest()
    {
        // The toolkit's accessibility bridge would look for a session bus this machine does not have.
        g_setenv("GTK_A11Y", "none", TRUE);
        g_setenv("GSK_RENDERER", "cairo", TRUE);
        display_ = test::XvfbDisplay::start();
        auto started = DesktopUiBackend::start(queue_, answers_);
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return;
        }
        backend_ = std::move(started).value();
        kit_ = std::make_unique<UiKit>(UiKit::Services{*backend_, queue_, journal_, answers_, clock_, defaults_});
    }
    ~DesktopKitTest() override
    {
        kit_.reset();
        backend_.reset();
    }

    bool ready() const { return kit_ != nullptr; }
    UiKit& kit() { return *kit_; }
    Application& app() { return kit_->application(); }
    GLibMainQueue& queue() { return queue_; }
    UiJournal& journal() { return journal_; }
    UiAnswers& answers() { return answers_; }
    DesktopUiBackend& backend() { return *backend_; }
    test::XvfbDisplay& display() { return *display_; }

    GtkWindow* gtkWindow(const Window& window) { return backend_->windows().gtkWindow(window); }
    DesktopViewMirror& mirror(const Window& window) { return *backend_->windows().find(window)->views; }

    // Runs the main queue (and so GTK) until `done` or five seconds; returns `done`'s last answer.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
    {
        const auto deadline = test::deadlineIn(limit);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            queue_.runFor(5ms);
        }
        return true;
    }
    // Runs until `window` has been drawn: its GTK window mapped and a frame painted since (after-paint of its
    // surface's frame clock), the views synced before.
    bool runUntilDrawn(const Window& window)
    {
        bool painted = false;
        gulong handler = 0;
        GdkFrameClock* clock = nullptr;
        const bool drawn = runUntil([&] {
            GtkWindow* shown = gtkWindow(window);
            if (shown == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(shown))) {
                return false;
            }
            if (clock == nullptr) {
                clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(shown)));
                handler = g_signal_connect_swapped(
                    clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
                backend_->syncNow();
                gtk_widget_queue_draw(GTK_WIDGET(shown));
            }
            return painted;
        });
        if (clock != nullptr) {
            g_signal_handler_disconnect(clock, handler);
        }
        return drawn;
    }
    // Lets GTK lay out again after a change, the sync included.
    void settle()
    {
        backend_->syncNow();
        queue_.runFor(30ms);
        backend_->syncNow();
        queue_.runFor(30ms);
    }

    std::vector<std::string> journalLines() const { return journal_.lines(); }

private:
    UserDefaults defaultsInSandbox() { return UserDefaults(sandbox().path("defaults.json")); }

    std::unique_ptr<test::XvfbDisplay> display_;
    SystemClock clock_;
    GLibMainQueue queue_{clock_};
    UiJournal journal_{std::nullopt, UiJournal::Memory::Keep};
    UiAnswers answers_;
    UserDefaults defaults_{defaultsInSandbox()};
    std::unique_ptr<DesktopUiBackend> backend_;
    std::unique_ptr<UiKit> kit_;
};

} // namespace cvii::platform::test_desktop
