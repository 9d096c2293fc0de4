#include "platform/desktop/internal/DesktopWindows.h"

#include <algorithm>
#include <cmath>

#include "platform/core/MainQueue.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/desktop/internal/DesktopViewMirror.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"

// Last: its X11 macros would clash with the kit's names.
#include <gdk/x11/gdkx.h>

namespace cvii::platform {

namespace {

int windowPoints(double points)
{
    if (!std::isfinite(points) || points < 0) {
        return 0;
    }
    return static_cast<int>(std::min(std::lround(points), 32767L));
}

// The style bits GTK has a counterpart for: titled (decorated), closable (deletable), resizable.
int gtkStyle(const Window& window)
{
    const WindowStyleMask style = window.styleMask();
    return (style.includes(WindowStyle::Titled) ? 1 : 0) | (style.includes(WindowStyle::Closable) ? 2 : 0) |
        (style.includes(WindowStyle::Resizable) ? 4 : 0);
}

// The smallest content a person may resize the window to: the minimum frame less the title bar.
Size minimumContent(const Window& window)
{
    const Size frame = window.minSize();
    const Rect content = window.contentRectForFrame(Rect(Point{}, frame));
    return Size{std::max(content.width(), 0.0), std::max(content.height(), 0.0)};
}

// The window's one child, measured as the window measures it.
void measureContent(
    GtkWidget* widget,
    GtkOrientation orientation,
    int forSize,
    int* minimum,
    int* natural,
    int* minimumBaseline,
    int* naturalBaseline)
{
    GtkWidget* child = gtk_widget_get_first_child(widget);
    if (child == nullptr || !gtk_widget_should_layout(child)) {
        *minimum = 0;
        *natural = 0;
        *minimumBaseline = -1;
        *naturalBaseline = -1;
        return;
    }
    gtk_widget_measure(child, orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
}

// The content is never laid out smaller than its minimum, even when the X window was made smaller behind the
// window's back (a window manager that ignores the minimum, or a resize request of another program): it is cut off
// at the window's edge until the kit's own size, which keeps the minimum, reaches the window. Laid out smaller, the
// views' required constraints could not all hold, and a constraint layout that fails once draws nothing again.
void allocateAtLeastMinimum(GtkWidget* widget, int width, int height, int baseline)
{
    GtkWidget* child = gtk_widget_get_first_child(widget);
    if (child == nullptr || !gtk_widget_should_layout(child)) {
        return;
    }
    int minimumWidth = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minimumWidth, nullptr, nullptr, nullptr);
    width = std::max(width, minimumWidth);
    int minimumHeight = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &minimumHeight, nullptr, nullptr, nullptr);
    gtk_widget_allocate(child, width, std::max(height, minimumHeight), baseline, nullptr);
}

struct CloseRequest {
    DesktopWindows* windows;
    const Window* window;
};

struct SizeWatch {
    DesktopWindows* windows;
    const Window* window;
};

} // namespace

Window* liveWindow(Application& application, const Window* window)
{
    const auto& windows = application.windows();
    const auto found = std::find(windows.begin(), windows.end(), window);
    return found == windows.end() ? nullptr : *found;
}

DesktopWindows::DesktopWindows(MainQueue& mainQueue)
    : mainQueue_(mainQueue)
{
}

DesktopWindows::~DesktopWindows()
{
    lifetime_.invalidate();
    for (auto& [kitWindow, entry] : windows_) {
        takeDownSheet(*entry);
        entry->views.reset();
        if (entry->window != nullptr) {
            gtk_window_destroy(entry->window);
        }
    }
}

DesktopWindow* DesktopWindows::find(const Window& window) const
{
    const auto found = windows_.find(&window);
    return found == windows_.end() ? nullptr : found->second.get();
}

const Window* DesktopWindows::kitWindowOf(GtkWindow* window) const
{
    for (const auto& [kitWindow, entry] : windows_) {
        if (entry->window == window) {
            return kitWindow;
        }
    }
    return nullptr;
}

GtkWindow* DesktopWindows::gtkWindow(const Window& window) const
{
    const DesktopWindow* entry = find(window);
    return entry == nullptr ? nullptr : entry->window;
}

GtkOverlay* DesktopWindows::sheetLayer(const Window& window) const
{
    const DesktopWindow* entry = find(window);
    return entry == nullptr ? nullptr : entry->sheetLayer;
}

