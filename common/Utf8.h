// Strict UTF-8: the one check every reader of outside text uses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cvii {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut
// short. An empty text is well-formed.
bool isValidUtf8(std::string_view text);

// The one well-formed UTF-8 sequence at the start of `bytes`, by the same rules: its scalar value and its length in
// bytes; nullopt when `bytes` is empty or does not start with one.
struct Utf8Scalar {
    char32_t value = 0;
    std::size_t length = 0;
};
std::optional<Utf8Scalar> utf8ScalarAt(std::string_view bytes);

// `bytes` read as UTF-8 with each ill-formed part replaced by one U+FFFD: a maximal part that could begin a
// well-formed sequence (a lead byte and the continuation bytes it allows, a sequence cut short at the end included)
// counts as one, any other bad byte as one of its own.
std::string decodeUtf8Replacing(std::string_view bytes);

} // namespace cvii
