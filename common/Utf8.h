// Strict UTF-8: the one check every reader of outside text uses.
#pragma once

#include <string_view>

namespace cvii {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut
// short. An empty text is well-formed.
bool isValidUtf8(std::string_view text);

} // namespace cvii
