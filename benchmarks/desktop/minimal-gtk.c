/* The benchmark's own yardstick: the least a GTK 4 program does to show one window. It starts GTK, presents one
 * empty window of the main window's size with the title given as its only argument, and runs until it is ended
 * (SIGTERM). Built by startup.sh; not part of the product. */
#include <gtk/gtk.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        g_printerr("usage: minimal-gtk TITLE\n");
        return 2;
    }
    gtk_init();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 900);
    gtk_window_present(GTK_WINDOW(window));
    for (;;) {
        g_main_context_iteration(NULL, TRUE);
    }
}
