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
// The surface's pixels as straight RGBA, every alpha (and with it the colour) multiplied by `alpha` first.
BitmapSubtitleImage imageFromSurface(cairo_surface_t* surface, double alpha);

} // namespace cvii::player::internal
