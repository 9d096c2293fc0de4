// PosterShrinker: makes a JPEG thumbnail of a poster image for the capture engine.
//
//   PosterShrinker <source image> <destination file> <size>
//
// The size is one of 168, 360, 720 and 3840; the thumbnail's longer side is then at most 252, 540, 1080 or 3840
// pixels (so a 2:3 poster comes out exactly <size> pixels wide), and never longer than the source's. Sources are
// JPEG, PNG or WebP images of at most 20,000 pixels on either side, checked from the header before any pixel is
// decoded; an interlaced one (decoded whole) must also fit the decoding budget of common/PictureBudget.h. A source
// whose pixels fail to decode, one cut short (a partial download) among them, is refused. Orientation metadata is
// applied. The JPEG is written at quality 86 without metadata, replacing the destination atomically. The tool
// prints nothing in any case: the exit status is its only answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Streams.h"

namespace cvii::poster_shrinker {

enum class ExitStatus : int {
    Written = 0,
    BadArguments = 2, // not exactly three arguments
    Refused = 3, // bad size, unreadable or oversized source, no thumbnail made
    WriteFailed = 4, // the JPEG could not be written to the destination
};

// The longest side the thumbnail may have for the size argument `text`: a decimal integer with an optional
// leading "+" or "-" that equals 168, 360, 720 or 3840. Nullopt for anything else.
std::optional<int> largestSideFor(std::string_view text);

// Runs the tool with `arguments` (without the program name); returns the exit status. Writes nothing to
// `streams`.
int run(const std::vector<std::string>& arguments, Streams& streams);

} // namespace cvii::poster_shrinker
