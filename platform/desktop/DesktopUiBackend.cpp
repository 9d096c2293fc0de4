/*
 * Connects the kit's calls to the GTK pieces held in State: windows, dialogs, menu bars, input,
 * pointer and snapshots. Window changes reach GTK in two steps: the GtkWindow is updated during
 * the call, while views and menus wait for a sync pass run from a GLib source. Setting that
 * source's ready time to 0 requests a pass, and requests made before it runs merge into one.
 * start() must bring GTK up before State is built, and the destructor must silence the queue's
 * observer before it frees the source.
 */
#include "platform/desktop/DesktopUiBackend.h"

#include <optional>
#include <utility>

#include <gtk/gtk.h>

#include "platform/core/Lifetime.h"
#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopToolkit.h"
#include "platform/desktop/internal/DesktopDialogs.h"
#include "platform/desktop/internal/DesktopInput.h"
#include "platform/desktop/internal/DesktopMenuBar.h"
#include "platform/desktop/internal/DesktopPointer.h"
#include "platform/desktop/internal/DesktopSnapshots.h"
#include "platform/desktop/internal/DesktopVideo.h"
#include "platform/desktop/internal/DesktopViewKinds.h"
#include "platform/desktop/internal/DesktopViewMirror.h"
#include "platform/desktop/internal/DesktopWindows.h"
#include "platform/glibloop/GLibMainQueue.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiSavePanel.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

// After the main queue's work (G_PRIORITY_DEFAULT), before GTK's layout and drawing (GDK_PRIORITY_REDRAW).
constexpr int kSyncPriority = G_PRIORITY_HIGH_IDLE;

struct SyncSource {
    GSource base; // first, so the GSource GLib hands back is this
    DesktopUiBackend* backend;
};

