// Between our straight RGBA images and cairo's premultiplied ARGB32 surfaces; included only by the subtitle
// drawing's own sources.
#pragma once

#include <memory>

#include <cairo.h>

#include "main/player/BitmapSubtitleImage.h"

namespace cvii::player::internal {

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;

struct ContextFree {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using ContextPtr = std::unique_ptr<cairo_t, ContextFree>;

// A transparent ARGB32 surface; nullptr when cairo cannot make it.
SurfacePtr transparentSurface(int width, int height);
// The image as a premultiplied ARGB32 surface; nullptr when cairo cannot make it.
SurfacePtr surfaceFromImage(const BitmapSubtitleImage& image);
// A pixel rectangle x0 ≤ x < x1, y0 ≤ y < y1.
struct PixelBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    // The pixels a rectangle touches, grown by `margin`, within 0…width × 0…height.
    static PixelBox around(double x, double y, double w, double h, double margin, int width, int height);
    PixelBox united(const PixelBox& other) const;
};

// One canvas drawn again and again at the same size: the cairo surface and the RGBA image are kept, and only the
// pixels drawn last time are cleared and only those drawn now are read back, so an almost empty 1920 × 1080
// canvas costs what its cues cost.
class SubtitleRaster {
public:
    // A context on a transparent surface of `width` × `height`; nullptr when cairo cannot make one.
    cairo_t* begin(int width, int height);
    // The canvas as straight RGBA with every alpha multiplied by `alpha`: the pixels of `drawn` read back, those
    // of the last drawing cleared. Pixels drawn outside `drawn` are not seen.
    const BitmapSubtitleImage& finish(PixelBox drawn, double alpha);
    // What the last finish() answered.
    const BitmapSubtitleImage& image() const { return image_; }

private:
    SurfacePtr surface_;
    ContextPtr context_;
    BitmapSubtitleImage image_;
    PixelBox lastDrawn_;
};

} // namespace cvii::player::internal
