// The image work of PosterShrinker, on libvips.
#pragma once

#include <filesystem>

namespace cvii::poster_shrinker {

enum class ThumbnailOutcome {
    Written,
    SourceRefused, // not a regular file, not a JPEG, PNG or WebP, unreadable header, a side outside 1...20,000,
        // or an interlaced picture beyond the decoding budget (common/PictureBudget.h)
    NotMade, // the pixels could not be decoded (damaged or cut short) or scaled, or the JPEG could not be encoded
    WriteFailed, // the destination could not be replaced
};

// The largest side of a source image, either way.
inline constexpr int kMaxSourceSide = 20000;

// Makes a thumbnail of `source` whose longer side is at most `largestSide` and never longer than the source's,
// with the source's orientation applied, and replaces `destination` with it as a JPEG of quality 86. The header
// is read and checked before any pixel is decoded. libvips' own messages are silenced for the whole process.
ThumbnailOutcome makeThumbnail(
    const std::filesystem::path& source, const std::filesystem::path& destination, int largestSide);

} // namespace cvii::poster_shrinker
