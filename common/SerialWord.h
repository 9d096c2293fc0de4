// The capture drive's identity: the last word of a drive's serial-number string, and the trimming of the
// configured drive values, the same in every program that picks the capture drive.
#pragma once

#include <string_view>

namespace cvii {

// Whitespace and newlines here are the ASCII ones (tab, line feed, vertical tab, form feed, carriage return,
// space) and, written in UTF-8, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. Bytes that are not valid UTF-8 are never whitespace, so hardware strings that are not text still have
// words.

// `text` without whitespace and newlines at both ends.
std::string_view trimWhitespace(std::string_view text);

// The last word of a serial-number string: the last run of bytes that holds no whitespace or newline. Empty when
// `serial` holds no word. "HL-DT-ST KLMN1234\n" gives "KLMN1234".
std::string_view lastSerialWord(std::string_view serial);

} // namespace cvii
