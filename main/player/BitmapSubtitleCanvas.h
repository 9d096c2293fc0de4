// What the bitmap subtitle canvas shows for a cue: the pictures that pass the forced filter, placed over the video
// and sized by the appearance, decoded once and restyled once per colour and edge, and the canvas drawn from them.
// The controller that polls the streaming process and follows the player feeds this; it holds no player itself.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Result.h"
#include "main/player/BitmapSubtitleCache.h"
#include "main/player/BitmapSubtitleImage.h"
#include "main/player/LibrarySubtitleAppearance.h"
#include "main/player/LibrarySubtitleRecords.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::player {

// Each cache may hold pictures of this total cost (bytes per row × height).
inline constexpr std::size_t kBitmapSubtitleCacheBytes = 24 * 1024 * 1024;

// One picture on the canvas, in the canvas's coordinates (y down).
struct BitmapSubtitlePicture {
    std::string name; // the picture's file name, as the cue gives it
    std::shared_ptr<const BitmapSubtitleImage> image; // plain or restyled
    platform::Rect rect;
};

// A cue's pictures as the canvas is to show them.
struct BitmapSubtitleFrame {
    std::vector<BitmapSubtitlePicture> pictures; // in cue order, those decoded so far
    std::optional<platform::Rect> clip; // the video rectangle when the size or the edge is not the original
    std::vector<std::string> toLoad; // pictures neither decoded nor known missing, each once, in cue order
};

// Where a cue's pictures go over `video` before the appearance's size: each kept picture's canvas rectangle
// stretched from the cue's canvas over the video. Kept: those that pass the forced filter (all when `forcedOnly` is
// off or the track is itself forced, else those marked forced) and have a width and a height above 0; the others
// are never fetched or drawn. A cue whose canvas has no area keeps nothing.
std::vector<std::pair<const LibrarySubtitleBitmap*, platform::Rect>> bitmapSubtitlePlacement(
    const LibrarySubtitleDisplay& cue, const platform::Rect& video, bool forcedOnly, bool trackForced);

class BitmapSubtitlePictures {
public:
    BitmapSubtitlePictures();

    const LibrarySubtitleAppearance& appearance() const { return appearance_; }
    // A new colour or edge empties the restyled pictures; opacity and size keep them (opacity is the canvas's
    // alpha, size only moves rectangles).
    void setAppearance(const LibrarySubtitleAppearance& appearance);

    // The frame of `cue` over `video`: decoded pictures plain or restyled (a restyled picture is made at its first
    // use and kept), the others to load.
    BitmapSubtitleFrame frame(
        const LibrarySubtitleDisplay& cue, const platform::Rect& video, bool forcedOnly, bool trackForced);

    // A fetched picture (or the failure to fetch it): decoded into the cache, else remembered as missing and
    // never asked for again until reset().
    void pictureArrived(const std::string& name, const Result<std::string>& png);

    // Forgets every picture, decoded, restyled and missing (a new track).
    void reset();

    bool isMissing(const std::string& name) const { return missing_.contains(name); }
    const BitmapSubtitleCache<BitmapSubtitleImage>& decoded() const { return decoded_; }
    const BitmapSubtitleCache<BitmapSubtitleStyled>& styled() const { return styled_; }
    // How many pictures were restyled since creation (each costs a pass of the kernels).
    std::size_t restyleCount() const { return restyles_; }

private:
    LibrarySubtitleAppearance appearance_;
    BitmapSubtitleCache<BitmapSubtitleImage> decoded_;
    BitmapSubtitleCache<BitmapSubtitleStyled> styled_;
    std::set<std::string> missing_;
    std::size_t restyles_ = 0;
};

namespace internal {
class SubtitleRaster;
} // namespace internal

// The bitmap canvas drawn again and again (a view's redraws): what draw() answers stays valid until the next draw.
class BitmapSubtitleRaster {
public:
    BitmapSubtitleRaster();
    ~BitmapSubtitleRaster();
    BitmapSubtitleRaster(const BitmapSubtitleRaster&) = delete;
    BitmapSubtitleRaster& operator=(const BitmapSubtitleRaster&) = delete;

    // As drawBitmapSubtitleCanvas.
    const BitmapSubtitleImage& draw(
        int width,
        int height,
        const std::vector<BitmapSubtitlePicture>& pictures,
        const std::optional<platform::Rect>& clip,
        double alpha);

private:
    std::unique_ptr<internal::SubtitleRaster> raster_;
};

// The canvas drawn over transparent: `width` × `height` pixels, one a point; each picture scaled into its rectangle
// with smooth interpolation, in list order, inside `clip` when there is one; then the whole canvas at `alpha`.
// Straight RGBA.
BitmapSubtitleImage drawBitmapSubtitleCanvas(
    int width,
    int height,
    const std::vector<BitmapSubtitlePicture>& pictures,
    const std::optional<platform::Rect>& clip,
    double alpha);

} // namespace cvii::player
