/*
 * Lays out, measures and paints styled subtitle cues with pango and cairo. Measuring and drawing
 * get their layouts from one cache, so a cue measured at some width is not laid out again for
 * drawing while its entry is kept. Each box is painted in layers: background, blurred shadows,
 * text, then black outlines built from kept glyph masks. The raster repaints only when something
 * other than the alpha differs from its last drawing. The font map, family names, layouts and
 * outlines are statics shared without locks, so calls must stay on one thread.
 */
#include "main/player/TextSubtitleDrawing.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include <pango/pangocairo.h>

#include "common/Utf8.h"
#include "main/player/internal/SubtitleCairo.h"
#include "main/player/internal/TextSubtitleGlyphs.h"
#include "platform/graphics/GaussianBlur.h"

namespace cvii::player {

namespace {

using internal::GObjectFree;
using internal::LayoutPtr;
using internal::Paint;

struct AttrListFree {
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
struct FontDescriptionFree {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
// Hands out the static itself by reference, so that releaseTextSubtitleFontCaches can empty the
// same slot that fontMap fills.
PangoFontMap*& fontMapSlot()
{
    static PangoFontMap* fontMap = nullptr;
    return fontMap;
}

// Makes the map on first use, and again after a release. The slot owns the reference, so callers
// borrow the pointer and must not unref it.
PangoFontMap* fontMap()
{
    PangoFontMap*& slot = fontMapSlot();
    if (slot == nullptr) {
        slot = pango_cairo_font_map_new();
    }
    return slot;
}

// The installed families, read once per font map.
bool isInstalledFamily(const std::string& family)
{
    static PangoFontMap* readFrom = nullptr;
    static std::set<std::string> families;
    if (readFrom != fontMap()) {
        readFrom = fontMap();
        families.clear();
        PangoFontFamily** list = nullptr;
        int count = 0;
        pango_font_map_list_families(readFrom, &list, &count);
        for (int i = 0; i < count; ++i) {
            families.insert(pango_font_family_get_name(list[i]));
        }
        g_free(static_cast<void*>(list));
    }
    return families.contains(family);
}

// Turns a channel from 0 to 1 into pango's 16 bits, rounded: 0.5 gives 32767.5 and so 32768. The
// clamp keeps a value such as 1.2 from wrapping round to a dark colour.
guint16 channel(double value)
{
    return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
}

// Pango counts in bytes of the UTF-8 text with the end excluded, so a run at 4 of length 3 becomes
// 4 to 7. The list takes ownership of the attribute, so each call needs a fresh one.
void insert(PangoAttrList* list, PangoAttribute* attribute, const TextSubtitleStyledRun& run)
{
    attribute->start_index = static_cast<guint>(run.start);
    attribute->end_index = static_cast<guint>(run.start + run.length);
    pango_attr_list_insert(list, attribute);
}

// A new layout of the cue, centred and wrapped to `width`, its runs as attribute lists.
LayoutPtr newCueLayout(cairo_t* context, const TextSubtitleStyledCue& cue, double width, Paint paint)
{
    const std::unique_ptr<PangoContext, GObjectFree> pangoContext(pango_font_map_create_context(fontMap()));
    pango_cairo_update_context(context, pangoContext.get());
    // Hinting would pull shapes and metrics towards the pixel grid, and the text would then no
    // longer match the outlines, which are stroked at fractions of a pixel. Gray anti-aliasing
    // gives one coverage per pixel, where subpixel colours would not suit a transparent canvas.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pangoContext.get(), options);
    cairo_font_options_destroy(options);
    LayoutPtr layout(pango_layout_new(pangoContext.get()));
    pango_layout_set_text(layout.get(), cue.text.data(), static_cast<int>(cue.text.size()));
    // Pango counts 1024 units to a pixel and reads a width of -1 as no wrapping at all, so a zero
    // or negative width is raised to one pixel.
    pango_layout_set_width(layout.get(), static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);

    const std::unique_ptr<PangoAttrList, AttrListFree> attributes(pango_attr_list_new());
    for (const TextSubtitleStyledRun& run : cue.runs) {
        const TextSubtitleStyle& style = run.style;
        const std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
        const bool installed = style.fontFamily && isInstalledFamily(*style.fontFamily);
        pango_font_description_set_family(font.get(), installed ? style.fontFamily->c_str() : kTextSubtitleSystemFont);
        pango_font_description_set_absolute_size(font.get(), style.fontSize * PANGO_SCALE);
        pango_font_description_set_weight(font.get(), style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(font.get(), style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        insert(attributes.get(), pango_attr_font_desc_new(font.get()), run);
        // The font is set above for both paints, so the shadow mask breaks its lines and places
        // its glyphs as the text does; only colours and backgrounds differ.
        if (paint == Paint::Text) {
            insert(
                attributes.get(),
                pango_attr_foreground_new(
                    channel(style.color.red), channel(style.color.green), channel(style.color.blue)),
                run);
            // Pango takes an alpha of 0 as not set and would paint opaque, so a fully transparent
            // colour is passed as 1 of 65535, which vanishes in an eight-bit pixel.
            insert(
                attributes.get(),
                pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(style.color.alpha))),
                run);
            if (style.background) {
                const TextSubtitleColor& back = *style.background;
                insert(
                    attributes.get(),
                    pango_attr_background_new(channel(back.red), channel(back.green), channel(back.blue)),
                    run);
                insert(
                    attributes.get(), pango_attr_background_alpha_new(std::max<guint16>(1, channel(back.alpha))), run);
            }
        } else {
            insert(attributes.get(), pango_attr_foreground_new(0, 0, 0), run);
            // Runs without a shadow stay in the mask's layout, all but invisible, because leaving
            // them out would shift the shadowed runs beside them.
            insert(attributes.get(), pango_attr_foreground_alpha_new(style.shadow ? 65535 : 1), run);
        }
        if (style.underline) {
            insert(attributes.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), run);
        }
    }
    pango_layout_set_attributes(layout.get(), attributes.get());
    return layout;
}

// The layout of the cue, centred and wrapped to `width`: the one kept for the same cue, width and paint, else a new
// one, kept. Every image surface with the identity transform lays out alike, so a layout made for measuring serves
// the drawing too. Nothing for text that is not UTF-8 (pango would refuse it).
LayoutPtr cueLayout(cairo_t* context, const TextSubtitleStyledCue& cue, double width, Paint paint)
{
    if (!isValidUtf8(cue.text)) {
        return nullptr;
    }
    internal::CueLayoutCache& kept = internal::cueLayouts();
    if (LayoutPtr layout = kept.find(cue, width, paint)) {
        return layout;
    }
    LayoutPtr layout = newCueLayout(context, cue, width, paint);
    kept.keep(cue, width, paint, layout.get());
    return layout;
}

// The style of the run that holds byte `offset`.
const TextSubtitleStyle* styleAt(const TextSubtitleStyledCue& cue, std::size_t offset)
{
    for (const TextSubtitleStyledRun& run : cue.runs) {
        // Testing the start first keeps the unsigned subtraction from wrapping. A run at 5 of
        // length 3 holds bytes 5, 6 and 7; a byte in no run gets null.
        if (offset >= run.start && offset - run.start < run.length) {
            return &run.style;
        }
    }
    return nullptr;
}

// A glyph of an outlined run, its outline's coverage and the canvas pixel it is anchored at.
struct PlacedOutline {
    // Shared with the outline cache, which may empty itself while later glyphs of the same cue are
    // still being gathered; the mask lives on here.
    std::shared_ptr<const internal::CoverageMask> mask;
    int x;
    int y;
};

// The outlines of the glyphs of the outlined runs, each placed at its position rounded to an eighth of a pixel; the
// layout's top left at (x, y).
std::vector<PlacedOutline> glyphOutlines(PangoLayout* layout, const TextSubtitleStyledCue& cue, double x, double y)
{
    constexpr int kSubpixels = internal::GlyphOutlineCache::kSubpixels;
    // A position in eighths of a pixel, split into the pixel and the eighth within it.
    const auto onGrid = [](double position) {
        // Adding a half before the floor rounds to the nearest eighth: 10.3 gives 82 eighths,
        // pixel 10 and phase 2. Integer division cuts towards zero, so negatives need their own
        // branch: -0.3 gives -2 eighths, pixel -1 and phase 6, which keeps the phase from 0 to 7.
        const auto eighths = static_cast<std::int64_t>(std::floor(position * kSubpixels + 0.5));
        const std::int64_t pixel = eighths >= 0 ? eighths / kSubpixels : -((-eighths + kSubpixels - 1) / kSubpixels);
        return std::pair<int, int>{static_cast<int>(pixel), static_cast<int>(eighths - pixel * kSubpixels)};
    };
    std::vector<PlacedOutline> placed;
    PangoLayoutIter* iterator = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iterator);
        // Pango ends each line with a null run. In a do loop, continue still evaluates the
        // condition, so the iterator moves on.
        if (run == nullptr) {
            continue;
        }
        const TextSubtitleStyle* style = styleAt(cue, static_cast<std::size_t>(run->item->offset));
        if (style == nullptr || !style->outline) {
            continue;
        }
        PangoRectangle logical{};
        pango_layout_iter_get_run_extents(iterator, nullptr, &logical);
        const double baseline = y + static_cast<double>(pango_layout_iter_get_baseline(iterator)) / PANGO_SCALE;
        const double start = x + static_cast<double>(logical.x) / PANGO_SCALE;
        int units = 0; // the glyph's position along the run, as pango adds it up
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo& glyph = run->glyphs->glyphs[i];
            const auto [gx, phaseX] =
                onGrid(start + static_cast<double>(units + glyph.geometry.x_offset) / PANGO_SCALE);
            const auto [gy, phaseY] = onGrid(baseline + static_cast<double>(glyph.geometry.y_offset) / PANGO_SCALE);
            // The advance is added before empty glyphs are skipped, since they still take up room
            // and push the next glyph along.
            units += glyph.geometry.width;
            if (glyph.glyph == PANGO_GLYPH_EMPTY) {
                continue;
            }
            auto mask = internal::glyphOutlines().outline(
                run->item->analysis.font, glyph.glyph, style->strokeWidth(), phaseX, phaseY);
            if (!mask->coverage.empty()) {
                const int left = gx + mask->x;
                const int top = gy + mask->y;
                placed.push_back({std::move(mask), left, top});
            }
        }
    } while (pango_layout_iter_next_run(iterator) != 0);
    pango_layout_iter_free(iterator);
    return placed;
}