void DesktopWindows::forEach(const std::function<void(DesktopWindow&)>& visit) const
{
    for (const auto& [kitWindow, entry] : windows_) {
        visit(*entry);
    }
}

void DesktopWindows::update(const Window& window)
{
    const bool wanted = window.isVisible() || window.isMiniaturized();
    DesktopWindow* entry = find(window);
    if (entry == nullptr) {
        if (!wanted) {
            return;
        }
        entry = &make(window);
    }
    if (window.sheetParent() != nullptr && wanted) {
        showAsSheet(*entry);
        return;
    }
    takeDownSheet(*entry);
    if (entry->window == nullptr) {
        if (!wanted) {
            return; // a sheet that ended: nothing of its own to hide
        }
        makeToplevel(*entry);
    }
    applyProperties(*entry);
    if (window.isMiniaturized()) {
        if (!entry->minimized) {
            gtk_window_minimize(entry->window);
            entry->minimized = true;
        }
    } else if (entry->minimized) {
        gtk_window_unminimize(entry->window);
        entry->minimized = false;
    }
    if (wanted) {
        show(*entry);
    } else {
        hide(*entry);
    }
}

void DesktopWindows::forget(const Window& window)
{
    const auto found = windows_.find(&window);
    if (found == windows_.end()) {
        return;
    }
    std::unique_ptr<DesktopWindow> entry = std::move(found->second);
    windows_.erase(found);
    if (windowGoing_ && entry->window != nullptr) {
        windowGoing_(*entry);
    }
    takeDownSheet(*entry);
    entry->views.reset();
    if (entry->window != nullptr) {
        gtk_window_destroy(entry->window);
    }
}

DesktopWindow& DesktopWindows::make(const Window& window)
{
    auto entry = std::make_unique<DesktopWindow>();
    entry->kitWindow = &window;
    entry->views = std::make_unique<DesktopViewMirror>(mainQueue_, window);
    DesktopWindow& made = *entry;
    windows_.emplace(&window, std::move(entry));
    return made;
}

void DesktopWindows::makeToplevel(DesktopWindow& entry)
{
    entry.window = GTK_WINDOW(gtk_window_new());
    entry.top = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    entry.sheetLayer = GTK_OVERLAY(gtk_overlay_new());
    gtk_widget_set_hexpand(GTK_WIDGET(entry.sheetLayer), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(entry.sheetLayer), TRUE);
    gtk_overlay_set_child(entry.sheetLayer, entry.views->root());
    gtk_box_append(entry.top, GTK_WIDGET(entry.sheetLayer));
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_layout_manager(holder, gtk_custom_layout_new(nullptr, measureContent, allocateAtLeastMinimum));
    gtk_box_append(GTK_BOX(holder), GTK_WIDGET(entry.top));
    gtk_window_set_child(entry.window, holder);

    connectOwned(
        entry.window,
        "close-request",
        G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
            const auto* closing = static_cast<CloseRequest*>(data);
            closing->windows->postClose(*closing->window);
            return TRUE; // the kit decides, from the main queue
        }),
        std::make_unique<CloseRequest>(CloseRequest{this, entry.kitWindow}));
    watchDefaultSize(entry);
    if (windowMade_) {
        windowMade_(entry);
    }
}

// A person's resize (or the window manager's) gives the GtkWindow a new default size; one the backend set itself
// is what applySize last gave.
void DesktopWindows::watchDefaultSize(DesktopWindow& entry)
{
    auto owned = std::make_unique<SizeWatch>(SizeWatch{this, entry.kitWindow});
    SizeWatch* watch = owned.get();
    const auto changed = +[](GtkWindow* window, GParamSpec* /*spec*/, gpointer data) {
        const auto* watching = static_cast<SizeWatch*>(data);
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(window, &width, &height);
        if (DesktopWindow* kept = watching->windows->find(*watching->window); kept != nullptr) {
            watching->windows->sizeChangedByUser(*kept, width, height);
        }
    };
    // Both connections go with the window; the first owns the watch.
    connectOwned(entry.window, "notify::default-width", G_CALLBACK(changed), std::move(owned));
    g_signal_connect(entry.window, "notify::default-height", G_CALLBACK(changed), watch);
}

