// The subtitle canvases over the player's video: one of bitmap pictures, one of text cues. Both are flipped,
// click-through and layer-backed; each drawing (one pixel a point over transparent) becomes the layer's contents,
// which a drawing backend shows over the video.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "main/player/BitmapSubtitleCanvas.h"
#include "main/player/LibraryPlayerViews.h"
#include "main/player/LibrarySubtitleAppearance.h"
#include "main/player/TextSubtitleDrawing.h"
#include "main/player/TextSubtitleLayout.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::player {

// What both canvases share: the whole canvas's alpha, the mark for redrawing and the picture the view shows. A canvas
// is layer-backed; each drawing becomes its layer's contents (none while it shows nothing), which a drawing backend
// puts over the video.
class LibrarySubtitleCanvasView : public LibraryClickThroughView {
public:
    LibrarySubtitleCanvasView();

    // Called each time the canvas is marked for redrawing (its owner draws it once, later on the main queue).
    std::function<void()> onNeedsDisplay;

    bool needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay();

    // From 0 to 1 (clamped); another alpha marks the canvas for redrawing.
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);

protected:
    // Clears the mark and makes `drawn` the layer's contents; none when `empty` (nothing to see) or `drawn` has no
    // pixels.
    void show(const BitmapSubtitleImage& drawn, bool empty);

private:
    bool needsDisplay_ = false;
    double alpha_ = 1;
};

// The canvas of bitmap pictures: each picture scaled into its rectangle (canvas coordinates, y down), in list
// order, inside the clip rectangle when there is one, the whole canvas at its alpha. Clicks go through it.
class LibrarySubtitleCanvas final : public LibrarySubtitleCanvasView {
public:
    LibrarySubtitleCanvas();

    const std::vector<BitmapSubtitlePicture>& pictures() const { return pictures_; }
    // Assigning the pictures, another clip or alpha marks the canvas for redrawing.
    void setPictures(std::vector<BitmapSubtitlePicture> pictures);
    const std::optional<platform::Rect>& clipRect() const { return clipRect_; }
    void setClipRect(std::optional<platform::Rect> clip);

    // The canvas drawn at one pixel a point over transparent (straight RGBA), which the view then shows; valid
    // until the next draw.
    const BitmapSubtitleImage& draw();

private:
    std::vector<BitmapSubtitlePicture> pictures_;
    std::optional<platform::Rect> clipRect_;
    BitmapSubtitleRaster raster_;
};

// The canvas of text cues: the cues laid out over the video rectangle (canvas coordinates, y down) in the
// subtitle appearance, the whole canvas at its alpha. Clicks go through it.
class LibrarySubtitleTextCanvas final : public LibrarySubtitleCanvasView {
public:
    LibrarySubtitleTextCanvas();

    // The cues on screen, in the order the player delivered them. Assigning the cues, another video rectangle,
    // appearance or alpha marks the canvas for redrawing.
    const std::vector<TextSubtitleCue>& cues() const { return cues_; }
    void setCues(std::vector<TextSubtitleCue> cues);
    // Zero at first.
    const platform::Rect& videoRect() const { return videoRect_; }
    void setVideoRect(const platform::Rect& rect);
    const LibrarySubtitleAppearance& subtitleAppearance() const { return appearance_; }
    void setSubtitleAppearance(const LibrarySubtitleAppearance& appearance);

    // Where the cues go, measured with pango.
    std::vector<TextSubtitleBox> layout();
    // The canvas drawn at one pixel a point over transparent (straight RGBA), which the view then shows; valid
    // until the next draw.
    const BitmapSubtitleImage& draw();

private:
    std::vector<TextSubtitleCue> cues_;
    platform::Rect videoRect_;
    LibrarySubtitleAppearance appearance_;
    PangoTextSubtitleMeasurer measurer_;
    TextSubtitleRaster raster_;
};

} // namespace cvii::player
