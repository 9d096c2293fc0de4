#include "platform/desktop/internal/DesktopDialogs.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/MainQueue.h"
#include "platform/desktop/internal/DesktopDialogParts.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiSavePanel.h"

namespace cvii::platform {
namespace dd = desktop_dialogs;

namespace {

constexpr guint kScriptPollMilliseconds = 20;
// How long a file chooser may hold back the answer to a scripted choice it shows.
constexpr guint kChooserPatienceMilliseconds = 3000;

// Lets go of a widget once the signal being emitted (a click inside it, a response) has returned.
void releaseLater(GObjectRef<GtkWidget> widget)
{
    if (widget) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer /*owned*/) { return G_SOURCE_REMOVE; },
            new GObjectRef<GtkWidget>(std::move(widget)),
            deleteOwned<GObjectRef<GtkWidget>>);
    }
}

} // namespace

struct DialogsState;

// One alert or panel while it is up.
struct Showing {
    DialogsState* state = nullptr;
    bool isSheet = false;
    GObjectRef<GtkWidget> dialog; // the message or file chooser dialog; none for an alert sheet
    dd::SheetWidgets sheet; // the scrim in the sheet layer, for a sheet
    GObjectRef<GtkOverlay> layer;
    GObjectRef<GtkWidget> blocked; // the layer's content, insensitive while the sheet is up
    bool blockedWasSensitive = true;
    // A sheet's parent, not referenced: a reference would keep a closed window from going. Its handlers end the
    // sheet when it is unrealized (gtk_window_destroy) or disposed, before it can be freed.
    GtkWindow* parent = nullptr;
    gulong parentUnrealized = 0;
    gulong parentDestroyed = 0;
    std::size_t cancel = 0; // an alert's cancel answer
    std::size_t buttonCount = 1;
    std::optional<std::size_t> scriptedButton;
    std::optional<UiBackend::PanelChoice> scriptedChoice;
    std::unique_ptr<dd::DrawnWatch> drawn;
    guint scriptPoll = 0; // waits until the chooser shows a scripted choice
    guint scriptFallback = 0; // gives a scripted choice the chooser holds back
    bool modalRunning = false;
    bool answered = false;
    std::size_t button = 0;
    UiBackend::PanelChoice choice;
    UiBackend::AlertAnswer alertAnswered; // a sheet's
    UiBackend::PanelAnswer panelAnswered; // a sheet's
};

struct DialogsState {
    DialogsState(MainQueue& mainQueue, UiAnswers& scripted)
        : queue(mainQueue)
        , answers(scripted)
    {
    }

    MainQueue& queue;
    UiAnswers& answers;
    std::vector<std::shared_ptr<Showing>> up; // every dialog and sheet up, in the order shown
    std::vector<Showing*> modal; // the modal runs, innermost last
    DesktopDialogs::AccessoryWidgets accessories;

    std::shared_ptr<Showing> find(const Showing* showing) const
    {
        const auto it = std::find_if(
            up.begin(), up.end(), [showing](const std::shared_ptr<Showing>& s) { return s.get() == showing; });
        return it != up.end() ? *it : nullptr;
    }
    void forget(const Showing* showing)
    {
        std::erase_if(up, [showing](const std::shared_ptr<Showing>& s) { return s.get() == showing; });
    }
};

struct DesktopDialogs::State : DialogsState {
    using DialogsState::DialogsState;
};

