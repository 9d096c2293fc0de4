// The widgets of open and save panels: GTK file chooser dialogs.
#include <string>

#include "platform/desktop/internal/DesktopDialogParts.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiOpenPanel.h"
#include "platform/ui/UiSavePanel.h"

namespace cvii::platform::desktop_dialogs {

namespace fs = std::filesystem;

namespace {

// Every function below but literalLabel drives GTK 4.8's file chooser dialog.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // GTK 4.8's dialogs, deprecated by later versions
GtkFileChooserAction actionFor(const SavePanel& panel)
{
    if (panel.kind() == SavePanel::Kind::Save) {
        return GTK_FILE_CHOOSER_ACTION_SAVE;
    }
    const auto* open = dynamic_cast<const OpenPanel*>(&panel);
    // GTK chooses files or folders, not both: a panel that allows both chooses files.
    if (open != nullptr && open->canChooseDirectories() && !open->canChooseFiles()) {
        return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// A button label shown as it is written (a dialog button's label takes "_" as a mnemonic mark).
std::string literalLabel(const std::string& text)
{
    std::string label;
    for (const char c : text) {
        label += c;
        if (c == '_') {
            label += '_';
        }
    }
    return label;
}

void setFolder(GtkFileChooser* chooser, const fs::path& folder)
{
    const auto file = GObjectRef<GFile>::adopt(g_file_new_for_path(folder.c_str()));
    gtk_file_chooser_set_current_folder(chooser, file.get(), nullptr); // a folder that cannot be shown is left out
}

// The allowed types that are MIME types become one filter; other type names are kept for the journal only.
void addTypeFilter(GtkFileChooser* chooser, const std::vector<std::string>& types)
{
    GObjectRef<GtkFileFilter> filter;
    for (const std::string& type : types) {
        if (type.find('/') == std::string::npos) {
            continue;
        }
        if (!filter) {
            filter = GObjectRef<GtkFileFilter>::adopt(gtk_file_filter_new());
        }
        gtk_file_filter_add_mime_type(filter.get(), type.c_str());
    }
    if (filter) {
        gtk_file_chooser_add_filter(chooser, filter.get());
    }
}

void addMessage(GtkDialog* dialog, const std::string& message)
{
    if (message.empty()) {
        return;
    }
    GtkWidget* label = gtk_label_new(message.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_top(label, 6);
    gtk_widget_set_margin_bottom(label, 6);
    gtk_box_prepend(GTK_BOX(gtk_dialog_get_content_area(dialog)), label);
}

} // namespace

GObjectRef<GtkWidget> makeFileChooser(const SavePanel& panel, GtkWindow* transientFor)
{
    const GtkFileChooserAction action = actionFor(panel);
    const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    const std::string prompt = panel.prompt().empty() ? (saving ? "_Save" : "_Open") : literalLabel(panel.prompt());
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        panel.title().empty() ? nullptr : panel.title().c_str(),
        transientFor,
        action,
        "_Cancel",
        GTK_RESPONSE_CANCEL,
        prompt.c_str(),
        GTK_RESPONSE_ACCEPT,
        nullptr);
    GObjectRef<GtkWidget> owned = GObjectRef<GtkWidget>::adopt(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_hide_on_close(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    const auto* open = dynamic_cast<const OpenPanel*>(&panel);
    gtk_file_chooser_set_select_multiple(chooser, open != nullptr && open->allowsMultipleSelection() ? TRUE : FALSE);
    if (action != GTK_FILE_CHOOSER_ACTION_OPEN) {
        gtk_file_chooser_set_create_folders(chooser, panel.canCreateDirectories() ? TRUE : FALSE);
    }
    if (panel.directory()) {
        setFolder(chooser, *panel.directory());
    }
    if (saving && !panel.nameFieldStringValue().empty()) {
        gtk_file_chooser_set_current_name(chooser, panel.nameFieldStringValue().c_str());
    }
    addTypeFilter(chooser, panel.allowedContentTypes());
    addMessage(GTK_DIALOG(dialog), panel.message());
    return owned;
}

void putChoice(GtkWidget* chooserWidget, const std::vector<fs::path>& paths)
{
    if (paths.empty()) {
        return;
    }
    auto* chooser = GTK_FILE_CHOOSER(chooserWidget);
    const fs::path& first = paths.front();
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        if (first.has_parent_path()) {
            setFolder(chooser, first.parent_path());
        }
        gtk_file_chooser_set_current_name(chooser, first.filename().c_str());
        return;
    }
    // GTK selects one file from outside; a person choosing several would extend the selection by hand.
    const auto file = GObjectRef<GFile>::adopt(g_file_new_for_path(first.c_str()));
    gtk_file_chooser_set_file(chooser, file.get(), nullptr);
}

bool canShow(GtkWidget* chooser, const std::vector<fs::path>& paths)
{
    if (paths.empty() || paths.front().is_relative()) {
        return false;
    }
    std::error_code error;
    if (gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        return fs::is_directory(paths.front().parent_path(), error) && !paths.front().filename().empty();
    }
    return fs::exists(paths.front(), error);
}

bool showsChoice(GtkWidget* chooser, const std::vector<fs::path>& paths)
{
    const auto file = GObjectRef<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)));
    if (!file) {
        return false;
    }
    char* path = g_file_get_path(file.get());
    const bool shows = path != nullptr && !paths.empty() && fs::path(path) == paths.front();
    g_free(path);
    return shows;
}

UiBackend::PanelChoice chosenPaths(GtkWidget* chooser)
{
    const auto files = GObjectRef<GListModel>::adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser)));
    std::vector<fs::path> paths;
    const guint count = files ? g_list_model_get_n_items(files.get()) : 0;
    for (guint i = 0; i < count; ++i) {
        const auto file = GObjectRef<GFile>::adopt(static_cast<GFile*>(g_list_model_get_item(files.get(), i)));
        if (char* path = g_file_get_path(file.get()); path != nullptr) { // remote locations have no local path
            paths.emplace_back(path);
            g_free(path);
        }
    }
    if (paths.empty()) {
        return std::nullopt;
    }
    return paths;
}

#pragma GCC diagnostic pop

} // namespace cvii::platform::desktop_dialogs
