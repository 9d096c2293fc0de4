// Text as people count it: UTF-8 decoding that mends broken bytes, and lengths in user-perceived characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvii::setup {

// `bytes` read as UTF-8, each ill-formed sequence replaced by U+FFFD, written back as UTF-8.
std::string decodeUtf8Replacing(std::string_view bytes);

// True when the well-formed UTF-8 `text` holds at most `limit` grapheme clusters (user-perceived characters: a
// base letter with its combining marks, a flag, a family emoji each count once).
bool hasAtMostGraphemes(std::string_view text, std::size_t limit);

} // namespace cvii::setup
