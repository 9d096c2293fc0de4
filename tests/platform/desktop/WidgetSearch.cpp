#include "tests/platform/desktop/WidgetSearch.h"

namespace cvii::platform::test_desktop {

GtkWidget* findLabel(GtkWidget* root, const std::string& text)
{
    if (!gtk_widget_get_mapped(root)) {
        return nullptr;
    }
    if (GTK_IS_LABEL(root) && text == gtk_label_get_text(GTK_LABEL(root))) {
        return root;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = findLabel(child, text)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace cvii::platform::test_desktop