namespace {

using State = DialogsState;

// Removes everything `showing` put up and disconnects every handler that points at it.
void takeDown(Showing& showing)
{
    showing.drawn.reset();
    for (guint* source : {&showing.scriptPoll, &showing.scriptFallback}) {
        if (*source != 0) {
            g_source_remove(std::exchange(*source, 0));
        }
    }
    if (showing.dialog) {
        g_signal_handlers_disconnect_by_data(showing.dialog.get(), &showing);
        gtk_window_destroy(GTK_WINDOW(showing.dialog.get()));
        releaseLater(std::move(showing.dialog));
    }
    if (GtkWidget* scrim = showing.sheet.scrim.get(); scrim != nullptr) {
        for (GtkWidget* button : showing.sheet.buttons) {
            g_signal_handlers_disconnect_by_data(button, &showing);
        }
        showing.sheet.buttons.clear();
        if (gtk_widget_get_parent(scrim) == GTK_WIDGET(showing.layer.get())) {
            gtk_overlay_remove_overlay(showing.layer.get(), scrim);
        }
        releaseLater(std::move(showing.sheet.scrim));
    }
    if (GtkWidget* blocked = showing.blocked.get(); blocked != nullptr) {
        if (gtk_overlay_get_child(showing.layer.get()) == blocked) {
            gtk_widget_set_sensitive(blocked, showing.blockedWasSensitive ? TRUE : FALSE);
        }
        showing.blocked.reset();
    }
    showing.layer.reset();
    if (showing.parentDestroyed != 0) {
        g_signal_handler_disconnect(showing.parent, std::exchange(showing.parentUnrealized, 0));
        g_signal_handler_disconnect(showing.parent, std::exchange(showing.parentDestroyed, 0));
    } // the parent pointer stays: parentGone() and hasSheet() only compare it
}

// Records the answer and takes the dialog down. A modal run is stopped from a main-queue task; a sheet's answer is
// delivered by one, which holds everything it needs (these objects may be gone by then).
void finish(Showing& showing, std::size_t button, UiBackend::PanelChoice choice)
{
    if (showing.answered) {
        return;
    }
    State& state = *showing.state;
    const auto keep = state.find(&showing); // alive until this returns
    showing.answered = true;
    showing.button = std::min(button, showing.buttonCount - 1);
    showing.choice = std::move(choice);
    takeDown(showing);
    if (!showing.isSheet) {
        if (showing.modalRunning && state.modal.back() == &showing) {
            state.queue.post([&queue = state.queue] { queue.stop(); });
        } // else its run has not started, or a modal run above it ends first and then stops this one
        return;
    }
    if (showing.alertAnswered) {
        state.queue.post(
            [answered = std::move(showing.alertAnswered), index = showing.button] { answered(index); }, kDefaultModes);
    } else if (showing.panelAnswered) {
        state.queue.post(
            [answered = std::move(showing.panelAnswered), choice = showing.choice] { answered(choice); },
            kDefaultModes);
    }
    state.forget(&showing);
}

void finishWithCancel(Showing& showing)
{
    finish(showing, showing.cancel, std::nullopt);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // GTK 4.8's dialogs, deprecated by later versions
void onAlertResponse(GtkDialog* /*dialog*/, int response, gpointer data)
{
    auto& showing = *static_cast<Showing*>(data);
    const bool aButton = response >= 0 && static_cast<std::size_t>(response) < showing.buttonCount;
    finish(showing, aButton ? static_cast<std::size_t>(response) : showing.cancel, std::nullopt);
}

void onPanelResponse(GtkDialog* dialog, int response, gpointer data)
{
    auto& showing = *static_cast<Showing*>(data);
    if (!dd::confirms(response)) {
        finish(showing, 0, std::nullopt);
        return;
    }
    finish(
        showing, 0, showing.scriptedChoice ? *showing.scriptedChoice : dd::chosenPaths(GTK_WIDGET(dialog), response));
}
#pragma GCC diagnostic pop

void onSheetButton(GtkButton* button, gpointer data)
{
    const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "cvii-button-index"));
    finish(*static_cast<Showing*>(data), index, std::nullopt);
}

void onParentDestroyed(GtkWidget* /*parent*/, gpointer data)
{
    finishWithCancel(*static_cast<Showing*>(data));
}

