// A fixture for the dialog tests: a private X server with GTK on it, a UI kit (on a GLib main queue) to make alerts
// and panels with, the desktop dialogs under test, and what a person does: look at a dialog once it is drawn, press
// keys and click through xdotool.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/core/SystemClock.h"
#include "platform/desktop/internal/DesktopDialogParts.h"
#include "platform/desktop/internal/DesktopDialogs.h"
#include "platform/glibloop/GLibMainQueue.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::platform::test_desktop {

// Once a toplevel window for which `matches` holds has been drawn, calls `act` with it, from the default main
// context (so also while the queue runs a modal dialog). Watches until it acts or goes.
class WhenDrawn {
public:
    WhenDrawn(std::function<bool(GtkWindow*)> matches, std::function<void(GtkWindow*)> act);
    WhenDrawn(const WhenDrawn&) = delete;
    WhenDrawn& operator=(const WhenDrawn&) = delete;
    ~WhenDrawn();

    bool acted() const { return acted_; }

private:
    static gboolean poll(gpointer self);

    std::function<bool(GtkWindow*)> matches_;
    std::function<void(GtkWindow*)> act_;
    guint source_ = 0;
    std::unique_ptr<desktop_dialogs::DrawnWatch> drawn_;
    bool acted_ = false;
};

// Calls `mapped` with each widget of `type` (a dialog: a toplevel) the moment it is mapped, before anything is
// drawn or answered.
class MapWatch {
public:
    MapWatch(GType type, std::function<void(GtkWidget*)> mapped);
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    ~MapWatch();

private:
    static gboolean onMap(GSignalInvocationHint* hint, guint count, const GValue* parameters, gpointer self);

    GType type_;
    std::function<void(GtkWidget*)> mapped_;
    guint signal_ = 0;
    gulong hook_ = 0;
};

// Whether a label showing exactly `text` is inside `root`.
bool showsText(GtkWidget* root, const std::string& text);
// The X window of `window` (realized), as xdotool names it. (Its own file: Xlib's headers define Status as a macro.)
std::string x11WindowId(GtkWindow* window);
// The first toplevel that is a `type`, mapped; nullptr when there is none.
GtkWindow* shownToplevel(GType type);
// The labels of the buttons beside `button` (its parent's children that are buttons), in order.
std::vector<std::string> buttonRow(GtkWidget* button);
// The first button labelled `label` inside `root`; nullptr when there is none.
GtkWidget* findButton(GtkWidget* root, const std::string& label);

class DesktopDialogsTest : public test::SandboxedTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite() { display.reset(); }
    void SetUp() override;

    // A window as the backend makes them: a vertical box holding the sheet layer, whose content is one button.
    // Shown, and drawn before this returns.
    struct Parent {
        GtkWindow* window = nullptr;
        GtkOverlay* layer = nullptr;
        GtkWidget* content = nullptr;
    };
    Parent showParent();
    // Iterates the default main context until `done` holds; false after ten seconds.
    static bool iterateUntil(const std::function<bool()>& done);
    // Runs the queue until `done` holds; false after ten seconds.
    bool runQueueUntil(const std::function<bool()>& done);

    std::shared_ptr<Alert> makeAlert(
        const std::string& message, const std::string& informative, const std::vector<std::string>& titles);

    // Runs xdotool on the private display; true when it succeeded.
    static bool xdotool(const std::vector<std::string>& arguments);
    // Focuses `window` and presses `key` ("Return", "Escape") as a person would.
    static bool pressKey(GtkWindow* window, const std::string& key);
    // Moves the pointer to the middle of `widget` and clicks the first button.
    static bool click(GtkWidget* widget);

    static inline std::unique_ptr<test::XvfbDisplay> display;

    SystemClock clock;
    GLibMainQueue queue{clock};
    UiJournal journal{std::nullopt, UiJournal::Memory::Keep};
    UiAnswers answers;
    UserDefaults defaults{sandbox().path("defaults.json")};
    HeadlessUiBackend backend;
    UiKit kit{{backend, queue, journal, answers, clock, defaults}};
    std::unique_ptr<DesktopDialogs> dialogs = std::make_unique<DesktopDialogs>(queue, answers);
};

} // namespace cvii::platform::test_desktop
