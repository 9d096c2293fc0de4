// The UI kit's backend for a desktop: the kit's windows and views drawn with GTK 4, a person's input brought back
// to the kit through its main queue.
//
// The kit keeps every rule and all state; this backend only presents it. Each shown kit window is a GtkWindow
// (title, closable and resizable style, content size, minimum size) whose child is a vertical box: the menu bar
// at its start, then an overlay (the sheet layer, where sheets are shown) holding the content view's widget.
// Where GTK has no counterpart (a window's place on the screen, miniaturisable, the Dock icon and badge, the
// activation policy, hiding the application) the kit's value stays the kit's and nothing is drawn.
//
// Bringing GTK up to date: after every loop turn in which kit code ran, one sync pass brings the widgets of each
// shown window up to date with the kit's view tree (created, updated, reordered, destroyed), the constraint
// layout solves the kit's layout constraints, and the solved frames are written back into the kit's views. The
// pass is an idle source of GLib's default context at a priority below the main queue's work and above GTK's own
// layout and drawing: the GLib main queue tells the backend after each piece of its work (its work observer), the
// backend makes the source ready, and the pass runs once the queue has nothing runnable, before GTK lays out and
// draws the frame. Calls from the kit (a window shown, retitled, closed) make it ready too. A pass over a tree
// that did not change touches no widget.
//
// Input: GTK's handlers never call kit code; they post to the main queue (a window closed by the window manager
// becomes the kit's own performClose of that window; DesktopInput.h has the rest).
//
// Alerts, sheets and panels are DesktopDialogs' (an application-modal one transient for the key window, a sheet in
// its parent's sheet layer; an alert's accessory view drawn as a still picture of the kit's views); a sheet the kit
// ends itself leaves its window at the next sync pass. Every window gets DesktopMenuBar's bar at the start of its
// box, and each sync pass brings the bars up to date with the application's main menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/ui/UiBackend.h"

namespace cvii::platform {

class GLibMainQueue;
class UiAnswers;
class DesktopWindows;

// Main thread only. Made by start(); there is at most one per process (GTK's display is the process's).
class DesktopUiBackend final : public UiBackend {
public:
    // Starts GTK (startToolkit(): its errors as it gives them) and makes the backend. `mainQueue` (GLib's, whose
    // context GTK runs on) and `answers` must outlive the backend.
    static Result<std::unique_ptr<DesktopUiBackend>> start(GLibMainQueue& mainQueue, UiAnswers& answers);
    ~DesktopUiBackend() override;

    // Runs the sync pass now (the idle source runs it by itself; tests call it to be sure it has run).
    void syncNow();
    void setApplication(Application* application) override;
    // The GTK side of the windows, for tests and the other pieces of the backend.
    DesktopWindows& windows() const;

    std::vector<Screen> screens() const override;
    // The desktop's setting: animations turned off (GTK's gtk-enable-animations) mean reduced motion.
    bool reduceMotion() const override;
    std::size_t runAlert(const Alert& alert) override;
    void beginAlertSheet(const Alert& alert, const Window& parent, AlertAnswer answered) override;
    PanelChoice runPanel(const SavePanel& panel) override;
    void beginPanelSheet(const SavePanel& panel, const Window& parent, PanelAnswer answered) override;
    void windowChanged(const Window& window) override;
    void windowDestroyed(const Window& window) override;
    void applicationChanged(const Application& application) override;
    void pointerChanged(const Pointer& pointer) override;
    // Clicks the real menu bar's item (DesktopMenuBar::click).
    bool clickMenuItem(const std::vector<std::string>& titles) override;
    // After the first paint, from this call on, that puts a frame of the view's source on its window (DesktopVideo.h).
    Subscription whenVideoFrameDrawn(const VideoView& view, std::function<void()> drawn) override;

private:
    struct State;
    explicit DesktopUiBackend(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
