// Inside DesktopDialogs: the widgets of alerts, sheet cards and file choosers, and the wait until one is drawn.
// Not for use outside platform/desktop.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiBackend.h"

namespace cvii::platform {

class Alert;
class SavePanel;

namespace desktop_dialogs {

// The button a dismissal without a button means (Escape, the window manager's close): the first titled
// "Cancel", else the last.
std::size_t cancelIndex(const std::vector<std::string>& titles);

// A modal message dialog for `alert`, transient for `transientFor` (may be null), not yet shown: the message as its
// text, the informative text as its secondary text, one button per title in order whose response is its index,
// the first the default (Return). Closing it only hides it. `accessory` (may be null) goes between the texts and
// the buttons.
GObjectRef<GtkWidget> makeAlertDialog(const Alert& alert, GtkWindow* transientFor, GtkWidget* accessory);

// The sheet layer's part of a sheet: a scrim over the whole content (it takes every click meant for the content
// below) holding, for an alert, a card at the top centre with the message, the informative text and the
// buttons. `buttons` gets the card's buttons in order (empty for a bare scrim).
struct SheetWidgets {
    GObjectRef<GtkWidget> scrim;
    std::vector<GtkWidget*> buttons; // inside the scrim
};
SheetWidgets makeAlertCard(const Alert& alert, GtkWidget* accessory);
SheetWidgets makeScrim();

// A file chooser dialog for `panel`, transient for `transientFor` (may be null), modal, not yet shown: its
// title, message, prompt, folder, name and choice of files, folders or several. Its confirming button answers
// GTK_RESPONSE_ACCEPT, its cancel button GTK_RESPONSE_CANCEL. Closing it only hides it.
GObjectRef<GtkWidget> makeFileChooser(const SavePanel& panel, GtkWindow* transientFor);
// Puts `paths` into `chooser` as a person choosing them would (the folder and name of a save panel, the first
// file of an open panel); best effort, a path the chooser cannot show is left out.
void putChoice(GtkWidget* chooser, const std::vector<std::filesystem::path>& paths);
// Whether `chooser` can show the choice `paths` (an open panel's first path exists, a save panel's folder does).
bool canShow(GtkWidget* chooser, const std::vector<std::filesystem::path>& paths);
// Whether `chooser` shows the choice `paths` now (its first path is the chooser's file).
bool showsChoice(GtkWidget* chooser, const std::vector<std::filesystem::path>& paths);
// An open panel that allows application bundles (folders named "*.app") shows folders and bundles only, and takes a
// bundle whole: opened by a double click, by its confirming button or by its typed path, the bundle is chosen and the
// chooser answers kChosenBundleResponse instead of going into it.
inline constexpr int kChosenBundleResponse = 1;
// Whether `response` of a file chooser confirms a choice (its confirming button, or a bundle chosen).
bool confirms(int response);
// The local paths chosen in `chooser` that answered `response`; nullopt when there are none or it did not confirm.
UiBackend::PanelChoice chosenPaths(GtkWidget* chooser, int response);

// Waits until a widget has been drawn: mapped, then one paint of its surface's frame clock. Cancels itself when
// destroyed first. Main thread only.
class DrawnWatch {
public:
    DrawnWatch(GtkWidget* widget, std::function<void()> drawn);
    DrawnWatch(const DrawnWatch&) = delete;
    DrawnWatch& operator=(const DrawnWatch&) = delete;
    ~DrawnWatch();

private:
    static void onMap(GtkWidget* widget, gpointer self);
    static void onAfterPaint(GdkFrameClock* clock, gpointer self);
    static gboolean onIdle(gpointer self);
    void watchPaint();
    void disconnect();

    GObjectRef<GtkWidget> widget_;
    std::function<void()> drawn_;
    gulong mapHandler_ = 0;
    GObjectRef<GdkFrameClock> clock_;
    gulong paintHandler_ = 0;
    guint idle_ = 0;
};

} // namespace desktop_dialogs
} // namespace cvii::platform