// Presses a scripted alert's button as a person would: the button's own click.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // GTK 4.8's dialogs, deprecated by later versions
void pressScripted(Showing& showing)
{
    const auto keep = showing.state->find(&showing); // the click ends a sheet's record
    GtkWidget* button = nullptr;
    if (showing.dialog) {
        button = gtk_dialog_get_widget_for_response(
            GTK_DIALOG(showing.dialog.get()), static_cast<int>(*showing.scriptedButton));
    } else if (*showing.scriptedButton < showing.sheet.buttons.size()) {
        button = showing.sheet.buttons[*showing.scriptedButton];
    }
    if (button != nullptr) {
        g_signal_emit_by_name(button, "clicked");
    }
    finish(showing, *showing.scriptedButton, std::nullopt); // when the click did not reach it
}

// Clicks the dialog's button for `response`, as a person would.
void clickResponse(GtkWidget* dialog, int response)
{
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response); button != nullptr) {
        g_signal_emit_by_name(button, "clicked");
    } else {
        gtk_dialog_response(GTK_DIALOG(dialog), response);
    }
}
#pragma GCC diagnostic pop

// Once the chooser shows the scripted choice (it loads folders on its own time), its confirming button is clicked;
// its answer comes through its response, perhaps after checks of its own.
gboolean confirmScriptedChoice(gpointer data)
{
    auto& showing = *static_cast<Showing*>(data);
    if (!dd::showsChoice(showing.dialog.get(), **showing.scriptedChoice)) {
        return G_SOURCE_CONTINUE;
    }
    showing.scriptPoll = 0;
    clickResponse(showing.dialog.get(), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
}

// The chooser held its answer back (it asks whether to replace a file, or found the choice wanting): the answer is
// still the choice the answers made.
gboolean giveScriptedChoice(gpointer data)
{
    auto& showing = *static_cast<Showing*>(data);
    showing.scriptFallback = 0;
    finish(showing, 0, *showing.scriptedChoice);
    return G_SOURCE_REMOVE;
}

// Chooses a scripted panel's paths as a person would: put into the chooser, then its confirming button; or its
// cancel button for a cancelling answer.
void chooseScripted(Showing& showing)
{
    const auto keep = showing.state->find(&showing); // a click ends a sheet's record
    const UiBackend::PanelChoice& choice = *showing.scriptedChoice;
    if (!choice) {
        clickResponse(showing.dialog.get(), GTK_RESPONSE_CANCEL);
        return;
    }
    dd::putChoice(showing.dialog.get(), *choice);
    if (!dd::canShow(showing.dialog.get(), *choice)) { // nothing a person could confirm: the answer is given as it is
        finish(showing, 0, choice);
        return;
    }
    showing.scriptPoll = g_timeout_add(kScriptPollMilliseconds, confirmScriptedChoice, &showing);
    showing.scriptFallback = g_timeout_add(kChooserPatienceMilliseconds, giveScriptedChoice, &showing);
}

// Runs the main queue in its modal mode until `showing` is answered.
void runModal(State& state, const std::shared_ptr<Showing>& showing)
{
    state.modal.push_back(showing.get());
    showing->modalRunning = true;
    while (!showing->answered) {
        state.queue.run(RunLoopMode::ModalPanel);
    }
    showing->modalRunning = false;
    state.modal.pop_back();
    state.forget(showing.get());
    if (!state.modal.empty() && state.modal.back()->answered) { // answered while this one ran above it
        state.queue.post([&queue = state.queue] { queue.stop(); });
    }
}

// Puts `showing`'s scrim into `layer` over the content, which stays insensitive while the sheet is up, and ends
// the sheet when `parent` is destroyed.
void putInSheetLayer(Showing& showing, GtkWindow* parent, GtkOverlay* layer)
{
    showing.isSheet = true;
    showing.parent = parent;
    if (parent != nullptr) {
        showing.parentUnrealized = g_signal_connect(parent, "unrealize", G_CALLBACK(onParentDestroyed), &showing);
        showing.parentDestroyed = g_signal_connect(parent, "destroy", G_CALLBACK(onParentDestroyed), &showing);
    }
    if (layer == nullptr) {
        return;
    }
    showing.layer = GObjectRef<GtkOverlay>::share(layer);
    if (GtkWidget* content = gtk_overlay_get_child(layer); content != nullptr) {
        showing.blocked = GObjectRef<GtkWidget>::share(content);
        showing.blockedWasSensitive = gtk_widget_get_sensitive(content) != FALSE;
        gtk_widget_set_sensitive(content, FALSE);
    }
    if (showing.sheet.scrim) {
        gtk_overlay_add_overlay(layer, showing.sheet.scrim.get());
    }
}

// Return presses an alert sheet's first button and Escape its cancel button, wherever the focus is in the window.
void addSheetKeys(Showing& showing)
{
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_MANAGED);
    const auto press = [&](guint key, std::size_t index) {
        GtkShortcutAction* action = gtk_callback_action_new(
            +[](GtkWidget*, GVariant*, gpointer button) -> gboolean {
                g_signal_emit_by_name(button, "clicked");
                return TRUE;
            },
            showing.sheet.buttons[index],
            nullptr);
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(keys), gtk_shortcut_new(gtk_keyval_trigger_new(key, GdkModifierType(0)), action));
    };
    press(GDK_KEY_Return, 0);
    press(GDK_KEY_KP_Enter, 0);
    press(GDK_KEY_Escape, showing.cancel);
    gtk_widget_add_controller(showing.sheet.scrim.get(), keys);
}

