// UTF-8 decoding that never fails: each byte that does not begin a well-formed sequence (a stray continuation byte,
// a truncated, overlong or surrogate sequence, a value above U+10FFFF) stands for U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvii::title_glean {

// The Unicode scalar values of `text`.
std::vector<std::uint32_t> utf8Scalars(std::string_view text);

// `text` with every ill-formed byte replaced by U+FFFD, so that it can be written as a JSON string.
std::string validUtf8(std::string_view text);

} // namespace cvii::title_glean
