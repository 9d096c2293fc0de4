/* The benchmark's own yardstick: the least a WebKitGTK 6.0 program does to show one address in a window. It opens
 * a window with one web view, loads the address given as its only argument, and runs until it is ended (SIGTERM).
 * Built by dashboard-load.sh; not part of the product. */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static void activate(GtkApplication* application, gpointer address)
{
    GtkWidget* window = gtk_application_window_new(application);
    GtkWidget* view = webkit_web_view_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 900);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (const char*)address);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        g_printerr("usage: minimal-webkit ADDRESS\n");
        return 2;
    }
    GtkApplication* application = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), argv[1]);
    char* arguments[] = {argv[0], NULL};
    const int status = g_application_run(G_APPLICATION(application), 1, arguments);
    g_object_unref(application);
    return status;
}