GtkWidget* accessoryWidget(const State& state, const Alert& alert)
{
    const auto& view = alert.accessoryView();
    return view != nullptr && state.accessories ? state.accessories(view) : nullptr;
}

std::shared_ptr<Showing> newAlert(State& state, const Alert& alert)
{
    auto showing = std::make_shared<Showing>();
    showing->state = &state;
    const std::vector<std::string> titles = alert.buttonTitles();
    showing->buttonCount = titles.size();
    showing->cancel = dd::cancelIndex(titles);
    if (state.answers.hasAnswer(ui_event::kAlert)) {
        showing->scriptedButton = state.answers.chooseAlertButton(titles);
    }
    state.up.push_back(showing);
    return showing;
}

std::shared_ptr<Showing> newPanel(State& state, const SavePanel& panel, GtkWindow* transientFor)
{
    auto showing = std::make_shared<Showing>();
    showing->state = &state;
    if (state.answers.hasAnswer(ui_event::kPanel)) {
        showing->scriptedChoice = state.answers.choosePanelPaths();
    }
    showing->dialog = dd::makeFileChooser(panel, transientFor);
    g_signal_connect(showing->dialog.get(), "response", G_CALLBACK(onPanelResponse), showing.get());
    if (showing->scriptedChoice) {
        showing->drawn =
            std::make_unique<dd::DrawnWatch>(showing->dialog.get(), [raw = showing.get()] { chooseScripted(*raw); });
    }
    state.up.push_back(showing);
    return showing;
}

} // namespace

DesktopDialogs::DesktopDialogs(MainQueue& mainQueue, UiAnswers& answers)
    : state_(std::make_unique<State>(mainQueue, answers))
{
}

DesktopDialogs::~DesktopDialogs()
{
    // Nothing is answered any more: the widgets go, the answers with them.
    for (const auto& showing : state_->up) {
        showing->alertAnswered = nullptr;
        showing->panelAnswered = nullptr;
        takeDown(*showing);
    }
}

