/*
 * Works out which pictures of a cue are shown and where, keeps them decoded and restyled, and
 * paints them with cairo into a straight RGBA image. BitmapSubtitlePictures::frame places the
 * pictures and names those still to be loaded; what was fetched comes back through pictureArrived,
 * so that a later frame can find it in the cache. BitmapSubtitleRaster::draw paints a frame's
 * pictures between SubtitleRaster::begin and finish, which have to be called in that order. The
 * raster keeps its surface and output image between draws and uses the box of the last drawing to
 * limit clearing and copying.
 */
#include "main/player/BitmapSubtitleCanvas.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>

#include "main/player/internal/SubtitleCairo.h"

namespace cvii::player {

namespace internal {

SurfacePtr transparentSurface(int width, int height)
{
    // Cairo reports a failure through an error surface and not a null pointer, so the status has
    // to be asked. A negative side is taken as 0.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 0), std::max(height, 0)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    return surface;
}

SurfacePtr surfaceFromImage(const BitmapSubtitleImage& image)
{
    SurfacePtr surface = transparentSurface(image.width, image.height);
    // The loop below goes by width and height alone, so a pixel buffer of another length is turned
    // down before it could be read past its end.
    if (!surface || image.pixels.size() != image.cost()) {
        return nullptr;
    }
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t* source = image.pixel(0, y);
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t a = source[x * 4 + 3];
            // Cairo's ARGB32 holds colour already multiplied by alpha, in one native 32-bit word
            // with alpha on top. Colour 128 at alpha 128 gives (16384 + 127) / 255 = 64.
            const auto premultiplied = [a](std::uint32_t c) {
                return (c * a + 127) / 255;
            };
            row[x] = (a << 24) | (premultiplied(source[x * 4]) << 16) | (premultiplied(source[x * 4 + 1]) << 8) |
                premultiplied(source[x * 4 + 2]);
        }
    }
    // Cairo may hold its own copy of the pixels, so it has to be told of writes made directly to
    // the memory; the flush before them is the other half of that rule.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// The whole pixels that a rectangle touches, widened by the margin and cut to the canvas. With x
// 10.2, w 5 and margin 1 the columns run from floor(9.2) = 9 up to, but not including, ceil(16.2)
// = 17. The negated tests also send a NaN size to the empty box.
PixelBox PixelBox::around(double x, double y, double w, double h, double margin, int width, int height)
{
    const auto clampTo = [](double value, int limit) {
        return static_cast<int>(std::clamp(value, 0.0, static_cast<double>(limit)));
    };
    if (!(w > 0) || !(h > 0)) {
        return {};
    }
    return {
        clampTo(std::floor(x - margin), width),
        clampTo(std::floor(y - margin), height),
        clampTo(std::ceil(x + w + margin), width),
        clampTo(std::ceil(y + h + margin), height)};
}

PixelBox PixelBox::united(const PixelBox& other) const
{
    if (isEmpty()) {
        return other;
    }
    if (other.isEmpty()) {
        return *this;
    }
    return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
}

cairo_t* SubtitleRaster::begin(int width, int height)
{
    if (!surface_ || image_.width != width || image_.height != height) {
        context_.reset();
        surface_ = transparentSurface(width, height);
        if (!surface_) {
            image_ = {};
            return nullptr;
        }
        image_.width = width;
        image_.height = height;
        image_.pixels.assign(image_.cost(), 0);
        lastDrawn_ = {};
    } else if (!lastDrawn_.isEmpty()) {
        // The surface is reused, so the last drawing has to go; clearing its box is enough, since
        // the rest of the canvas is still transparent.
        const ContextPtr clear(cairo_create(surface_.get()));
        cairo_set_operator(clear.get(), CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(
            clear.get(), lastDrawn_.x0, lastDrawn_.y0, lastDrawn_.x1 - lastDrawn_.x0, lastDrawn_.y1 - lastDrawn_.y0);
        cairo_fill(clear.get());
    }
    context_.reset(cairo_create(surface_.get()));
    return context_.get();
}

const BitmapSubtitleImage& SubtitleRaster::finish(PixelBox drawn, double alpha)
{
    context_.reset();
    if (!surface_) {
        return image_;
    }
    for (int y = lastDrawn_.y0; y < lastDrawn_.y1; ++y) {
        std::fill_n(
            image_.pixels.data() + (static_cast<std::size_t>(y) * image_.width + lastDrawn_.x0) * 4,
            static_cast<std::size_t>(lastDrawn_.x1 - lastDrawn_.x0) * 4,
            0);
    }
    cairo_surface_flush(surface_.get());
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    // Alpha as a whole number of 255ths: 0.5 becomes 128, so an opaque pixel leaves with alpha
    // (255 × 128 + 127) / 255 = 128.
    const auto fraction = static_cast<std::uint32_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
    for (int y = drawn.y0; y < drawn.y1; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t* out = image_.pixels.data() + static_cast<std::size_t>(y) * image_.width * 4;
        for (int x = drawn.x0; x < drawn.x1; ++x) {
            const std::uint32_t pixel = row[x];
            const std::uint32_t a = pixel >> 24;
            if (a == 0) {
                continue;
            }
            // Straight colour from premultiplied; the canvas alpha changes only the alpha.
            for (int c = 0; c < 3; ++c) {
                // Channel c sits at bit 16, 8 or 0 of the word. A premultiplied 64 at alpha 128
                // comes back as (64 × 255 + 64) / 128 = 128. The test above keeps a zero alpha
                // away from this division.
                const std::uint32_t value = (pixel >> (16 - 8 * c)) & 0xff;
                out[x * 4 + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (value * 255 + a / 2) / a));
            }
            out[x * 4 + 3] = static_cast<std::uint8_t>((a * fraction + 127) / 255);
        }
    }
    lastDrawn_ = drawn;
    return image_;
}

} // namespace internal

