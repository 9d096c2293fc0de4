/*
 * Turns bitmap pictures or text cues into an image and puts it on a view's layer. The setters
 * store their input and mark the canvas through setNeedsDisplay, which tells the owner by
 * callback; no setter draws. Each draw passes its raster's image to the shared show, which clears
 * the mark and replaces the layer's contents.
 */
#include "main/player/LibrarySubtitleCanvases.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/ui/UiPixelImage.h"

namespace cvii::player {

LibrarySubtitleCanvasView::LibrarySubtitleCanvasView()
{
    setWantsLayer(true);
}

void LibrarySubtitleCanvasView::setNeedsDisplay()
{
    // The mark is set before the callback runs, so that a callback which draws at once ends with
    // it cleared by show. The callback runs even when the canvas is already marked, so merging
    // repeated calls is left to the owner.
    needsDisplay_ = true;
    if (onNeedsDisplay) {
        onNeedsDisplay();
    }
}

void LibrarySubtitleCanvasView::setAlpha(double alpha)
{
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    setNeedsDisplay();
}

void LibrarySubtitleCanvasView::show(const BitmapSubtitleImage& drawn, bool empty)
{
    needsDisplay_ = false;
    std::shared_ptr<const platform::PixelImage> contents;
    if (!empty && !drawn.isEmpty()) {
        auto image = platform::PixelImage::make(
            drawn.width,
            drawn.height,
            static_cast<std::size_t>(drawn.width) * 4,
            drawn.pixels,
            platform::PixelImage::Alpha::Straight);
        if (image) {
            contents = std::move(*image);
        }
    }
    // Assigned on every path: with nothing to see, or when no image could be made, the null
    // contents take the previous subtitle off the layer.
    layer()->contents = std::move(contents);
}

LibrarySubtitleCanvas::LibrarySubtitleCanvas()
{
    setIdentifier("movieBitmapSubtitles");
}

void LibrarySubtitleCanvas::setPictures(std::vector<BitmapSubtitlePicture> pictures)
{
    pictures_ = std::move(pictures);
    setNeedsDisplay();
}

void LibrarySubtitleCanvas::setClipRect(std::optional<platform::Rect> clip)
{
    if (clip != clipRect_) {
        clipRect_ = clip;
        setNeedsDisplay();
    }
}

const BitmapSubtitleImage& LibrarySubtitleCanvas::draw()
{
    const platform::Rect area = bounds();
    // Sizes are rounded up so that a fractional edge still gets its pixel: 640.2 by 360 points are
    // drawn as 641 by 360 pixels.
    const BitmapSubtitleImage& drawn = raster_.draw(
        static_cast<int>(std::ceil(area.width())),
        static_cast<int>(std::ceil(area.height())),
        pictures_,
        clipRect_,
        alpha());
    show(drawn, pictures_.empty() || alpha() <= 0);
    return drawn;
}

LibrarySubtitleTextCanvas::LibrarySubtitleTextCanvas()
{
    setIdentifier("movieTextSubtitles");
}

void LibrarySubtitleTextCanvas::setCues(std::vector<TextSubtitleCue> cues)
{
    cues_ = std::move(cues);
    setNeedsDisplay();
}

void LibrarySubtitleTextCanvas::setVideoRect(const platform::Rect& rect)
{
    if (rect != videoRect_) {
        videoRect_ = rect;
        setNeedsDisplay();
    }
}

void LibrarySubtitleTextCanvas::setSubtitleAppearance(const LibrarySubtitleAppearance& appearance)
{
    if (appearance != appearance_) {
        appearance_ = appearance;
        setNeedsDisplay();
    }
}

std::vector<TextSubtitleBox> LibrarySubtitleTextCanvas::layout()
{
    return layoutTextSubtitles(cues_, videoRect_, appearance_, measurer_);
}

const BitmapSubtitleImage& LibrarySubtitleTextCanvas::draw()
{
    const platform::Rect area = bounds();
    // The cues are laid out anew for each drawing, so the boxes follow the latest cues, video
    // rectangle and appearance.
    const BitmapSubtitleImage& drawn = raster_.draw(
        static_cast<int>(std::ceil(area.width())),
        static_cast<int>(std::ceil(area.height())),
        layout(),
        videoRect_,
        alpha());
    show(drawn, cues_.empty() || alpha() <= 0);
    return drawn;
}

} // namespace cvii::player