void DesktopDialogs::setAccessoryWidgets(AccessoryWidgets make)
{
    state_->accessories = std::move(make);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // GTK 4.8's dialogs, deprecated by later versions
std::size_t DesktopDialogs::runAlert(const Alert& alert, GtkWindow* transientFor)
{
    const auto showing = newAlert(*state_, alert);
    showing->dialog = dd::makeAlertDialog(alert, transientFor, accessoryWidget(*state_, alert));
    g_signal_connect(showing->dialog.get(), "response", G_CALLBACK(onAlertResponse), showing.get());
    if (showing->scriptedButton) {
        showing->drawn =
            std::make_unique<dd::DrawnWatch>(showing->dialog.get(), [raw = showing.get()] { pressScripted(*raw); });
    }
    gtk_window_present(GTK_WINDOW(showing->dialog.get()));
    if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(showing->dialog.get()), 0); first != nullptr) {
        gtk_widget_grab_focus(first);
    }
    runModal(*state_, showing);
    return showing->button;
}
#pragma GCC diagnostic pop

void DesktopDialogs::beginAlertSheet(
    const Alert& alert, GtkWindow* parent, GtkOverlay* sheetLayer, UiBackend::AlertAnswer answered)
{
    const auto showing = newAlert(*state_, alert);
    showing->alertAnswered = std::move(answered);
    showing->sheet = dd::makeAlertCard(alert, accessoryWidget(*state_, alert));
    for (std::size_t i = 0; i < showing->sheet.buttons.size(); ++i) {
        g_object_set_data(G_OBJECT(showing->sheet.buttons[i]), "cvii-button-index", GSIZE_TO_POINTER(i));
        g_signal_connect(showing->sheet.buttons[i], "clicked", G_CALLBACK(onSheetButton), showing.get());
    }
    addSheetKeys(*showing);
    putInSheetLayer(*showing, parent, sheetLayer);
    if (sheetLayer == nullptr) { // nowhere to show it: dismissed at once
        finishWithCancel(*showing);
        return;
    }
    gtk_widget_grab_focus(showing->sheet.buttons.front());
    if (showing->scriptedButton) {
        showing->drawn = std::make_unique<dd::DrawnWatch>(
            showing->sheet.scrim.get(), [raw = showing.get()] { pressScripted(*raw); });
    }
}

UiBackend::PanelChoice DesktopDialogs::runPanel(const SavePanel& panel, GtkWindow* transientFor)
{
    const auto showing = newPanel(*state_, panel, transientFor);
    gtk_window_present(GTK_WINDOW(showing->dialog.get()));
    runModal(*state_, showing);
    return showing->choice;
}

void DesktopDialogs::beginPanelSheet(
    const SavePanel& panel, GtkWindow* parent, GtkOverlay* sheetLayer, UiBackend::PanelAnswer answered)
{
    const auto showing = newPanel(*state_, panel, parent);
    showing->panelAnswered = std::move(answered);
    showing->sheet = dd::makeScrim();
    putInSheetLayer(*showing, parent, sheetLayer);
    gtk_window_present(GTK_WINDOW(showing->dialog.get()));
}

void DesktopDialogs::parentGone(GtkWindow* parent)
{
    const auto sheets = state_->up; // finishing changes the list
    for (const auto& showing : sheets) {
        if (showing->isSheet && showing->parent == parent) {
            finishWithCancel(*showing);
        }
    }
}

bool DesktopDialogs::hasSheet(GtkWindow* parent) const
{
    return std::any_of(state_->up.begin(), state_->up.end(), [parent](const std::shared_ptr<Showing>& showing) {
        return showing->isSheet && showing->parent == parent;
    });
}

void DesktopDialogs::endModalRuns()
{
    const auto running = state_->modal; // innermost last; finishing changes nothing here but the answers
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        finishWithCancel(**it);
    }
}

void DesktopDialogs::sheetsEnded(GtkWindow* parent)
{
    const auto sheets = state_->up;
    for (const auto& showing : sheets) {
        if (showing->isSheet && showing->parent == parent) {
            showing->answered = true;
            takeDown(*showing);
            state_->forget(showing.get());
        }
    }
}

} // namespace cvii::platform