// Draws the outlines of the outlined runs in black over what is drawn: the glyphs' kept outlines gathered in one
// coverage layer (each over the others), laid on the canvas in one go; the layout's top left at (x, y).
void drawOutlines(cairo_t* context, PangoLayout* layout, const TextSubtitleStyledCue& cue, double x, double y)
{
    const std::vector<PlacedOutline> placed = glyphOutlines(layout, cue, x, y);
    if (placed.empty()) {
        return;
    }
    int left = placed.front().x;
    int top = placed.front().y;
    int right = left;
    int bottom = top;
    for (const PlacedOutline& glyph : placed) {
        left = std::min(left, glyph.x);
        top = std::min(top, glyph.y);
        right = std::max(right, glyph.x + glyph.mask->width);
        bottom = std::max(bottom, glyph.y + glyph.mask->height);
    }
    const internal::SurfacePtr layer(cairo_image_surface_create(CAIRO_FORMAT_A8, right - left, bottom - top));
    if (cairo_surface_status(layer.get()) != CAIRO_STATUS_SUCCESS) {
        return;
    }
    // Cairo wants a flush before its pixels are touched directly and mark_dirty afterwards. Rows
    // lie a stride apart, which cairo may pad beyond the width.
    cairo_surface_flush(layer.get());
    unsigned char* data = cairo_image_surface_get_data(layer.get());
    const int stride = cairo_image_surface_get_stride(layer.get());
    for (const PlacedOutline& glyph : placed) {
        for (int row = 0; row < glyph.mask->height; ++row) {
            const std::uint8_t* from = glyph.mask->coverage.data() + static_cast<std::size_t>(row) * glyph.mask->width;
            unsigned char* to = data + static_cast<std::ptrdiff_t>(glyph.y - top + row) * stride + (glyph.x - left);
            for (int column = 0; column < glyph.mask->width; ++column) {
                const unsigned over = from[column];
                const unsigned under = to[column];
                // Two coverages combine as their sum minus their product, rounded, so overlapping
                // strokes do not overflow: 128 over 128 gives 256 - 64 = 192, and 255 over 255
                // stays 255.
                to[column] = static_cast<unsigned char>(under + over - (under * over + 127) / 255);
            }
        }
    }
    cairo_surface_mark_dirty(layer.get());
    cairo_set_source_rgba(context, 0, 0, 0, 1);
    cairo_mask_surface(context, layer.get(), left, top);
}