void DesktopWindows::sizeChangedByUser(DesktopWindow& entry, int width, int height)
{
    // GTK keeps a window's last size as its default size when the window is hidden: only a shown window is resized.
    const int content = height - entry.chromeHeight;
    if (!entry.shown || !gtk_widget_get_mapped(GTK_WIDGET(entry.window)) || width <= 0 || content <= 0 ||
        entry.chromeHeight < 0 ||
        (width == windowPoints(entry.contentSize.width) && content == windowPoints(entry.contentSize.height))) {
        return;
    }
    Application& application = entry.kitWindow->kit().application();
    const Window* resized = entry.kitWindow;
    const Size size{static_cast<double>(width), static_cast<double>(content)};
    // The kit resizes as for a person's drag of the corner (its minimum size kept, the frame saved); the size the
    // kit settles on goes back to GTK, as the size last given is forgotten first.
    mainQueue_.post(
        [this, alive = lifetime_.watch(), &application, resized, size] {
            Window* target = alive ? liveWindow(application, resized) : nullptr;
            if (target == nullptr || !target->styleMask().includes(WindowStyle::Resizable)) {
                return;
            }
            if (DesktopWindow* kept = find(*target); kept != nullptr) {
                kept->contentSize = Size{-1, -1};
            }
            const Rect before = target->frame();
            target->resizeByUser(target->frameForContentRect(Rect(Point{}, size)).size);
            if (DesktopWindow* kept = find(*target);
                kept != nullptr && kept->window != nullptr && target->frame() == before) {
                sizeBack(*kept);
            }
        },
        RunLoopModes{RunLoopMode::Default, RunLoopMode::ModalPanel});
}

// A window already at its minimum keeps its frame through a resize below it, and the kit tells nothing: its size
// goes back to GTK here. GTK asks the X server for a size only when the size it computes changes, which it did not
// since the kit last set it: the X window is sized back directly.
void DesktopWindows::sizeBack(DesktopWindow& entry)
{
    applySize(entry);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(entry.window));
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
        return;
    }
    const int width = windowPoints(entry.contentSize.width);
    const int height = windowPoints(entry.contentSize.height) + entry.chromeHeight;
    if (width > 0 && height > 0) {
        XResizeWindow(
            gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
            gdk_x11_surface_get_xid(surface),
            static_cast<unsigned>(width),
            static_cast<unsigned>(height));
    }
}

void DesktopWindows::applyProperties(DesktopWindow& entry)
{
    const Window& window = *entry.kitWindow;
    if (entry.title != window.title()) {
        entry.title = window.title();
        gtk_window_set_title(entry.window, entry.title.c_str());
    }
    const int style = gtkStyle(window);
    if (entry.style != style) {
        entry.style = style;
        gtk_window_set_decorated(entry.window, (style & 1) != 0);
        gtk_window_set_deletable(entry.window, (style & 2) != 0);
        gtk_window_set_resizable(entry.window, (style & 4) != 0);
    }
    const Size minimum = minimumContent(window);
    if (entry.minimumContent != minimum) {
        entry.minimumContent = minimum;
        gtk_widget_set_size_request(
            GTK_WIDGET(entry.sheetLayer), windowPoints(minimum.width), windowPoints(minimum.height));
    }
    applySize(entry);
}

// The content size is the sheet layer's: the window is that much taller than the content as the menu bar above it.
void DesktopWindows::applySize(DesktopWindow& entry)
{
    int chrome = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(entry.top)); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (child != GTK_WIDGET(entry.sheetLayer) && gtk_widget_get_visible(child)) {
            int natural = 0;
            gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, nullptr, &natural, nullptr, nullptr);
            chrome += natural;
        }
    }
    const Size content = entry.kitWindow->contentRect().size;
    if (entry.contentSize != content || entry.chromeHeight != chrome) {
        entry.contentSize = content;
        entry.chromeHeight = chrome;
        gtk_window_set_default_size(entry.window, windowPoints(content.width), windowPoints(content.height) + chrome);
    }
}

void DesktopWindows::refreshSizes()
{
    for (auto& [kitWindow, entry] : windows_) {
        if (entry->window != nullptr && entry->shown) {
            applySize(*entry);
        }
    }
}

