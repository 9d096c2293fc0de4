#include "platform/desktop/internal/DesktopSnapshots.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include <glib-unix.h>

#include "common/Files.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/desktop/internal/DesktopWidgetReport.h"
#include "platform/glib/GObjectRef.h"
#include "platform/system/SystemPrograms.h"

namespace cvii::platform {

namespace {

// A window's picture to take after its next paint: taken as the shot goes with its handler, once that paint is done.
struct PendingShot {
    PendingShot(
        std::function<void(GtkWindow*)> takeIn, LifetimeWatch aliveIn, GtkWindow* windowIn, GdkFrameClock* clockIn)
        : take(std::move(takeIn))
        , alive(std::move(aliveIn))
        , window(GObjectRef<GtkWindow>::share(windowIn))
        , clock(clockIn)
    {
    }
    PendingShot(const PendingShot&) = delete;
    PendingShot& operator=(const PendingShot&) = delete;
    ~PendingShot()
    {
        if (alive && gtk_widget_get_mapped(GTK_WIDGET(window.get()))) {
            take(window.get());
        }
    }

    std::function<void(GtkWindow*)> take;
    LifetimeWatch alive;
    GObjectRef<GtkWindow> window;
    GdkFrameClock* clock;
    gulong handler = 0;
};

// The window drawn into a render node. GTK keeps the picture of its last frame only until something in the window
// asks to be drawn again (a page still loading does so at every frame); the window is then drawn afresh, as its
// next frame would draw it.
GskRenderNode* snapshotNode(GtkWidget* window, int width, int height)
{
    const auto paintable = GObjectRef<GdkPaintable>::adopt(gtk_widget_paintable_new(window));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
    if (GskRenderNode* node = gtk_snapshot_free_to_node(snapshot); node != nullptr) {
        return node;
    }
    // Laid out first at its present size: a resize queued since the last frame leaves its widgets unallocated.
    gtk_widget_allocate(window, width, height, -1, nullptr);
    GtkSnapshot* fresh = gtk_snapshot_new();
    GTK_WIDGET_GET_CLASS(window)->snapshot(window, fresh);
    return gtk_snapshot_free_to_node(fresh);
}

} // namespace

DesktopSnapshots::DesktopSnapshots(std::filesystem::path folder)
    : folder_(std::move(folder))
{
    watch_ = g_signal_connect(gtk_window_get_toplevels(), "items-changed", G_CALLBACK(toplevelsChanged), this);
    // A test asks for the windows as they are now (a menu's button that appears after the first frame).
    retake_ = g_unix_signal_add(
        SIGUSR2,
        +[](gpointer self) -> gboolean {
            static_cast<DesktopSnapshots*>(self)->takeShown(false);
            return G_SOURCE_CONTINUE;
        },
        this);
}

DesktopSnapshots::~DesktopSnapshots()
{
    g_source_remove(retake_);
    g_signal_handler_disconnect(gtk_window_get_toplevels(), watch_);
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        const auto window = GObjectRef<GObject>::adopt(static_cast<GObject*>(g_list_model_get_item(toplevels, i)));
        g_signal_handlers_disconnect_by_data(window.get(), this);
    }
}

// A toplevel GTK made (a window, a dialog) is pictured whenever it is mapped.
void DesktopSnapshots::toplevelsChanged(
    GListModel* toplevels, guint position, guint /*removed*/, guint added, gpointer self)
{
    for (guint i = position; i < position + added; ++i) {
        const auto window = GObjectRef<GtkWindow>::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
        if (g_object_get_data(G_OBJECT(window.get()), "cvii-snapshots") == nullptr) {
            g_object_set_data(G_OBJECT(window.get()), "cvii-snapshots", self);
            g_signal_connect(
                window.get(),
                "map",
                G_CALLBACK(+[](GtkWidget* mapped, gpointer snapshots) {
                    static_cast<DesktopSnapshots*>(snapshots)->windowShown(GTK_WINDOW(mapped));
                }),
                self);
        }
    }
}

