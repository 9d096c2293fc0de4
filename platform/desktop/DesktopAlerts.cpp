// The widgets of an alert: a modal message dialog, or a card in a window's sheet layer.
#include <algorithm>

#include "platform/desktop/internal/DesktopDialogParts.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiAlert.h"

namespace cvii::platform::desktop_dialogs {

namespace {

constexpr const char* kSheetStyle = R"(
.cvii-sheet-scrim { background-color: alpha(black, 0.12); }
.cvii-sheet { padding: 18px; border: 1px solid alpha(black, 0.25); border-top-width: 0;
              border-radius: 0 0 8px 8px; box-shadow: 0 3px 9px alpha(black, 0.3); }
)";

// The sheet's look, once per display.
void addSheetStyle()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || g_object_get_data(G_OBJECT(display), "cvii-sheet-style") != nullptr) {
        return;
    }
    auto provider = GObjectRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), kSheetStyle, -1);
    gtk_style_context_add_provider_for_display(
        display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Kept with the display, which marks it done.
    g_object_set_data_full(
        G_OBJECT(display),
        "cvii-sheet-style",
        new GObjectRef<GtkCssProvider>(std::move(provider)),
        deleteOwned<GObjectRef<GtkCssProvider>>);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // GTK 4.8's dialogs, deprecated by later versions
GtkMessageType messageType(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Informational:
        return GTK_MESSAGE_INFO;
    case AlertStyle::Critical:
        return GTK_MESSAGE_ERROR;
    case AlertStyle::Warning:
        break;
    }
    return GTK_MESSAGE_WARNING;
}
#pragma GCC diagnostic pop

GtkWidget* wrappingLabel(const std::string& text, bool bold)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (bold) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        pango_attr_list_unref(attributes);
    }
    return label;
}

} // namespace

std::size_t cancelIndex(const std::vector<std::string>& titles)
{
    const auto it = std::find(titles.begin(), titles.end(), "Cancel");
    if (it != titles.end()) {
        return static_cast<std::size_t>(it - titles.begin());
    }
    return titles.empty() ? 0 : titles.size() - 1;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // GTK 4.8's dialogs, deprecated by later versions
GObjectRef<GtkWidget> makeAlertDialog(const Alert& alert, GtkWindow* transientFor, GtkWidget* accessory)
{
    GtkWidget* dialog = gtk_message_dialog_new(
        transientFor,
        GTK_DIALOG_MODAL,
        messageType(alert.style()),
        GTK_BUTTONS_NONE,
        "%s",
        alert.messageText().c_str());
    GObjectRef<GtkWidget> owned = GObjectRef<GtkWidget>::adopt(dialog);
    if (!alert.informativeText().empty()) {
        g_object_set(dialog, "secondary-text", alert.informativeText().c_str(), nullptr);
    }
    gtk_window_set_hide_on_close(GTK_WINDOW(dialog), TRUE);
    if (accessory != nullptr) {
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), accessory);
    }
    const std::vector<std::string> titles = alert.buttonTitles();
    for (std::size_t i = 0; i < titles.size(); ++i) {
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), titles[i].c_str(), static_cast<int>(i));
        gtk_button_set_use_underline(GTK_BUTTON(button), FALSE); // titles are shown as they are
        if (i == 0) {
            gtk_widget_add_css_class(button, "suggested-action");
        }
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    return owned;
}
#pragma GCC diagnostic pop

SheetWidgets makeScrim()
{
    addSheetStyle();
    SheetWidgets made;
    made.scrim = GObjectRef<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_hexpand(made.scrim.get(), TRUE);
    gtk_widget_set_vexpand(made.scrim.get(), TRUE);
    gtk_widget_set_halign(made.scrim.get(), GTK_ALIGN_FILL);
    gtk_widget_set_valign(made.scrim.get(), GTK_ALIGN_FILL);
    gtk_widget_add_css_class(made.scrim.get(), "cvii-sheet-scrim");
    // Picked over the content (it is the overlay's top child and fills it), the scrim takes every click and
    // motion meant for the content: the content is no ancestor of it, so none reaches the content.
    return made;
}

SheetWidgets makeAlertCard(const Alert& alert, GtkWidget* accessory)
{
    SheetWidgets made = makeScrim();
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_add_css_class(card, "background");
    gtk_widget_add_css_class(card, "cvii-sheet");
    gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(card, GTK_ALIGN_START);
    gtk_widget_set_size_request(card, 360, -1);
    gtk_box_append(GTK_BOX(card), wrappingLabel(alert.messageText(), true));
    if (!alert.informativeText().empty()) {
        gtk_box_append(GTK_BOX(card), wrappingLabel(alert.informativeText(), false));
    }
    if (accessory != nullptr) {
        gtk_box_append(GTK_BOX(card), accessory);
    }
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    gtk_widget_set_margin_top(row, 6);
    const std::vector<std::string> titles = alert.buttonTitles();
    for (std::size_t i = 0; i < titles.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(titles[i].c_str());
        if (i == 0) {
            gtk_widget_add_css_class(button, "suggested-action");
        }
        gtk_box_append(GTK_BOX(row), button);
        made.buttons.push_back(button);
    }
    gtk_box_append(GTK_BOX(card), row);
    gtk_box_append(GTK_BOX(made.scrim.get()), card);
    return made;
}

} // namespace cvii::platform::desktop_dialogs
