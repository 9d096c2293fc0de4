// The widgets of open and save panels: GTK file chooser dialogs.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/desktop/internal/DesktopDialogParts.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiOpenPanel.h"
#include "platform/ui/UiSavePanel.h"

namespace cvii::platform::desktop_dialogs {

namespace fs = std::filesystem;

namespace {

// The content type of application bundles: folders named "*.app" on this desktop, chosen whole as one item.
constexpr std::string_view kApplicationBundleType = "com.apple.application-bundle";
constexpr const char* kChosenBundleKey = "cvii-chosen-bundle";
constexpr const char* kBundleWatchKey = "cvii-bundle-watch";

bool isBundle(const fs::path& path)
{
    std::error_code error;
    return path.extension() == ".app" && fs::is_directory(path, error);
}

bool choosesBundles(const SavePanel& panel)
{
    const auto& types = panel.allowedContentTypes();
    return panel.kind() == SavePanel::Kind::Open &&
        std::find(types.begin(), types.end(), kApplicationBundleType) != types.end();
}

std::string localPath(GFile* file)
{
    char* path = file != nullptr ? g_file_get_path(file) : nullptr;
    std::string text = path != nullptr ? path : "";
    g_free(path);
    return text;
}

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

// A bundle is opened the way a folder is: by a double click, by Open while it is selected, or by its path typed in.
// The chooser would go into it; the moment it has, the bundle is the chooser's answer instead (a person never sees
// inside it). Told after the frame that shows the new folder, answered from an idle callback, outside the paint.
void onChooserPainted(GdkFrameClock* /*clock*/, gpointer data)
{
    GtkWidget* dialog = GTK_WIDGET(data);
    if (g_object_get_data(G_OBJECT(dialog), kChosenBundleKey) != nullptr || !gtk_widget_get_mapped(dialog)) {
        return;
    }
    const auto folder = GObjectRef<GFile>::adopt(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
    const std::string path = localPath(folder.get());
    if (path.empty() || !isBundle(path)) {
        return;
    }
    g_object_set_data_full(G_OBJECT(dialog), kChosenBundleKey, g_strdup(path.c_str()), g_free);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer widget) -> gboolean {
            if (gtk_widget_get_mapped(GTK_WIDGET(widget))) {
                gtk_dialog_response(GTK_DIALOG(widget), kChosenBundleResponse);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(dialog),
        g_object_unref);
}

void onChooserMapped(GtkWidget* dialog, gpointer /*unused*/)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(dialog);
    if (clock != nullptr && g_object_get_data(G_OBJECT(dialog), kBundleWatchKey) != clock) {
        g_object_set_data(G_OBJECT(dialog), kBundleWatchKey, clock);
        g_signal_connect_object(clock, "after-paint", G_CALLBACK(onChooserPainted), dialog, GConnectFlags(0));
    }
}

// Shows folders (to go through) and bundles only, and takes a bundle as the choice.
void chooseBundles(GtkFileChooser* chooser)
{
    const auto filter = GObjectRef<GtkFileFilter>::adopt(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), "Applications");
    gtk_file_filter_add_suffix(filter.get(), "app");
    gtk_file_chooser_add_filter(chooser, filter.get());
    g_signal_connect(chooser, "map", G_CALLBACK(onChooserMapped), nullptr);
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
        // A bundle is no folder to start in: its own folder is.
        const bool bundles = choosesBundles(panel);
        setFolder(
            chooser, bundles && isBundle(*panel.directory()) ? panel.directory()->parent_path() : *panel.directory());
    }
    if (saving && !panel.nameFieldStringValue().empty()) {
        gtk_file_chooser_set_current_name(chooser, panel.nameFieldStringValue().c_str());
    }
    addTypeFilter(chooser, panel.allowedContentTypes());
    if (choosesBundles(panel)) {
        chooseBundles(chooser);
    }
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
    const std::string path = localPath(file.get());
    return !path.empty() && !paths.empty() && fs::path(path) == paths.front();
}

bool confirms(int response)
{
    return response == GTK_RESPONSE_ACCEPT || response == kChosenBundleResponse;
}

UiBackend::PanelChoice chosenPaths(GtkWidget* chooser, int response)
{
    if (response == kChosenBundleResponse) {
        const auto* bundle = static_cast<const char*>(g_object_get_data(G_OBJECT(chooser), kChosenBundleKey));
        return bundle != nullptr ? UiBackend::PanelChoice(std::vector<fs::path>{bundle}) : std::nullopt;
    }
    if (response != GTK_RESPONSE_ACCEPT) {
        return std::nullopt;
    }
    const auto files = GObjectRef<GListModel>::adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser)));
    std::vector<fs::path> paths;
    const guint count = files ? g_list_model_get_n_items(files.get()) : 0;
    for (guint i = 0; i < count; ++i) {
        const auto file = GObjectRef<GFile>::adopt(static_cast<GFile*>(g_list_model_get_item(files.get(), i)));
        if (const std::string path = localPath(file.get()); !path.empty()) { // remote locations have no local path
            paths.emplace_back(path);
        }
    }
    if (paths.empty()) {
        return std::nullopt;
    }
    return paths;
}

#pragma GCC diagnostic pop

} // namespace cvii::platform::desktop_dialogs