std::optional<std::filesystem::path> DesktopSnapshots::folderFromEnvironment()
{
    if (!hasTestSeams()) {
        return std::nullopt;
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is not changed while the application runs.
    const char* value = std::getenv("CORVANE_TEST_SNAPSHOTS");
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::string DesktopSnapshots::fileName(int number, const std::string& title, bool atEnd)
{
    std::string safe;
    for (const char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        safe += (c == '/' || byte < 0x20 || byte == 0x7f) ? '-' : c;
    }
    if (safe.empty()) {
        safe = "window";
    }
    char counter[16];
    std::snprintf(counter, sizeof counter, "%03d", number);
    return std::string(atEnd ? "end-" : "") + counter + "-" + safe + ".png";
}

void DesktopSnapshots::windowShown(GtkWindow* gtkWindow)
{
    GdkSurface* surface = gtkWindow == nullptr ? nullptr : gtk_native_get_surface(GTK_NATIVE(gtkWindow));
    GdkFrameClock* clock = surface == nullptr ? nullptr : gdk_surface_get_frame_clock(surface);
    if (clock == nullptr) {
        return;
    }
    auto owned = std::make_unique<PendingShot>(
        [this](GtkWindow* window) { take(window, false); }, lifetime_.watch(), gtkWindow, clock);
    PendingShot* pending = owned.get();
    pending->handler = connectOwned(
        clock,
        "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
            auto* shot = static_cast<PendingShot*>(data);
            // Once: the handler goes (and the pending shot with it) after this paint.
            g_signal_handler_disconnect(shot->clock, shot->handler);
        }),
        std::move(owned));
    gtk_widget_queue_draw(GTK_WIDGET(gtkWindow));
}

void DesktopSnapshots::takeAll()
{
    takeShown(true);
}

void DesktopSnapshots::takeShown(bool atEnd)
{
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        const auto window = GObjectRef<GtkWindow>::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
        if (gtk_widget_get_mapped(GTK_WIDGET(window.get()))) {
            take(window.get(), atEnd);
        }
    }
}

void DesktopSnapshots::take(GtkWindow* window, bool atEnd)
{
    const char* title = gtk_window_get_title(window);
    const std::filesystem::path file = folder_ / fileName(++taken_, title != nullptr ? title : "", atEnd);
    if (Status written = writePng(GTK_WIDGET(window), file); !written) {
        g_warning("The picture %s was not written: %s", file.c_str(), written.error().message.c_str());
        return;
    }
    // After the picture: drawing it may have laid the window out afresh.
    std::filesystem::path report = file;
    report.replace_extension(".widgets.json");
    if (Status written = writeFileAtomically(report, drawnWidgetsReport(GTK_WIDGET(window))); !written) {
        g_warning("The widget report %s was not written: %s", report.c_str(), written.error().message.c_str());
    }
}

Status DesktopSnapshots::writePng(GtkWidget* window, const std::filesystem::path& file)
{
    GtkNative* native = gtk_widget_get_native(window);
    GskRenderer* renderer = native == nullptr ? nullptr : gtk_native_get_renderer(native);
    const int width = gtk_widget_get_width(window);
    const int height = gtk_widget_get_height(window);
    if (renderer == nullptr || width <= 0 || height <= 0) {
        return Error{"Desktop", 4, "The window has not been drawn yet."};
    }
    GskRenderNode* node = snapshotNode(window, width, height);
    if (node == nullptr) {
        return Error{"Desktop", 4, "The window draws nothing."};
    }
    const graphene_rect_t viewport = makeRect(0, 0, static_cast<float>(width), static_cast<float>(height));
    const auto texture = GObjectRef<GdkTexture>::adopt(gsk_renderer_render_texture(renderer, node, &viewport));
    gsk_render_node_unref(node);
    std::filesystem::path partial = file;
    partial += ".part";
    const bool saved = texture && gdk_texture_save_to_png(texture.get(), partial.c_str());
    std::error_code error;
    if (saved) {
        std::filesystem::rename(partial, file, error);
    }
    if (!saved || error) {
        std::filesystem::remove(partial, error);
        return Error{"Desktop", 5, "The picture could not be written to " + file.string() + "."};
    }
    return {};
}

} // namespace cvii::platform
