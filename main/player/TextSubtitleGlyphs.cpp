/*
 * Keeps laid out cues and stroked glyph outlines so that redraws need not repeat the work. The
 * layout cache is a capped list ordered from least to most recently used; the outline cache is a
 * hash map that empties itself whole when a new mask would pass its budget. Both hold references
 * on the pango objects they keep, which have to be given back when an entry goes. The two
 * accessors at the end hand out the shared instances.
 */
#include "main/player/internal/TextSubtitleGlyphs.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "main/player/internal/SubtitleCairo.h"

namespace cvii::player::internal {

LayoutPtr CueLayoutCache::find(const TextSubtitleStyledCue& cue, double width, Paint paint)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.width == width && entry.paint == paint && entry.cue == cue;
    });
    if (found == entries_.end()) {
        return nullptr;
    }
    // Moves the hit to the most recent end: A, B, C becomes B, C, A when A is found. The iterator
    // then no longer points at the hit, so the layout is read from the back.
    std::rotate(found, found + 1, entries_.end());
    PangoLayout* layout = entries_.back().layout.get();
    g_object_ref(layout);
    return LayoutPtr(layout);
}

// Does not look for an equal entry, so callers try find first. When full, the front entry goes,
// the one unused the longest.
void CueLayoutCache::keep(const TextSubtitleStyledCue& cue, double width, Paint paint, PangoLayout* layout)
{
    if (entries_.size() >= kCapacity) {
        entries_.erase(entries_.begin());
    }
    g_object_ref(layout);
    entries_.push_back(Entry{cue, width, paint, LayoutPtr(layout)});
}

std::size_t GlyphOutlineCache::KeyHash::operator()(const Key& key) const
{
    std::size_t hash = std::hash<const void*>()(key.font);
    const auto mix = [&hash](std::size_t value) {
        hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    };
    mix(key.glyph);
    mix(std::hash<double>()(key.strokeWidth));
    // Both phases lie in [0, kSubpixels): one small number tells them apart.
    mix(static_cast<std::size_t>(key.phaseX) * kSubpixels + static_cast<std::size_t>(key.phaseY));
    return hash;
}

GlyphOutlineCache::~GlyphOutlineCache()
{
    clear();
}

void GlyphOutlineCache::clear()
{
    // Each entry took its own reference on the font, which the raw pointers in the keys would not
    // give back by themselves.
    for (const auto& [key, mask] : masks_) {
        g_object_unref(key.font);
    }
    masks_.clear();
    cost_ = 0;
}

namespace {

// Strokes the glyph into a new mask: its ink box grown by half the stroke and a pixel for the anti-aliased edge
// (and the phase), the glyph's origin at the phase within the mask's anchor pixel.
CoverageMask strokeGlyph(PangoFont* font, PangoGlyph glyph, double strokeWidth, int phaseX, int phaseY)
{
    PangoRectangle ink{};
    pango_font_get_glyph_extents(font, glyph, &ink, nullptr);
    // A stroke 3 wide reaches 2.5 pixels: ink from 1 to 11 gives x = floor(-1.5) = -2 and a width
    // of 14 + 1 + 2 = 17. The extra pixel leaves room for a phase of up to 7/8.
    const double reach = strokeWidth / 2 + 1;
    const auto scaled = [](int units) {
        return static_cast<double>(units) / PANGO_SCALE;
    };
    CoverageMask mask;
    mask.x = static_cast<int>(std::floor(scaled(ink.x) - reach));
    mask.y = static_cast<int>(std::floor(scaled(ink.y) - reach));
    mask.width = static_cast<int>(std::ceil(scaled(ink.x + ink.width) + reach)) + 1 - mask.x;
    mask.height = static_cast<int>(std::ceil(scaled(ink.y + ink.height) + reach)) + 1 - mask.y;
    if (ink.width <= 0 || ink.height <= 0 || mask.width <= 0 || mask.height <= 0) {
        return {};
    }
    const SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, mask.width, mask.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return {};
    }
    {
        const ContextPtr context(cairo_create(surface.get()));
        PangoGlyphString* one = pango_glyph_string_new();
        pango_glyph_string_set_size(one, 1);
        one->glyphs[0].glyph = glyph;
        one->glyphs[0].geometry = PangoGlyphGeometry{0, 0, 0};
        one->glyphs[0].attr.is_cluster_start = 1;
        one->log_clusters[0] = 0;
        cairo_move_to(
            context.get(),
            -mask.x + static_cast<double>(phaseX) / GlyphOutlineCache::kSubpixels,
            -mask.y + static_cast<double>(phaseY) / GlyphOutlineCache::kSubpixels);
        pango_cairo_glyph_string_path(context.get(), font, one);
        pango_glyph_string_free(one);
        cairo_set_source_rgba(context.get(), 0, 0, 0, 1);
        cairo_set_line_width(context.get(), strokeWidth);
        // Mitred joins could spike beyond half the stroke at sharp corners and be cut off by the
        // mask; round ones stay within the reach.
        cairo_set_line_join(context.get(), CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(context.get());
    }
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    mask.coverage.resize(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height));
    for (int row = 0; row < mask.height; ++row) {
        std::copy_n(
            data + static_cast<std::ptrdiff_t>(row) * stride,
            mask.width,
            mask.coverage.data() + static_cast<std::size_t>(row) * mask.width);
    }
    return mask;
}

} // namespace

std::shared_ptr<const CoverageMask> GlyphOutlineCache::outline(
    PangoFont* font, PangoGlyph glyph, double strokeWidth, int phaseX, int phaseY)
{
    const Key key{font, glyph, strokeWidth, phaseX, phaseY};
    if (const auto found = masks_.find(key); found != masks_.end()) {
        return found->second;
    }
    auto mask = std::make_shared<const CoverageMask>(strokeGlyph(font, glyph, strokeWidth, phaseX, phaseY));
    // A mask dearer than the whole budget is still kept after the clear. Masks already handed out
    // live on through their shared pointers.
    if (cost_ + mask->cost() > kBudget) {
        clear();
    }
    cost_ += mask->cost();
    // The key holds the font's bare address; the reference keeps that address from passing to
    // another font while the entry lives.
    g_object_ref(font);
    masks_.emplace(key, mask);
    return mask;
}

CueLayoutCache& cueLayouts()
{
    static CueLayoutCache cache;
    return cache;
}

GlyphOutlineCache& glyphOutlines()
{
    static GlyphOutlineCache cache;
    return cache;
}

} // namespace cvii::player::internal
