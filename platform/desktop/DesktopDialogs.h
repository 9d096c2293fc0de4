// Alerts, sheets and open and save panels as GTK dialogs.
//
// An application-modal alert is a modal message dialog, transient for the key window; an alert or panel shown as a
// sheet sits in the parent window's sheet layer (an overlay over its content), which blocks input to the content
// below it while it is up. Open and save panels are GTK file chooser dialogs.
//
// A dialog's GTK signal handlers only record the answer: a modal run is stopped through a main-queue task, a sheet's
// answer is delivered by one.
//
// Answers: when the kit's UiAnswers holds an answer of the dialog's kind ("alert", "panel"), the dialog is shown
// and, once it has been drawn, answered as a person would (its button pressed, its file chosen); otherwise it waits
// for a person. A dialog dismissed without a button (Escape, the window manager's close) gives the cancel answer:
// for an alert the button a person's Escape means (the "Cancel" button when there is one, else the last button),
// for a panel no choice.
#pragma once

#include <cstddef>
#include <memory>

#include <gtk/gtk.h>

#include "platform/ui/UiBackend.h"

namespace cvii::platform {

class Alert;
class MainQueue;
class SavePanel;
class UiAnswers;

// Main thread only. GTK must have been started.
class DesktopDialogs {
public:
    DesktopDialogs(MainQueue& mainQueue, UiAnswers& answers);
    DesktopDialogs(const DesktopDialogs&) = delete;
    DesktopDialogs& operator=(const DesktopDialogs&) = delete;
    ~DesktopDialogs();

    // Shows `alert` as a modal dialog transient for `transientFor` (may be null) and runs the main queue in its
    // modal mode until it is answered; returns the index of the button pressed in alert.buttonTitles().
    std::size_t runAlert(const Alert& alert, GtkWindow* transientFor);
    // Shows `alert` in `sheetLayer`, the parent window's overlay, and returns at once; `answered` is called once,
    // later, from a main-queue task.
    void beginAlertSheet(
        const Alert& alert, GtkWindow* parent, GtkOverlay* sheetLayer, UiBackend::AlertAnswer answered);
    // Shows `panel` as a modal file chooser and runs the main queue in its modal mode until it is answered.
    UiBackend::PanelChoice runPanel(const SavePanel& panel, GtkWindow* transientFor);
    // Shows `panel` for `parent` and returns at once; `answered` as for beginAlertSheet.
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

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
