// Text subtitles measured and drawn with pango and cairo: plain text with attribute lists (never markup), the
// system font DejaVu Sans, sizes absolute (a point is a pixel).
#pragma once

#include <memory>
#include <vector>

#include "main/player/BitmapSubtitleImage.h"
#include "main/player/TextSubtitleLayout.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::player {

// The family every run falls back to.
inline constexpr const char* kTextSubtitleSystemFont = "DejaVu Sans";

// Measures with pango: the cue's logical extents laid out centred and wrapped (at word boundaries, else between
// characters) to the width. A cue whose text is not UTF-8 measures as nothing. Main thread.
class PangoTextSubtitleMeasurer final : public TextSubtitleMeasurer {
public:
    platform::Size measure(const TextSubtitleStyledCue& cue, double width, double height) override;
};

// The text canvas drawn over transparent: `width` × `height` pixels, one a point, clipped to `video`; each box's
// background, then the shadows of its shadowed runs, its text and the outlines of its outlined runs (each glyph's
// outline at the glyph's position rounded to an eighth of a pixel); then the whole canvas at `alpha`. Straight RGBA.
// Main thread.
BitmapSubtitleImage drawTextSubtitleCanvas(
    int width, int height, const std::vector<TextSubtitleBox>& boxes, const platform::Rect& video, double alpha);

namespace internal {
class SubtitleRaster;
struct TextDrawing;
} // namespace internal

// The text canvas drawn again and again (a view's redraws): only what the last drawing and this one touch is
// cleared and read back. The same boxes on the same canvas are not drawn again: the picture stays as it is, or is
// only read back at another alpha. What draw() answers stays valid until the next draw. The drawing keeps the
// cues' layouts and the glyphs' outlines for later cues (see releaseTextSubtitleFontCaches). Main thread.
class TextSubtitleRaster {
public:
    TextSubtitleRaster();
    ~TextSubtitleRaster();
    TextSubtitleRaster(const TextSubtitleRaster&) = delete;
    TextSubtitleRaster& operator=(const TextSubtitleRaster&) = delete;

    // As drawTextSubtitleCanvas.
    const BitmapSubtitleImage& draw(
        int width, int height, const std::vector<TextSubtitleBox>& boxes, const platform::Rect& video, double alpha);

private:
    std::unique_ptr<internal::SubtitleRaster> raster_;
    std::unique_ptr<internal::TextDrawing> last_; // what the surface holds now; nothing before a drawing
};

// Lets go of the font map the subtitles are measured and drawn with, and of the layouts and glyph outlines kept
// with it (before a leak check at the end of a run).
void releaseTextSubtitleFontCaches();

} // namespace cvii::player
