// A drawn widget's picture as GTK draws it now, for tests that look at pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <gtk/gtk.h>

namespace cvii::platform::test_desktop {

using Pixel = std::array<std::uint8_t, 3>; // red, green, blue

struct WidgetPicture {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels; // rows top down; empty when the widget cannot be drawn now

    const Pixel& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// `widget` (mapped, in a realised window) rendered by its window's renderer at its size in pixels.
WidgetPicture pictureOf(GtkWidget* widget);

} // namespace cvii::platform::test_desktop
