#include "common/SerialWord.h"

#include <cstddef>

namespace cvii {

namespace {

// The length of the whitespace character that starts at `at`, or 0 when none does.
std::size_t whitespaceAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) -> unsigned {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0x100U;
    };
    const unsigned first = byte(0);
    if (first == 0x20 || (first >= 0x09 && first <= 0x0D)) {
        return 1;
    }
    if (first == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) {
        return 2; // U+0085, U+00A0
    }
    if (first == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) {
        return 3; // U+1680
    }
    if (first == 0xE2 && byte(1) == 0x80) {
        const unsigned third = byte(2);
        if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF) {
            return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
        }
    }
    if (first == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) {
        return 3; // U+205F
    }
    if (first == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) {
        return 3; // U+3000
    }
    return 0;
}

// The length of the whitespace character that ends just before `end`, or 0 when none does.
std::size_t whitespaceBefore(std::string_view text, std::size_t end)
{
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        if (whitespaceAt(text, end - length) == length) {
            return length;
        }
    }
    return 0;
}

} // namespace

std::string_view trimWhitespace(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = whitespaceAt(text, begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = whitespaceBefore(text, end);
        if (length == 0) {
            break;
        }
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::string_view lastSerialWord(std::string_view serial)
{
    const std::string_view trimmed = trimWhitespace(serial);
    // Scan forwards, so that a multi-byte whitespace character is only ever recognised where it starts.
    std::size_t wordStart = 0;
    std::size_t at = 0;
    while (at < trimmed.size()) {
        const std::size_t length = whitespaceAt(trimmed, at);
        if (length == 0) {
            ++at;
        } else {
            at += length;
            wordStart = at;
        }
    }
    return trimmed.substr(wordStart);
}

} // namespace cvii
