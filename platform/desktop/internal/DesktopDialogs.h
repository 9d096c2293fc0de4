// Alerts, sheets and open and save panels as GTK dialogs.
//
// An application-modal alert is a modal message dialog, transient for the key window: the message as its text, the
// informative text as its secondary text, one button per title in order, the first the default (Return). An alert
// shown as a sheet is a card in the parent window's sheet layer (the overlay over its content), over a scrim that
// takes every click meant for the content below, which is insensitive while the sheet is up; Return presses its
// first button and Escape its cancel button. Open and save panels are modal GTK file chooser dialogs; a panel shown
// as a sheet is one transient for its parent, with the scrim in the parent's sheet layer meanwhile.
//
// A dialog's GTK signal handlers only record the answer: a modal run is stopped through a main-queue task, a sheet's
// answer is delivered by one. A modal run is the main queue's run in its modal mode; a modal alert or panel answered
// while another modal run is above it returns once that one has ended.
//
// Answers: when the kit's UiAnswers holds an answer of the dialog's kind ("alert", "panel"), it is taken as the
// dialog is shown, and once the dialog has been drawn it is given as a person would give it: the alert's button is
// clicked; the panel's path is put into the chooser and, once the chooser shows it, its confirming button is
// clicked (a cancelling answer clicks its cancel button). The kit receives what the answers decided, also when the
// chooser cannot show the path or holds its answer back (asking whether to replace a file). Without a scripted
// answer the dialog waits for a person. A dialog dismissed without a button (Escape, the window manager's close)
// gives the cancel answer: for an alert the button a person's Escape means (the "Cancel" button when there is one,
// else the last button), for a panel no choice.
//
// An alert's accessory view is shown between its texts and its buttons when setAccessoryWidgets() gave a way to
// make it (the kit's views are drawn by the window backend). Not shown: an alert style's icon (GTK 4 message dialogs
// show none); allowed content types that are not MIME types (they stay in the journal).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "platform/ui/UiBackend.h"

namespace cvii::platform {

class Alert;
class MainQueue;
class SavePanel;
class UiAnswers;
class View;

// Main thread only. GTK must have been started.
class DesktopDialogs {
public:
    DesktopDialogs(MainQueue& mainQueue, UiAnswers& answers);
    DesktopDialogs(const DesktopDialogs&) = delete;
    DesktopDialogs& operator=(const DesktopDialogs&) = delete;
    ~DesktopDialogs();

    // Makes the widget that shows a kit view (an alert's accessory): a new widget, owned by GTK's floating
    // reference until the dialog takes it and destroyed with the dialog; null for none.
    using AccessoryWidgets = std::function<GtkWidget*(const std::shared_ptr<View>& view)>;
    void setAccessoryWidgets(AccessoryWidgets make);

    // Shows `alert` as a modal dialog transient for `transientFor` (may be null; GTK then logs that a dialog has no
    // parent, so pass the key window when there is one) and runs the main queue in its modal mode until it is
    // answered; returns the index of the button pressed in alert.buttonTitles().
    std::size_t runAlert(const Alert& alert, GtkWindow* transientFor);
    // Shows `alert` in `sheetLayer`, the parent window's overlay, and returns at once; `answered` is called once,
    // later, from a main-queue task (in the default mode, as a headless sheet's answer). Without a sheet layer the
    // sheet ends at once with its cancel answer.
    void beginAlertSheet(
        const Alert& alert, GtkWindow* parent, GtkOverlay* sheetLayer, UiBackend::AlertAnswer answered);
    // Shows `panel` as a modal file chooser and runs the main queue in its modal mode until it is answered.
    UiBackend::PanelChoice runPanel(const SavePanel& panel, GtkWindow* transientFor);
    // Shows `panel` as a file chooser transient for `parent`, with the content under `sheetLayer` blocked
    // meanwhile, and returns at once; `answered` as for beginAlertSheet.
    void beginPanelSheet(
        const SavePanel& panel, GtkWindow* parent, GtkOverlay* sheetLayer, UiBackend::PanelAnswer answered);
    // `parent` is going away: each sheet still up on it ends with its cancel answer (from a main-queue task) and its
    // widgets are removed. A parent destroyed while a sheet is up does this by itself.
    void parentGone(GtkWindow* parent);
    // Whether a sheet is up on `parent`.
    bool hasSheet(GtkWindow* parent) const;
    // The kit ended the sheets on `parent` itself (a program's endSheet): their widgets are removed and no answer
    // is given.
    void sheetsEnded(GtkWindow* parent);
    // The application is ending: every modal alert and panel still running is taken down with its cancel answer
    // and its run returns (the innermost first), so that the application's own run gets its turn to end.
    void endModalRuns();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
