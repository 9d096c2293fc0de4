#include "main/player/BitmapSubtitleCanvas.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>

#include "main/player/internal/SubtitleCairo.h"

namespace cvii::player {

namespace internal {

SurfacePtr transparentSurface(int width, int height)
{
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 0), std::max(height, 0)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    return surface;
}

SurfacePtr surfaceFromImage(const BitmapSubtitleImage& image)
{
    SurfacePtr surface = transparentSurface(image.width, image.height);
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
            const auto premultiplied = [a](std::uint32_t c) {
                return (c * a + 127) / 255;
            };
            row[x] = (a << 24) | (premultiplied(source[x * 4]) << 16) | (premultiplied(source[x * 4 + 1]) << 8) |
                premultiplied(source[x * 4 + 2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

BitmapSubtitleImage imageFromSurface(cairo_surface_t* surface, double alpha)
{
    BitmapSubtitleImage image;
    cairo_surface_flush(surface);
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    image.pixels.assign(image.cost(), 0);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const double fraction = std::clamp(alpha, 0.0, 1.0);
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t pixel = row[x];
            const std::uint32_t a = pixel >> 24;
            if (a == 0) {
                continue;
            }
            // Straight colour from premultiplied; the canvas alpha changes only the alpha.
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t value = (pixel >> (16 - 8 * c)) & 0xff;
                out[x * 4 + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (value * 255 + a / 2) / a));
            }
            out[x * 4 + 3] = static_cast<std::uint8_t>(std::lround(a * fraction));
        }
    }
    return image;
}

} // namespace internal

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
            auto made = std::make_shared<const BitmapSubtitleStyled>(restyleBitmapSubtitle(*image, appearance_));
            ++restyles_;
            styled_.insert(name, made, made->cost());
            styled = std::move(made);
        }
        const platform::Rect where = styledBitmapSubtitleRect(rect, *styled, image->width, image->height);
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

BitmapSubtitleImage drawBitmapSubtitleCanvas(
    int width,
    int height,
    const std::vector<BitmapSubtitlePicture>& pictures,
    const std::optional<platform::Rect>& clip,
    double alpha)
{
    const internal::SurfacePtr canvas = internal::transparentSurface(width, height);
    if (!canvas) {
        return {};
    }
    const internal::ContextPtr context(cairo_create(canvas.get()));
    if (clip) {
        cairo_rectangle(context.get(), clip->minX(), clip->minY(), clip->width(), clip->height());
        cairo_clip(context.get());
    }
    for (const BitmapSubtitlePicture& picture : pictures) {
        if (!picture.image || picture.image->isEmpty() || picture.rect.isEmpty()) {
            continue;
        }
        const internal::SurfacePtr source = internal::surfaceFromImage(*picture.image);
        if (!source) {
            continue;
        }
        cairo_save(context.get());
        cairo_rectangle(
            context.get(), picture.rect.minX(), picture.rect.minY(), picture.rect.width(), picture.rect.height());
        cairo_clip(context.get());
        cairo_translate(context.get(), picture.rect.minX(), picture.rect.minY());
        cairo_scale(
            context.get(), picture.rect.width() / picture.image->width, picture.rect.height() / picture.image->height);
        cairo_set_source_surface(context.get(), source.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(context.get()), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(context.get()), CAIRO_EXTEND_PAD);
        cairo_paint(context.get());
        cairo_restore(context.get());
    }
    return internal::imageFromSurface(canvas.get(), alpha);
}

} // namespace cvii::player
