// The page's keyboard focus and editing commands, for the Edit menu's items along the kit's responder chain.
#include <webkit/webkit.h>

#include "platform/desktop/internal/DesktopWebEngine.h"
#include "platform/desktop/internal/DesktopWebEngineState.h"

namespace cvii::platform {

namespace {

using State = DesktopWebEngine::State;

void onFocusEnter(GtkEventControllerFocus* /*controller*/, gpointer data)
{
    static_cast<State*>(data)->focusChanged(true);
}

void onFocusLeave(GtkEventControllerFocus* /*controller*/, gpointer data)
{
    static_cast<State*>(data)->focusChanged(false);
}

void onEditorChanged(WebKitEditorState* /*editor*/, gpointer data)
{
    static_cast<State*>(data)->editorChanged();
}

const char* webKitCommand(EditingCommand command)
{
    switch (command) {
    case EditingCommand::Undo:
        return WEBKIT_EDITING_COMMAND_UNDO;
    case EditingCommand::Redo:
        return WEBKIT_EDITING_COMMAND_REDO;
    case EditingCommand::Cut:
        return WEBKIT_EDITING_COMMAND_CUT;
    case EditingCommand::Copy:
        return WEBKIT_EDITING_COMMAND_COPY;
    case EditingCommand::Paste:
        return WEBKIT_EDITING_COMMAND_PASTE;
    case EditingCommand::SelectAll:
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    }
    return WEBKIT_EDITING_COMMAND_SELECT_ALL;
}

// Whether the window's keyboard focus is in a menu now (a menu bar's or a pop-up's, which take the focus while
// they are open): the page keeps its place as the first responder, as it does while a menu is used.
bool focusIsInMenu(GtkWidget* page)
{
    GtkRoot* root = gtk_widget_get_root(page);
    GtkWidget* focus = root == nullptr ? nullptr : gtk_root_get_focus(root);
    return focus != nullptr &&
        (gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER) != nullptr ||
         gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER_MENU_BAR) != nullptr);
}

} // namespace

void State::connectEditing()
{
    focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(onFocusEnter), this);
    g_signal_connect(focus, "leave", G_CALLBACK(onFocusLeave), this);
    gtk_widget_add_controller(GTK_WIDGET(view), focus);
    g_signal_connect(webkit_web_view_get_editor_state(view), "changed", G_CALLBACK(onEditorChanged), this);
}

void State::disconnectEditing()
{
    g_signal_handlers_disconnect_by_data(focus, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_editor_state(view), this);
}

// GTK's handlers only note the change and post what the view hears. A leave is decided when the posted task runs,
// once GTK knows where the focus went.
void State::focusChanged(bool focusedNow)
{
    if (focusedNow) {
        focused = true;
        post([available = editingAvailability()](State& state) {
            state.client.engineFocusChanged(true);
            state.client.engineEditingChanged(available);
        });
        return;
    }
    post([](State& state) {
        GtkWidget* page = GTK_WIDGET(state.view);
        if (!state.focused || gtk_event_controller_focus_contains_focus(GTK_EVENT_CONTROLLER_FOCUS(state.focus)) ||
            focusIsInMenu(page)) {
            return;
        }
        state.focused = false;
        state.client.engineFocusChanged(false);
        state.client.engineEditingChanged(EditingAvailability{});
    });
}

void State::editorChanged()
{
    post([available = editingAvailability()](State& state) { state.client.engineEditingChanged(available); });
}

EditingAvailability State::editingAvailability() const
{
    EditingAvailability available;
    WebKitEditorState* editor = webkit_web_view_get_editor_state(view);
    if (!focused || editor == nullptr) {
        return available;
    }
    available.undo = webkit_editor_state_is_undo_available(editor) != FALSE;
    available.redo = webkit_editor_state_is_redo_available(editor) != FALSE;
    available.cut = webkit_editor_state_is_cut_available(editor) != FALSE;
    available.copy = webkit_editor_state_is_copy_available(editor) != FALSE;
    available.paste = webkit_editor_state_is_paste_available(editor) != FALSE;
    available.selectAll = true; // a page always has something to select, its field's text or its own
    return available;
}

void DesktopWebEngine::performEditing(EditingCommand command)
{
    webkit_web_view_execute_editing_command(state_->view, webKitCommand(command));
}

} // namespace cvii::platform
