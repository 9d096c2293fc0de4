/* The player benchmark's own witness of movie frames appearing in a window, the same for every program it times. The
 * movie first-frame.sh makes carries its frame number in a strip along its top: 20 equal cells across the picture's
 * width, white, black, then the number's 16 bits from the lowest (white for 1), then white, black. The witness
 * watches the X server's root window for top-level windows being mapped (SubstructureNotify), follows the drawing
 * into each with the DAMAGE extension (the server tells it as it draws, so nothing is polled) and, after each
 * drawing, reads the top third of that window back and looks for the strip (it finds the picture's left and right
 * ends itself, so the picture may sit anywhere in the window at any width of at least 200 pixels).
 *
 *   frame-watch first            writes "frame <ns> <number> <width>" for the first movie frame drawn in any
 *                                window (<width>: the picture's width in pixels as drawn), and exits with 0
 *   frame-watch count SECONDS    from the first movie frame drawn, for SECONDS, notes each frame number it sees;
 *                                then writes "frame <ns> <number> <width>" for the first and "seen <n> first <number> last
 *                                <number>" (n distinct frames among those numbered first to last), then "missing"
 *                                and the numbers between first and last it never saw, and exits with 0
 *
 * <ns> is the wall clock's nanoseconds since 1970 when the server's notice of the drawing that showed the frame
 * arrived. A frame that another replaced before the witness read the window back is not seen; the witness does the
 * same work for every program, so that loss (if any) falls alike on each. Once it watches, before any window can
 * be missed, it writes "watching" and a line feed. Pop-ups (override-redirect windows) are passed over. Exit status
 * 1 when the display cannot be opened or has no DAMAGE extension, 2 for a bad command line; SIGALRM ends it 60 s
 * after it would have finished. Built by the player benchmarks (pattern-movie.sh); not part of the product. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../support/x-watch.h"

enum { kCells = 20, kBits = 16, kMaxWindows = 64, kMaxFrames = 1 << kBits };

/* -1 when the pixel is neither clearly black nor clearly white (or coloured), else 0 or 1. */
static int level(XImage* image, int x, int y)
{
    const unsigned long pixel = XGetPixel(image, x, y);
    const int r = (int)((pixel & image->red_mask) >> 16);
    const int g = (int)((pixel & image->green_mask) >> 8);
    const int b = (int)(pixel & image->blue_mask);
    const int low = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int high = r > g ? (r > b ? r : b) : (g > b ? g : b);
    if (high - low > 48) {
        return -1;
    }
    return high < 64 ? 0 : low > 192 ? 1 : -1;
}

/* The frame number in one row of the image, or -1 when the row is not the strip; the picture's width in *width. */
static int rowNumber(XImage* image, int y, int* width)
{
    int first = -1;
    int last = -1;
    for (int x = 0; x < image->width; ++x) {
        if (level(image, x, y) == 1) {
            if (first < 0) {
                first = x;
            }
            last = x;
        }
    }
    /* The leftmost white is the first cell's left end, the rightmost the 19th cell's right end. */
    const double cell = (last + 1 - first) / 19.0;
    if (first < 0 || cell * kCells < 200 || first + cell * kCells > image->width + cell / 2) {
        return -1;
    }
    int cells[kCells];
    for (int i = 0; i < kCells; ++i) {
        const int x = first + (int)((i + 0.5) * cell);
        cells[i] = x < image->width ? level(image, x, y) : -1;
        if (cells[i] < 0) {
            return -1;
        }
    }
    if (cells[0] != 1 || cells[1] != 0 || cells[18] != 1 || cells[19] != 0) {
        return -1;
    }
    int number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        number |= cells[2 + bit] << bit;
    }
    *width = (int)(cell * kCells + 0.5);
    return number;
}

/* The frame number the window shows, or -1 when it shows none; the picture's width in *width. */
static int shownNumber(Display* display, Window window, int* width)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return -1;
    }
    const int height = attributes.height / 3 > 0 ? attributes.height / 3 : 1;
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)height, AllPlanes, ZPixmap);
    if (image == NULL) {
        return -1;
    }
    int number = -1;
    for (int y = 0; y < height && number < 0; y += 2) {
        number = rowNumber(image, y, width);
    }
    XDestroyImage(image);
    return number;
}

int main(int argc, char** argv)
{
    const int counting = argc == 3 && strcmp(argv[1], "count") == 0;
    const double seconds = counting ? atof(argv[2]) : 0;
    if (!(argc == 2 && strcmp(argv[1], "first") == 0) && !(counting && seconds > 0)) {
        fprintf(stderr, "usage: frame-watch first | frame-watch count SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    int damageEvents = 0;
    int damageErrors = 0;
    if (display == NULL || !XDamageQueryExtension(display, &damageEvents, &damageErrors)) {
        fprintf(stderr, "frame-watch: cannot open the display, or it has no DAMAGE extension\n");
        return 1;
    }
    watchMaps(display);
    alarm((unsigned)(60 + seconds));
    static unsigned char seen[kMaxFrames];
    int watched = 0;
    long long firstAt = 0;
    int firstNumber = -1;
    int lastNumber = -1;
    int distinct = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        const long long at = wallClockNanoseconds();
        if (event.type == MapNotify) {
            if (!event.xmap.override_redirect && watched < kMaxWindows) {
                XDamageCreate(display, event.xmap.window, XDamageReportNonEmpty);
                ++watched;
            }
            continue;
        }
        if (event.type != damageEvents + XDamageNotify) {
            continue;
        }
        const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*)&event;
        XDamageSubtract(display, damage->damage, None, None);
        int width = 0;
        const int number = shownNumber(display, damage->drawable, &width);
        if (number < 0) {
            continue;
        }
        if (firstNumber < 0) {
            firstAt = at;
            firstNumber = number;
            printf("frame %lld %d %d\n", at, number, width);
            fflush(stdout);
            if (!counting) {
                return 0;
            }
        }
        if (at - firstAt > (long long)(seconds * 1e9)) {
            printf("seen %d first %d last %d\n", distinct, firstNumber, lastNumber);
            printf("missing");
            for (int n = firstNumber; n <= lastNumber; ++n) {
                if (!seen[n]) {
                    printf(" %d", n);
                }
            }
            printf("\n");
            fflush(stdout);
            return 0;
        }
        if (!seen[number]) {
            seen[number] = 1;
            ++distinct;
        }
        lastNumber = number > lastNumber ? number : lastNumber;
    }
}
