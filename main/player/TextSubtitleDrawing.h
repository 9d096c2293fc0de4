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
// background, then the shadows of its shadowed runs, its text and the outlines of its outlined runs; then the
// whole canvas at `alpha`. Straight RGBA. Main thread.
BitmapSubtitleImage drawTextSubtitleCanvas(
    int width, int height, const std::vector<TextSubtitleBox>& boxes, const platform::Rect& video, double alpha);

namespace internal {
class SubtitleRaster;
} // namespace internal

// The text canvas drawn again and again (a view's redraws): only what the last drawing and this one touch is
// cleared and read back. What draw() answers stays valid until the next draw. Main thread.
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
};

// Lets go of the font map the subtitles are measured and drawn with (before a leak check at the end of a run).
void releaseTextSubtitleFontCaches();

} // namespace cvii::player