// The result points into cue.rectangles, so it must not outlive the cue. A cue 1920 wide over a
// video 960 wide that starts at 100 has sx = 0.5, and a bitmap at x 400 lands at 100 + 200 = 300.
std::vector<std::pair<const LibrarySubtitleBitmap*, platform::Rect>> bitmapSubtitlePlacement(
    const LibrarySubtitleDisplay& cue, const platform::Rect& video, bool forcedOnly, bool trackForced)
{
    std::vector<std::pair<const LibrarySubtitleBitmap*, platform::Rect>> placed;
    if (cue.width <= 0 || cue.height <= 0) {
        return placed;
    }
    const double sx = video.width() / static_cast<double>(cue.width);
    const double sy = video.height() / static_cast<double>(cue.height);
    for (const LibrarySubtitleBitmap& bitmap : cue.rectangles) {
        if (forcedOnly && !trackForced && !bitmap.force) {
            continue;
        }
        if (bitmap.width <= 0 || bitmap.height <= 0) {
            continue;
        }
        placed.emplace_back(
            &bitmap,
            platform::Rect(
                video.minX() + static_cast<double>(bitmap.x) * sx,
                video.minY() + static_cast<double>(bitmap.y) * sy,
                static_cast<double>(bitmap.width) * sx,
                static_cast<double>(bitmap.height) * sy));
    }
    return placed;
}

BitmapSubtitlePictures::BitmapSubtitlePictures()
    : decoded_(kBitmapSubtitleCacheBytes)
    , styled_(kBitmapSubtitleCacheBytes)
{
}

void BitmapSubtitlePictures::setAppearance(const LibrarySubtitleAppearance& appearance)
{
    if (appearance == appearance_) {
        return;
    }
    // The restyled cache is keyed by file name alone, so pictures made for the old colour or edge
    // would otherwise still be found under the new one.
    if (appearance.color != appearance_.color || appearance.edge != appearance_.edge) {
        styled_.clear();
    }
    appearance_ = appearance;
}

BitmapSubtitleFrame BitmapSubtitlePictures::frame(
    const LibrarySubtitleDisplay& cue, const platform::Rect& video, bool forcedOnly, bool trackForced)
{
    using Appearance = LibrarySubtitleAppearance;
    BitmapSubtitleFrame frame;
    const auto placed = bitmapSubtitlePlacement(cue, video, forcedOnly, trackForced);
    std::vector<platform::Rect> rects;
    rects.reserve(placed.size());
    for (const auto& entry : placed) {
        rects.push_back(entry.second);
    }
    rects = appearance_.bitmapRects(rects, video);
    if (appearance_.size != Appearance::Size::Original || appearance_.edge != Appearance::Edge::Original) {
        frame.clip = video;
    }
    const bool plain =
        appearance_.color == Appearance::Color::Original && appearance_.edge == Appearance::Edge::Original;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const std::string& name = placed[i].first->image;
        const platform::Rect& rect = rects[i];
        const auto image = decoded_.find(name);
        if (!image) {
            if (!missing_.contains(name) &&
                std::find(frame.toLoad.begin(), frame.toLoad.end(), name) == frame.toLoad.end()) {
                frame.toLoad.push_back(name);
            }
            continue;
        }
        if (plain) {
            frame.pictures.push_back({name, image, rect});
            continue;
        }
        auto styled = styled_.find(name);
        if (!styled) {
            // The new picture is used directly as well as inserted, because the cache does not
            // keep an entry that costs more than its whole limit.
            auto made = std::make_shared<const BitmapSubtitleStyled>(restyleBitmapSubtitle(*image, appearance_));
            ++restyles_;
            styled_.insert(name, made, made->cost());
            styled = std::move(made);
        }
        const platform::Rect where = styledBitmapSubtitleRect(rect, *styled, image->width, image->height);
        // The aliasing pointer shows the image but owns the whole styled entry, so the frame keeps
        // it alive even after the cache drops it.
        frame.pictures.push_back({name, std::shared_ptr<const BitmapSubtitleImage>(styled, &styled->image), where});
    }
    return frame;
}

