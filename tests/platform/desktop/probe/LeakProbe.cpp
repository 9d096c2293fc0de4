// A desktop program in miniature for the leak check's test: it starts the toolkit as the programs do, shows one
// window, waits until the window's first frame is drawn, prints the name of the renderer that drew it and ends;
// with --leak it first loses a block of memory of its own, which the leak checker must still report.
#include <chrono>
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>

#include "platform/desktop/DesktopToolkit.h"

namespace {

// Kept where the optimiser cannot see it dropped, so the block is allocated and then truly lost.
void* volatile lost = nullptr;

[[gnu::noinline]] void leakDeliberately()
{
    lost = new char[48];
    lost = nullptr;
}

void onPainted(GdkFrameClock* /*clock*/, gpointer painted)
{
    *static_cast<bool*>(painted) = true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool leak = argc > 1 && std::strcmp(argv[1], "--leak") == 0;
    if (const auto started = cvii::platform::startToolkit(); !started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 2;
    }
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
    gtk_window_present(GTK_WINDOW(window));
    bool painted = false;
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(onPainted), &painted);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!painted && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!painted) {
        std::fprintf(stderr, "The window was never drawn.\n");
        return 3;
    }
    std::printf("%s\n", G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(window))));
    if (leak) {
        leakDeliberately();
    }
    gtk_window_destroy(GTK_WINDOW(window));
    return 0;
}
