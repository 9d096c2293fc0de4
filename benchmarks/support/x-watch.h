/* What the benchmarks' own witnesses on the X server share (benchmarks/desktop/map-watch.c,
 * benchmarks/player/frame-watch.c): the wall clock they note events by, errors of windows that went away, and the
 * start of the watch of top-level windows being mapped. Included by those programs only; not part of the product. */
#ifndef CVII_BENCHMARKS_X_WATCH_H
#define CVII_BENCHMARKS_X_WATCH_H

#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

/* The wall clock's nanoseconds since 1970. */
static long long wallClockNanoseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* A window that went away between its event and a question about it is only passed over. */
static int ignoreErrors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

/* Asks the server for the root window's children being mapped (SubstructureNotify), with errors passed over, and
 * once it watches, before any map can be missed, writes "watching" and a line feed. */
static void watchMaps(Display* display)
{
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("watching\n");
    fflush(stdout);
}

#endif
