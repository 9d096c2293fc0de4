// What drawing text subtitles keeps from one cue to the next; included only by the subtitle drawing's own sources.
// Main thread only, like the drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <pango/pangocairo.h>

#include "main/player/TextSubtitleLayout.h"

namespace cvii::player::internal {

struct GObjectFree {
    void operator()(void* object) const { g_object_unref(object); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectFree>;

// How a cue's layout paints its runs.
enum class Paint {
    Text, // the runs' own colours
    ShadowMask, // black where a run casts a shadow, nothing elsewhere
};

// Shaped cues: a layout made for a cue, a width and a paint, kept for the next that asks for the same (the measuring
// and the drawing of one cue, and the same cue on later frames). The least recently used goes first when full.
class CueLayoutCache {
public:
    static constexpr std::size_t kCapacity = 32;

    // A reference of its own to the kept layout; nullptr when none is kept.
    LayoutPtr find(const TextSubtitleStyledCue& cue, double width, Paint paint);
    void keep(const TextSubtitleStyledCue& cue, double width, Paint paint, PangoLayout* layout);
    void clear() { entries_.clear(); }

private:
    struct Entry {
        TextSubtitleStyledCue cue;
        double width = 0;
        Paint paint = Paint::Text;
        LayoutPtr layout;
    };
    std::vector<Entry> entries_; // most recently used last
};

// An 8-bit coverage mask placed on the canvas's pixel grid.
struct CoverageMask {
    int x = 0; // the mask's top left, relative to the anchor pixel it was made for
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage; // width × height, rows top to bottom

    std::size_t cost() const { return coverage.size() + sizeof(CoverageMask); }
};

// The black outline of a glyph of a font at a stroke width, as coverage: stroked once with round joins at each of
// 8 × 8 sub-pixel positions it is asked for, and kept. A glyph is placed at its position rounded to an eighth of a
// pixel, so a glyph drawn again, in this cue or another, is never stroked again. Emptied whole when what it keeps
// passes kBudget bytes.
class GlyphOutlineCache {
public:
    static constexpr std::size_t kBudget = 8 * 1024 * 1024;
    static constexpr int kSubpixels = 8;

    GlyphOutlineCache() = default;
    ~GlyphOutlineCache();
    GlyphOutlineCache(const GlyphOutlineCache&) = delete;
    GlyphOutlineCache& operator=(const GlyphOutlineCache&) = delete;

    // The outline of `glyph` of `font` stroked `strokeWidth` wide, its origin at sub-pixel (`phaseX`, `phaseY`)
    // eighths right of and below the anchor pixel's top left.
    // Shared, so that a mask stays while in use even when the cache is emptied meanwhile.
    std::shared_ptr<const CoverageMask> outline(
        PangoFont* font, PangoGlyph glyph, double strokeWidth, int phaseX, int phaseY);
    void clear();

private:
    struct Key {
        PangoFont* font = nullptr; // a reference is held while the key is kept
        PangoGlyph glyph = 0;
        double strokeWidth = 0;
        int phaseX = 0;
        int phaseY = 0;

        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    std::unordered_map<Key, std::shared_ptr<const CoverageMask>, KeyHash> masks_;
    std::size_t cost_ = 0;
};

// The two caches the text canvas is drawn with.
CueLayoutCache& cueLayouts();
GlyphOutlineCache& glyphOutlines();

} // namespace cvii::player::internal