// With no prepare or check function the source depends on its ready time alone: 0 means due now,
// -1 means asleep until someone sets it again.
GSourceFuncs syncFunctions = {
    nullptr,
    nullptr,
    +[](GSource* source, GSourceFunc, gpointer) -> gboolean {
        // Disarmed before the pass, not after it: a request made while syncNow runs sets the time
        // back to 0 and so gets a pass of its own. Clearing it afterwards would lose that request.
        g_source_set_ready_time(source, -1);
        reinterpret_cast<SyncSource*>(source)->backend->syncNow();
        return G_SOURCE_CONTINUE;
    },
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

// Members are destroyed in reverse order, so input and pointer go before the windows, and the menu
// bar and dialogs after them. The window-going callback relies on this: it uses dialogs and
// menuBar, while DesktopInput::detach is static and needs no live input.
struct DesktopUiBackend::State {
    State(GLibMainQueue& queueIn, UiAnswers& answersIn)
        : queue(queueIn)
        , answers(answersIn)
        , dialogs(queueIn, answersIn)
        , menuBar(queueIn)
        , windows(queueIn)
        , input(queueIn)
    {
    }

    GLibMainQueue& queue;
    UiAnswers& answers;
    // Before the windows, so that they are still there while the windows go.
    DesktopDialogs dialogs;
    DesktopMenuBar menuBar;
    Application* application = nullptr; // the kit's, from its making to its end
    DesktopWindows windows;
    DesktopInput input;
    DesktopPointer pointer;
    std::optional<DesktopSnapshots> snapshots;
    bool ended = false; // the application has terminated: its windows are off the screen
    bool hidden = false; // the application is hidden: its windows are minimised
    LifetimeToken lifetime;
    SyncSource* sync = nullptr;
    bool syncing = false;
    std::optional<gboolean> systemPrefersDark; // GTK's setting before the application asked for an appearance

    // The GtkWindow of the application's key window; nullptr for none.
    GtkWindow* keyWindow() const;
};

Result<std::unique_ptr<DesktopUiBackend>> DesktopUiBackend::start(GLibMainQueue& mainQueue, UiAnswers& answers)
{
    if (Status started = startToolkit(); !started) {
        return started.error();
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<DesktopUiBackend>(new DesktopUiBackend(std::make_unique<State>(mainQueue, answers)));
}

DesktopUiBackend::DesktopUiBackend(std::unique_ptr<State> state)
    : state_(std::move(state))
{
    // GLib allocates the whole SyncSource, with the GSource at its head. The reference from
    // g_source_new is kept in state_->sync and attaching adds the context's own, so the destructor
    // has to both destroy and unref.
    GSource* source = g_source_new(&syncFunctions, sizeof(SyncSource));
    state_->sync = reinterpret_cast<SyncSource*>(source);
    state_->sync->backend = this;
    g_source_set_priority(source, kSyncPriority);
    g_source_set_static_name(source, "cvii desktop sync");
    g_source_set_ready_time(source, 0);
    g_source_attach(source, nullptr);
    // The observer holds the bare source pointer, which is why it is replaced before the source is
    // released.
    state_->queue.setWorkObserver([source] { g_source_set_ready_time(source, 0); });
    if (auto folder = DesktopSnapshots::folderFromEnvironment()) {
        state_->snapshots.emplace(std::move(*folder));
    }
    state_->windows.setWindowMade([this](DesktopWindow& made) {
        state_->pointer.windowMade(made);
        state_->input.attach(made);
        state_->menuBar.attach(made.window, made.top);
        // A window made before setApplication gets an empty bar attached here; setApplication
        // fills it in later.
        if (state_->application != nullptr) {
            state_->menuBar.update(*state_->application);
        }
    });
    state_->windows.setWindowGoing([this](DesktopWindow& going) {
        state_->dialogs.parentGone(going.window);
        state_->menuBar.detach(going.window);
        DesktopInput::detach(going);
    });
    // The lambda below refers to the queue itself, which outlives the backend, not to this local
    // name.
    MainQueue& queue = state_->queue;
    state_->dialogs.setAccessoryWidgets(
        [&queue](const std::shared_ptr<View>& view) { return makeStandaloneViewWidget(view, queue); });
}

DesktopUiBackend::~DesktopUiBackend()
{
    // Taken first, while the windows and their widgets still exist.
    if (state_->snapshots) {
        state_->snapshots->takeAll();
    }
    state_->queue.setWorkObserver({});
    auto* source = reinterpret_cast<GSource*>(state_->sync);
    g_source_destroy(source);
    g_source_unref(source);
}

DesktopWindows& DesktopUiBackend::windows() const
{
    return state_->windows;
}

void DesktopUiBackend::syncNow()
{
    // A call from within a running pass returns at once, so the mirrors are never entered twice.
    if (state_->syncing) {
        return;
    }
    state_->syncing = true;
    DesktopDialogs& dialogs = state_->dialogs;
    state_->windows.forEach([&dialogs](DesktopWindow& entry) {
        if (entry.shown && entry.views) {
            entry.views->sync();
        }
        // A sheet the kit ended itself (a program's endSheet) leaves the window.
        const Window& window = *entry.kitWindow;
        // Checked for hidden windows too, unlike the view sync above. Example: endSheet leaves the
        // kit window with no attached alert or panel while dialogs still has a sheet for its
        // GtkWindow, and the next pass removes it.
        if (entry.window != nullptr && window.attachedAlert() == nullptr && window.attachedPanel() == nullptr &&
            dialogs.hasSheet(entry.window)) {
            dialogs.sheetsEnded(entry.window);
        }
    });
    if (state_->application != nullptr) {
        state_->menuBar.update(*state_->application);
    }
    state_->windows.refreshSizes();
    state_->syncing = false;
}

// A null application is accepted: from then on passes skip the menu bars, keyWindow() gives
// nullptr and clickMenuItem() gives false.
void DesktopUiBackend::setApplication(Application* application)
{
    state_->application = application;
    if (application != nullptr) {
        state_->menuBar.update(*application);
    }
    g_source_set_ready_time(reinterpret_cast<GSource*>(state_->sync), 0);
}

GtkWindow* DesktopUiBackend::State::keyWindow() const
{
    const Window* key = application == nullptr ? nullptr : application->keyWindow();
    return key == nullptr ? nullptr : windows.gtkWindow(*key);
}

std::vector<Screen> DesktopUiBackend::screens() const
{
    return desktopScreens();
}

bool DesktopUiBackend::reduceMotion() const
{
    GtkSettings* settings = gtk_settings_get_default();
    // Stays TRUE when there are no GTK settings, so motion is not reduced by default.
    gboolean animations = TRUE;
    if (settings != nullptr) {
        g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    }
    return animations == FALSE;
}

std::size_t DesktopUiBackend::runAlert(const Alert& alert)
{
    return state_->dialogs.runAlert(alert, state_->keyWindow());
}

void DesktopUiBackend::beginAlertSheet(const Alert& alert, const Window& parent, AlertAnswer answered)
{
    state_->dialogs.beginAlertSheet(
        alert, state_->windows.gtkWindow(parent), state_->windows.sheetLayer(parent), std::move(answered));
}

UiBackend::PanelChoice DesktopUiBackend::runPanel(const SavePanel& panel)
{
    return state_->dialogs.runPanel(panel, state_->keyWindow());
}

void DesktopUiBackend::beginPanelSheet(const SavePanel& panel, const Window& parent, PanelAnswer answered)
{
    state_->dialogs.beginPanelSheet(
        panel, state_->windows.gtkWindow(parent), state_->windows.sheetLayer(parent), std::move(answered));
}

void DesktopUiBackend::windowChanged(const Window& window)
{
    state_->windows.update(window);
    g_source_set_ready_time(reinterpret_cast<GSource*>(state_->sync), 0);
}

void DesktopUiBackend::windowDestroyed(const Window& window)
{
    state_->windows.forget(window);
}

void DesktopUiBackend::applicationChanged(const Application& application)
{
    // Requested before the early return below, so a pass follows even without GTK settings.
    g_source_set_ready_time(reinterpret_cast<GSource*>(state_->sync), 0);
    if (application.isTerminated() && !state_->ended) {
        // Set before the work, so later changes of a terminated application do not repeat it. The
        // pictures must come before takeAllOffScreen, which removes what they show.
        state_->ended = true;
        if (state_->snapshots) {
            state_->snapshots->takeAll(); // the pictures at the program's end: its windows as they were shown
        }
        state_->dialogs.endModalRuns(); // a modal run would keep the application's run from ending
        state_->windows.takeAllOffScreen();
    }
    if (application.isHidden() != state_->hidden) {
        state_->hidden = application.isHidden();
        state_->windows.setApplicationHidden(state_->hidden);
    }
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return;
    }
    // Read once, before the first write below; a later read could return this function's own
    // value. Example: the desktop prefers light (FALSE), the application asks for Dark (TRUE is
    // written), then drops its wish: the stored FALSE brings light back.
    if (!state_->systemPrefersDark) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        state_->systemPrefersDark = dark;
    }
    // The Dock icon and the activation policy have no counterpart: the kit keeps those values.
    const Appearance appearance = application.appearance();
    const gboolean dark = appearance == Appearance::Dark ? TRUE
        : appearance == Appearance::Light                ? FALSE
                                                         : *state_->systemPrefersDark;
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    // Written on a difference only, so unrelated application changes leave the setting untouched.
    if (current != dark) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    }
}

void DesktopUiBackend::pointerChanged(const Pointer& pointer)
{
    state_->pointer.update(pointer, state_->windows);
}

bool DesktopUiBackend::clickMenuItem(const std::vector<std::string>& titles)
{
    if (state_->application == nullptr) {
        return false;
    }
    // Kit code may have changed the menu since the last pass, so the bars are updated first and
    // the click meets the current items.
    state_->menuBar.update(*state_->application);
    return state_->menuBar.click(titles);
}

Subscription DesktopUiBackend::whenVideoFrameDrawn(const VideoView& view, std::function<void()> drawn)
{
    // The view is remembered by address and compared with the one being painted. The callback is
    // posted to the main queue after that paint and runs at most once.
    return watchVideoFrameDrawn(view, state_->queue, std::move(drawn));
}

} // namespace cvii::platform
