// Images the kit shows: the Dock icon, image cursors, image views and button symbols.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::platform {

// A PNG image (from a file or from bytes) or a system symbol known by name. An image made from a file keeps the
// file's path and its bytes as read then; later changes to the file do not change the image. Its size in points
// starts as its pixel size and can be set (as a 96-pixel image drawn at 48 x 48 points).
class Image {
public:
    // The largest image file or byte string accepted.
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    // Reads a PNG file. Errors: domain "POSIX" when the file cannot be read as a regular file of at most
    // kMaxBytes (symbolic links are followed); domain "Image" code 1 when the bytes are not a PNG image with a
    // valid header and a non-zero size.
    static Result<Image> fromFile(const std::filesystem::path& file);
    // Takes PNG bytes. Errors: domain "Image" code 1 as above, code 2 when there are more than kMaxBytes.
    static Result<Image> fromPngBytes(std::string bytes);
    // A system symbol image by its name (for example "play.fill"). The kit does not check the name.
    // `description` is what assistive technologies read for it (empty for none).
    static Image symbol(std::string_view name, std::string_view description = {});

    // The file the image was read from; nullopt for bytes or a symbol.
    const std::optional<std::filesystem::path>& file() const { return file_; }
    // The PNG bytes; empty for a symbol.
    const std::string& pngBytes() const { return pngBytes_; }
    // The symbol's name; empty for a PNG image.
    const std::string& symbolName() const { return symbolName_; }
    const std::string& accessibilityDescription() const { return accessibilityDescription_; }
    // The PNG's width and height in pixels; zero for a symbol.
    Size pixelSize() const { return pixelSize_; }

    // The size the image is drawn at, in points.
    Size size() const { return size_; }
    void setSize(Size size) { size_ = size; }

    friend bool operator==(const Image&, const Image&) = default;

private:
    Image() = default;

    std::optional<std::filesystem::path> file_;
    std::string pngBytes_;
    std::string symbolName_;
    std::string accessibilityDescription_;
    Size pixelSize_;
    Size size_;
};

} // namespace cvii::platform
