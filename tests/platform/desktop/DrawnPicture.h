// What GTK draws of a window, read back as pixels: the colours inside a widget's box, for the contrast of its text
// (TextContrast.h) and to tell two pictures of the same box apart.
#pragma once

#include <filesystem>
#include <vector>

#include <gtk/gtk.h>

#include "tests/platform/desktop/WidgetSearch.h"
#include "tests/support/TextContrast.h"

namespace cvii::platform::test_desktop {

// Plain colours the tests draw and look for.
constexpr cvii::test::Rgb kRed{255, 0, 0};
constexpr cvii::test::Rgb kGreen{0, 255, 0};
constexpr cvii::test::Rgb kBlue{0, 0, 255};
constexpr cvii::test::Rgb kWhite{255, 255, 255};
constexpr cvii::test::Rgb kYellow{255, 255, 0};
constexpr cvii::test::Rgb kBlack{0, 0, 0};

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A picture of a whole toplevel as GTK draws it now (its renderer, at its size in pixels).
class DrawnPicture {
public:
    // Empty (no pixels) when the window cannot be drawn now.
    static DrawnPicture of(GtkWindow* window) { return of(GTK_WIDGET(window)); }
    // A shown native (a window, a popover) with what lies under its widgets, or one widget of it alone over nothing.
    static DrawnPicture of(GtkWidget* widget);
    // The toplevel `window` as the desktop backend's snapshots write it, through the PNG file `file`, read back;
    // empty when it was not written.
    static DrawnPicture written(GtkWidget* window, const std::filesystem::path& file);

    bool empty() const { return pixels_.empty(); }
    int width() const { return width_; }
    int height() const { return height_; }
    cvii::test::Rgb at(int x, int y) const;
    // Every pixel, row by row.
    const std::vector<cvii::test::Rgb>& pixels() const { return pixels_; }
    // The pixels inside `box` (cut to the picture), row by row.
    std::vector<cvii::test::Rgb> inside(const Box& box) const;

private:
    static DrawnPicture fromTexture(GdkTexture* texture);

    int width_ = 0;
    int height_ = 0;
    std::vector<cvii::test::Rgb> pixels_;
};

// `widget`'s box in `within`'s coordinates (what DrawnPicture::of(within) shows); an empty box when it has none.
Box boxOf(GtkWidget* widget, GtkWidget* within);
inline Box boxOf(GtkWidget* widget, GtkWindow* window)
{
    return boxOf(widget, GTK_WIDGET(window));
}

} // namespace cvii::platform::test_desktop