void DesktopWindows::showAsSheet(DesktopWindow& entry)
{
    DesktopWindow* parent = find(*entry.kitWindow->sheetParent());
    if (parent == nullptr || parent->sheetLayer == nullptr) {
        return;
    }
    if (entry.window != nullptr) {
        hide(entry);
    }
    if (entry.sheetFrame == nullptr) {
        entry.contentSize = Size{-1, -1}; // a toplevel's size until now: the sheet's is given below
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_widget_add_css_class(frame, "background");
        gtk_widget_set_halign(frame, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(frame, GTK_ALIGN_START);
        GtkWidget* root = entry.views->root();
        if (GtkWidget* old = gtk_widget_get_parent(root); old != nullptr && GTK_IS_OVERLAY(old)) {
            gtk_overlay_set_child(GTK_OVERLAY(old), nullptr);
        }
        gtk_frame_set_child(GTK_FRAME(frame), root);
        gtk_overlay_add_overlay(parent->sheetLayer, frame);
        entry.sheetFrame = frame;
        entry.sheetLayer = parent->sheetLayer;
    }
    // The sheet is its content size while it is up, as the kit sets it (a camera sheet grows to show its preview),
    // whatever its views' texts would rather have.
    const Size size = entry.kitWindow->contentRect().size;
    if (entry.contentSize != size) {
        entry.contentSize = size;
        viewWidgetSetSizedByRequest(entry.views->root(), true);
        gtk_widget_set_size_request(entry.views->root(), windowPoints(size.width), windowPoints(size.height));
    }
    entry.shown = true;
}

void DesktopWindows::takeDownSheet(DesktopWindow& entry)
{
    if (entry.sheetFrame == nullptr) {
        return;
    }
    // Held while it moves from the sheet's frame back into its own window.
    const auto held = GObjectRef<GtkWidget>::share(entry.views->root());
    GtkWidget* root = held.get();
    gtk_widget_set_size_request(root, -1, -1);
    viewWidgetSetSizedByRequest(root, false);
    entry.contentSize = Size{-1, -1};
    gtk_frame_set_child(GTK_FRAME(entry.sheetFrame), nullptr);
    if (GtkWidget* layer = gtk_widget_get_parent(entry.sheetFrame); layer != nullptr) {
        gtk_overlay_remove_overlay(GTK_OVERLAY(layer), entry.sheetFrame);
    }
    entry.sheetFrame = nullptr;
    entry.sheetLayer = nullptr;
    entry.shown = false;
    if (entry.window != nullptr) {
        // Back into its own window, for a later showing of its own.
        GtkOverlay* own = GTK_OVERLAY(gtk_widget_get_last_child(GTK_WIDGET(entry.top)));
        entry.sheetLayer = own;
        gtk_overlay_set_child(own, root);
    }
}

void DesktopWindows::takeAllOffScreen()
{
    offScreen_ = true;
    for (const auto& [kitWindow, entry] : windows_) {
        hide(*entry);
    }
    if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
        gdk_display_flush(display);
    }
}

void DesktopWindows::setApplicationHidden(bool hidden)
{
    for (const auto& [kitWindow, entry] : windows_) {
        if (entry->window == nullptr || !entry->shown || kitWindow->isMiniaturized()) {
            continue;
        }
        if (hidden) {
            gtk_window_minimize(entry->window);
        } else {
            gtk_window_unminimize(entry->window);
            gtk_window_present(entry->window);
        }
    }
}

void DesktopWindows::show(DesktopWindow& entry)
{
    if (!entry.shown && !offScreen_) {
        entry.shown = true;
        gtk_window_present(entry.window);
    }
}

void DesktopWindows::hide(DesktopWindow& entry)
{
    if (entry.shown && entry.window != nullptr) {
        entry.shown = false;
        gtk_widget_set_visible(GTK_WIDGET(entry.window), FALSE);
    }
}

void DesktopWindows::postClose(const Window& window)
{
    Application& application = window.kit().application();
    const Window* closing = &window;
    // While a modal window runs, only that window's close is taken, as the rest of the application takes no input.
    mainQueue_.post(
        [alive = lifetime_.watch(), &application, closing] {
            Window* target = alive ? liveWindow(application, closing) : nullptr;
            if (target == nullptr) {
                return;
            }
            const Window* modal = application.modalWindow();
            if (modal == nullptr || modal == target) {
                target->performClose();
            }
        },
        RunLoopModes{RunLoopMode::Default, RunLoopMode::ModalPanel});
}

} // namespace cvii::platform
