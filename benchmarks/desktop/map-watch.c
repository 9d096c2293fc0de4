/* The benchmark's own witness of a window being mapped, the same for every program it times. It watches the X
 * server's root window for its children being mapped (SubstructureNotify: the server sends the event as it maps the
 * window, so nothing is polled) and, when a top-level window whose title is its only argument is mapped, writes
 * "mapped <ns>" (the wall clock's nanoseconds since 1970 when the event arrived) and a line feed, and exits with 0.
 * Pop-ups (override-redirect windows) and windows of other titles are passed over. Once it watches, before any
 * such window can be missed, it writes "watching" and a line feed. Exit status 1 when the display cannot be opened,
 * 2 for a bad command line; after 60 s without the window SIGALRM ends it. Without a window manager (a bare Xvfb)
 * top-level windows are the root's own children. Built by startup.sh; not part of the product. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../support/x-watch.h"

/* 1 when the window's title (_NET_WM_NAME in UTF-8, else WM_NAME) is `title`. */
static int titled(Display* display, Window window, const char* title)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* value = NULL;
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    int same = 0;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &value) ==
            Success &&
        value != NULL && type == utf8 && format == 8) {
        same = strlen(title) == count && memcmp(value, title, count) == 0;
        XFree(value);
        return same;
    }
    if (value != NULL) {
        XFree(value);
    }
    char* plain = NULL;
    if (XFetchName(display, window, &plain) && plain != NULL) {
        same = strcmp(plain, title) == 0;
        XFree(plain);
    }
    return same;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: map-watch TITLE\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "map-watch: cannot open the display\n");
        return 1;
    }
    watchMaps(display);
    alarm(60);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.override_redirect) {
            continue;
        }
        const long long mapped = wallClockNanoseconds();
        if (titled(display, event.xmap.window, argv[1])) {
            printf("mapped %lld\n", mapped);
            fflush(stdout);
            XCloseDisplay(display);
            return 0;
        }
    }
}
