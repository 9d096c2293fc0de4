// Finding what a person sees in a GTK widget tree.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace cvii::platform::test_desktop {

// The first widget under `root` (itself included) for which `match` holds, depth first; nullptr for none.
GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);

// The first mapped label under `root` (depth first, `root` included) whose text is `text`; nullptr for none.
GtkWidget* findLabel(GtkWidget* root, const std::string& text);
// The first label under `root` whose text is `text`, shown or not (a menu's label before its menu opens).
GtkWidget* labelUnder(GtkWidget* root, const std::string& text);

} // namespace cvii::platform::test_desktop