void BitmapSubtitlePictures::pictureArrived(const std::string& name, const Result<std::string>& png)
{
    if (!png) {
        missing_.insert(name);
        return;
    }
    auto image = decodeBitmapSubtitlePng(*png);
    if (!image) {
        missing_.insert(name);
        return;
    }
    auto shared = std::make_shared<const BitmapSubtitleImage>(std::move(image).value());
    decoded_.insert(name, shared, shared->cost());
}

void BitmapSubtitlePictures::reset()
{
    decoded_.clear();
    styled_.clear();
    missing_.clear();
}

BitmapSubtitleRaster::BitmapSubtitleRaster()
    : raster_(std::make_unique<internal::SubtitleRaster>())
{
}

// Defined here, where SubtitleRaster is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
BitmapSubtitleRaster::~BitmapSubtitleRaster() = default;

const BitmapSubtitleImage& BitmapSubtitleRaster::draw(
    int width,
    int height,
    const std::vector<BitmapSubtitlePicture>& pictures,
    const std::optional<platform::Rect>& clip,
    double alpha)
{
    cairo_t* context = raster_->begin(width, height);
    if (context == nullptr) {
        return raster_->finish({}, alpha);
    }
    internal::PixelBox drawn;
    const internal::PixelBox limit = clip
        ? internal::PixelBox::around(clip->minX(), clip->minY(), clip->width(), clip->height(), 0, width, height)
        : internal::PixelBox{0, 0, width, height};
    if (clip) {
        cairo_rectangle(context, clip->minX(), clip->minY(), clip->width(), clip->height());
        cairo_clip(context);
    }
    for (const BitmapSubtitlePicture& picture : pictures) {
        if (!picture.image || picture.image->isEmpty() || picture.rect.isEmpty()) {
            continue;
        }
        const internal::SurfacePtr source = internal::surfaceFromImage(*picture.image);
        if (!source) {
            continue;
        }
        cairo_save(context);
        // The clip is needed because the padded source below covers the whole plane; without it
        // the picture's edge pixels would be painted far outside its rectangle.
        cairo_rectangle(context, picture.rect.minX(), picture.rect.minY(), picture.rect.width(), picture.rect.height());
        cairo_clip(context);
        cairo_translate(context, picture.rect.minX(), picture.rect.minY());
        cairo_scale(
            context, picture.rect.width() / picture.image->width, picture.rect.height() / picture.image->height);
        cairo_set_source_surface(context, source.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
        // Repeating the border pixels keeps the smooth filter from blending the picture's edge
        // with transparency.
        cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
        cairo_paint(context);
        cairo_restore(context);
        // finish copies only what lies in the box it is given, so the box reaches one pixel past
        // the whole pixels that the rectangle touches.
        const internal::PixelBox box = internal::PixelBox::around(
            picture.rect.minX(), picture.rect.minY(), picture.rect.width(), picture.rect.height(), 1, width, height);
        drawn = drawn.united(
            {std::max(box.x0, limit.x0),
             std::max(box.y0, limit.y0),
             std::min(box.x1, limit.x1),
             std::min(box.y1, limit.y1)});
    }
    return raster_->finish(drawn, alpha);
}

BitmapSubtitleImage drawBitmapSubtitleCanvas(
    int width,
    int height,
    const std::vector<BitmapSubtitlePicture>& pictures,
    const std::optional<platform::Rect>& clip,
    double alpha)
{
    BitmapSubtitleRaster raster;
    return raster.draw(width, height, pictures, clip, alpha);
}

} // namespace cvii::player
