// The GtkWindow of each kit window the desktop backend has shown, kept in step with the kit's window.
//
// A kit window gets its GtkWindow when it is first shown; the GtkWindow is hidden while the kit's window is off
// the screen, minimised while it is miniaturised, and destroyed with the kit's window. Its child is a vertical box
// (the menu bar goes at its start) holding an overlay, the sheet layer, whose main child is the content view's
// widget. The kit's title is the window's title (and so its X window name); Closable and Resizable become GTK's
// deletable and resizable; a borderless window is undecorated; the window's default size is the content size with
// the menu bar's height added, and the minimum size (a frame size, title bar included) less the title bar is the
// sheet layer's size request.
//
// A kit window shown as a sheet on another gets no GtkWindow of its own: its content sits in its parent's sheet
// layer, centred at the top, until the sheet ends, at its content size (kept as that changes).
//
// A person's resize of a resizable window (GTK's new default size) is posted to the main queue as the kit's own
// resizeByUser, so the kit's minimum size holds, the frame is saved and the content is laid out at the new size;
// a size the kit does not take goes back to GTK.
//
// The window manager's close (close-request) is refused here and posted to the main queue as the kit's own
// performClose of that window, so the kit's delegate decides.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <gtk/gtk.h>

#include "platform/core/Lifetime.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::platform {

class DesktopViewMirror;
class MainQueue;
class Window;

// What the backend keeps of one kit window.
struct DesktopWindow {
    const Window* kitWindow = nullptr;
    GtkWindow* window = nullptr; // null for a window shown as a sheet
    GtkBox* top = nullptr;
    GtkOverlay* sheetLayer = nullptr;
    GtkWidget* sheetFrame = nullptr; // the sheet's frame in its parent's sheet layer, while shown as a sheet
    std::unique_ptr<DesktopViewMirror> views;
    bool shown = false;
    bool minimized = false;
    // The values last given to GTK, so that an update that changes nothing touches nothing.
    std::string title;
    Size contentSize{-1, -1}; // a toplevel's default size, a sheet's size request
    Size minimumContent{-1, -1};
    int style = -1;
    int chromeHeight = -1; // what the box holds above the sheet layer (the menu bar)
};

// Main thread only. GTK must have been started.
class DesktopWindows {
public:
    // Called when a GtkWindow has been made (the menu bar and the input controllers attach here).
    using WindowMade = std::function<void(DesktopWindow&)>;

    explicit DesktopWindows(MainQueue& mainQueue);
    DesktopWindows(const DesktopWindows&) = delete;
    DesktopWindows& operator=(const DesktopWindows&) = delete;
    // Destroys every GtkWindow still kept.
    ~DesktopWindows();

    void setWindowMade(WindowMade made) { windowMade_ = std::move(made); }
    // Called just before a GtkWindow is destroyed with its kit window.
    void setWindowGoing(WindowMade going) { windowGoing_ = std::move(going); }

    // Brings the GTK side of `window` up to date with the kit's window (see above).
    void update(const Window& window);
    // `window` is being destroyed: its GtkWindow goes.
    void forget(const Window& window);
    // The windows' sizes again, after what sits above their content (the menu bar) may have changed.
    void refreshSizes();
    // The application is ending: every window leaves the screen now (the display is told at once, so that it shows
    // even while the main thread goes on to wait for something), and none is shown again.
    void takeAllOffScreen();
    // Hiding the application minimises its shown windows; showing it again restores those the kit has not
    // miniaturised itself.
    void setApplicationHidden(bool hidden);

    // What is kept for `window`; nullptr before it was first shown.
    DesktopWindow* find(const Window& window) const;
    // The kit window whose GtkWindow is `window`; nullptr for none.
    const Window* kitWindowOf(GtkWindow* window) const;
    GtkWindow* gtkWindow(const Window& window) const;
    GtkOverlay* sheetLayer(const Window& window) const;
    // Calls `visit` for every window kept, in no particular order.
    void forEach(const std::function<void(DesktopWindow&)>& visit) const;

private:
    DesktopWindow& make(const Window& window);
    void makeToplevel(DesktopWindow& entry);
    void applyProperties(DesktopWindow& entry);
    void applySize(DesktopWindow& entry);
    void sizeBack(DesktopWindow& entry);
    void showAsSheet(DesktopWindow& entry);
    void takeDownSheet(DesktopWindow& entry);
    void show(DesktopWindow& entry);
    void hide(DesktopWindow& entry);
    void postClose(const Window& window);
    void watchDefaultSize(DesktopWindow& entry);
    void sizeChangedByUser(DesktopWindow& entry, int width, int height);

    MainQueue& mainQueue_;
    WindowMade windowMade_;
    WindowMade windowGoing_;
    std::unordered_map<const Window*, std::unique_ptr<DesktopWindow>> windows_;
    bool offScreen_ = false; // takeAllOffScreen() was called
    LifetimeToken lifetime_;
};

class Application;

// The kit window at `window` while it is still in `application`'s list, made writable; nullptr when it has gone.
Window* liveWindow(Application& application, const Window* window);

} // namespace cvii::platform