// Draws the shadows of the box's shadowed runs: their glyphs in black moved right and down, blurred.
void drawShadows(cairo_t* context, const TextSubtitleBox& box, int canvasWidth, int canvasHeight)
{
    // The whole box shares one shadow position and blur, taken from the largest offset among its
    // shadowed runs; with none shadowed it stays 0 and nothing is drawn.
    double offset = 0;
    for (const TextSubtitleStyledRun& run : box.cue.runs) {
        if (run.style.shadow) {
            offset = std::max(offset, run.style.shadowOffset());
        }
    }
    if (offset <= 0) {
        return;
    }
    // The shadow's plane: the box moved by the offset, with room for the blur (three sigmas) on every side.
    const double sigma = offset / 2;
    // An offset of 4 gives a sigma of 2 and a margin of 6 + 1 = 7, so a box from 100 to 300 gets a
    // plane from 97 to 311, cut to the canvas.
    const int margin = static_cast<int>(std::ceil(3 * sigma)) + 1;
    const int left = std::max(0, static_cast<int>(std::floor(box.box.minX() + offset)) - margin);
    const int top = std::max(0, static_cast<int>(std::floor(box.box.minY() + offset)) - margin);
    const int right = std::min(canvasWidth, static_cast<int>(std::ceil(box.box.maxX() + offset)) + margin);
    const int bottom = std::min(canvasHeight, static_cast<int>(std::ceil(box.box.maxY() + offset)) + margin);
    if (right <= left || bottom <= top) {
        return;
    }
    const int width = right - left;
    const int height = bottom - top;
    const internal::SurfacePtr layer(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    if (cairo_surface_status(layer.get()) != CAIRO_STATUS_SUCCESS) {
        return;
    }
    {
        const internal::ContextPtr shadow(cairo_create(layer.get()));
        const LayoutPtr layout = cueLayout(shadow.get(), box.cue, box.box.width(), Paint::ShadowMask);
        if (!layout) {
            return;
        }
        cairo_move_to(shadow.get(), box.box.minX() + offset - left, box.box.minY() + offset - top);
        pango_cairo_show_layout(shadow.get(), layout.get());
    }
    cairo_surface_flush(layer.get());
    unsigned char* data = cairo_image_surface_get_data(layer.get());
    const int stride = cairo_image_surface_get_stride(layer.get());
    std::vector<float> plane(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            plane[static_cast<std::size_t>(y) * width + x] = data[static_cast<std::ptrdiff_t>(y) * stride + x] / 255.0f;
        }
    }
    platform::gaussianBlur(plane, width, height, sigma);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            data[static_cast<std::ptrdiff_t>(y) * stride + x] = static_cast<unsigned char>(
                std::lround(std::clamp(plane[static_cast<std::size_t>(y) * width + x], 0.0f, 1.0f) * 255));
        }
    }
    cairo_surface_mark_dirty(layer.get());
    cairo_set_source_rgba(context, 0, 0, 0, 1);
    cairo_mask_surface(context, layer.get(), left, top);
}

