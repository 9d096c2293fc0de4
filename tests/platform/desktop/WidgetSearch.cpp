/*
 * A recursive depth-first walk over GTK's child and sibling links, with two label lookups that
 * differ only in whether the label must be mapped.
 */
#include "tests/platform/desktop/WidgetSearch.h"

namespace cvii::platform::test_desktop {

GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match)
{
    // Testing the root before its children makes an outer match win over one nested in it.
    if (match(root)) {
        return root;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = findWidget(child, match)) {
            return found;
        }
    }
    return nullptr;
}

GtkWidget* findLabel(GtkWidget* root, const std::string& text)
{
    return findWidget(root, [&text](GtkWidget* widget) {
        // The type check comes first because the text may be read only from a label.
        return GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) && text == gtk_label_get_text(GTK_LABEL(widget));
    });
}

GtkWidget* labelUnder(GtkWidget* root, const std::string& text)
{
    return findWidget(root, [&text](GtkWidget* widget) {
        return GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget));
    });
}

} // namespace cvii::platform::test_desktop
