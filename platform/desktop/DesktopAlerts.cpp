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

// The informative text in a scrolling box: as tall as its lines up to `tallest` pixels, and however short the
// alert's room makes it (a long text scrolls and the buttons stay on screen).
GtkWidget* scrollingText(GtkWidget* label, int tallest)
{
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR); // a long path breaks too
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_valign(label, GTK_ALIGN_START);
    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_widget_add_css_class(scrolled, "cvii-alert-text");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), tallest);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), label);
    gtk_widget_set_vexpand(scrolled, TRUE);
    return scrolled;
}

// The height an alert's informative text may take before it scrolls: half the screen's (of the display's first
// monitor; 1,080 pixels where none is known), so that a dialog with its message and buttons fits on it.
int tallestText()
{
    int screenHeight = 1080;
    GdkDisplay* display = gdk_display_get_default();
    GListModel* monitors = display == nullptr ? nullptr : gdk_display_get_monitors(display);
    if (monitors != nullptr && g_list_model_get_n_items(monitors) > 0) {
        auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        g_object_unref(monitor);
        if (area.height > 0) {
            screenHeight = area.height;
        }
    }
    return std::max(screenHeight / 2, 80);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // GTK 4.8's dialogs, deprecated by later versions
// The dialog's own informative label moved into a scrolling box in its place (the dialog keeps its secondary text).
void scrollInformativeText(GtkMessageDialog* dialog)
{
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
    GtkWidget* message = gtk_widget_get_first_child(area);
    GtkWidget* informative = message == nullptr ? nullptr : gtk_widget_get_next_sibling(message);
    if (informative == nullptr || !GTK_IS_LABEL(informative)) {
        return;
    }
    g_object_ref(informative);
    gtk_box_remove(GTK_BOX(area), informative);
    gtk_widget_set_visible(informative, TRUE);
    gtk_box_insert_child_after(GTK_BOX(area), scrollingText(informative, tallestText()), message);
    g_object_unref(informative);
}
#pragma GCC diagnostic pop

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
        scrollInformativeText(GTK_MESSAGE_DIALOG(dialog));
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
        // The card is never taller than the window: its text scrolls in what the window leaves it.
        gtk_box_append(GTK_BOX(card), scrollingText(wrappingLabel(alert.informativeText(), false), tallestText()));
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