// Adds the path clockwise from the top right corner; cairo joins one arc to the next with a
// straight edge, and the caller fills it. The radius is held to half the shorter side, so a radius
// of 2 on a rectangle 3 high becomes 1.5 and the arcs do not cross.
void roundedRect(cairo_t* context, const platform::Rect& rect, double radius)
{
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    constexpr double kQuarter = G_PI / 2;
    cairo_new_sub_path(context);
    cairo_arc(context, rect.maxX() - r, rect.minY() + r, r, -kQuarter, 0);
    cairo_arc(context, rect.maxX() - r, rect.maxY() - r, r, 0, kQuarter);
    cairo_arc(context, rect.minX() + r, rect.maxY() - r, r, kQuarter, 2 * kQuarter);
    cairo_arc(context, rect.minX() + r, rect.minY() + r, r, 2 * kQuarter, 3 * kQuarter);
    cairo_close_path(context);
}

} // namespace

// Asks the cache before making a surface, so a cue measured again at the same width costs only the
// lookup while its layout is kept. The height passed in does not limit the result. Text that is
// not UTF-8 and a failed surface both give an empty size.
platform::Size PangoTextSubtitleMeasurer::measure(const TextSubtitleStyledCue& cue, double width, double)
{
    LayoutPtr layout = isValidUtf8(cue.text) ? internal::cueLayouts().find(cue, width, Paint::Text) : nullptr;
    if (!layout) {
        const internal::SurfacePtr surface = internal::transparentSurface(1, 1);
        if (!surface) {
            return {};
        }
        const internal::ContextPtr context(cairo_create(surface.get()));
        layout = cueLayout(context.get(), cue, width, Paint::Text);
    }
    if (!layout) {
        return {};
    }
    PangoRectangle logical{};
    // The logical extents count advances and line heights instead of ink, so the size does not
    // hang on which letters have descenders. The width is that of the widest line, not the wrap
    // width.
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

namespace internal {

// What the raster drew last, and the pixels that drawing touched.
struct TextDrawing {
    int width = 0;
    int height = 0;
    std::vector<TextSubtitleBox> boxes;
    platform::Rect video;
    double alpha = 1;
    PixelBox drawn;
};

} // namespace internal

TextSubtitleRaster::TextSubtitleRaster()
    : raster_(std::make_unique<internal::SubtitleRaster>())
{
}

// Defined here because the header only declares the two internal types, and unique_ptr needs them
// complete to delete them.
TextSubtitleRaster::~TextSubtitleRaster() = default;

const BitmapSubtitleImage& TextSubtitleRaster::draw(
    int width, int height, const std::vector<TextSubtitleBox>& boxes, const platform::Rect& video, double alpha)
{
    if (last_ && last_->width == width && last_->height == height && last_->video == video && last_->boxes == boxes) {
        if (last_->alpha == alpha) {
            return raster_->image(); // the cues on screen, unchanged
        }
        last_->alpha = alpha; // the surface still holds the drawing: only read back again
        return raster_->finish(last_->drawn, alpha);
    }
    // Forgotten before the surface is touched: if begin fails, no record claims the old drawing is
    // still there, and the next call paints afresh.
    last_.reset();
    cairo_t* context = raster_->begin(width, height);
    if (context == nullptr) {
        return raster_->finish({}, alpha);
    }
    const internal::PixelBox limit =
        internal::PixelBox::around(video.minX(), video.minY(), video.width(), video.height(), 0, width, height);
    internal::PixelBox drawn;
    // The clip is set before the first box, so backgrounds, shadows, text and outlines, all
    // painted through this context, stay inside the video.
    cairo_rectangle(context, video.minX(), video.minY(), video.width(), video.height());
    cairo_clip(context);
    for (const TextSubtitleBox& box : boxes) {
        if (box.background) {
            const TextSubtitleColor& back = *box.background;
            roundedRect(context, box.backgroundRect, 2);
            cairo_set_source_rgba(context, back.red, back.green, back.blue, back.alpha);
            cairo_fill(context);
        }
        drawShadows(context, box, width, height);
        const LayoutPtr layout = cueLayout(context, box.cue, box.box.width(), Paint::Text);
        if (!layout) {
            continue;
        }
        // Centred within the box: the layout's own width is the box's.
        cairo_move_to(context, box.box.minX(), box.box.minY());
        pango_cairo_show_layout(context, layout.get());
        drawOutlines(context, layout.get(), box.cue, box.box.minX(), box.box.minY());
        // What the box may have touched: its background, its glyphs (which may reach past the box a little), their
        // strokes and their shadows with the blur's reach.
        double reach = 0;
        for (const TextSubtitleStyledRun& run : box.cue.runs) {
            reach = std::max(reach, run.style.fontSize * 0.5 + run.style.strokeWidth());
            if (run.style.shadow) {
                // A shadow reaches its offset plus three sigmas of half the offset, 2.5 offsets in
                // all, and 2 pixels more for the margin and rounding: size 40 with offset 4 gives
                // 20 + 10 + 2 = 32.
                reach = std::max(reach, run.style.fontSize * 0.5 + run.style.shadowOffset() * 2.5 + 2);
            }
        }
        const internal::PixelBox box1 = internal::PixelBox::around(
            box.backgroundRect.minX(),
            box.backgroundRect.minY(),
            box.backgroundRect.width(),
            box.backgroundRect.height(),
            reach,
            width,
            height);
        drawn = drawn.united(
            {std::max(box1.x0, limit.x0),
             std::max(box1.y0, limit.y0),
             std::min(box1.x1, limit.x1),
             std::min(box1.y1, limit.y1)});
    }
    last_ = std::make_unique<internal::TextDrawing>(internal::TextDrawing{width, height, boxes, video, alpha, drawn});
    return raster_->finish(drawn, alpha);
}

// Returning by value copies the picture out, which is needed because draw answers with a reference
// into a raster that ends with this function.
BitmapSubtitleImage drawTextSubtitleCanvas(
    int width, int height, const std::vector<TextSubtitleBox>& boxes, const platform::Rect& video, double alpha)
{
    TextSubtitleRaster raster;
    return raster.draw(width, height, boxes, video, alpha);
}

// Layouts and outlines hold references to fonts from the map, so they are let go before it.
// Emptying the slot makes the next use create a new map, and a second call finds nothing to unref.
void releaseTextSubtitleFontCaches()
{
    internal::cueLayouts().clear();
    internal::glyphOutlines().clear();
    PangoFontMap*& slot = fontMapSlot();
    if (slot != nullptr) {
        g_object_unref(slot);
        slot = nullptr;
    }
}

} // namespace cvii::player
