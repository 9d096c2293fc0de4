/*
 * Decodes UTF-8 by hand, one sequence at a time. Both public functions walk the text with the same
 * decoder and advance by the length it reports, which is at least 1, so the walk ends and the two
 * agree on which bytes are ill-formed. One collects the scalars; the other copies good sequences
 * through and writes an encoded replacement for each bad byte.
 */
#include "tools/TitleGlean/Utf8.h"

#include <cstddef>
#include <utility>

namespace cvii::title_glean {

namespace {

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";

// Decodes the sequence at `text[at]`: its scalar and its length, or U+FFFD and a length of 1 when it is
// ill-formed.
std::pair<std::uint32_t, std::size_t> decodeAt(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80U) {
        return {lead, 1};
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t minimum = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2;
        value = lead & 0x1FU;
        minimum = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3;
        value = lead & 0x0FU;
        minimum = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4;
        value = lead & 0x07U;
        minimum = 0x10000;
    } else {
        return {kReplacementCharacter, 1};
    }
    // Checked before the loop so that text[at + i] stays inside the text.
    if (text.size() - at < length) {
        return {kReplacementCharacter, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if ((byte & 0xC0U) != 0x80U) {
            return {kReplacementCharacter, 1};
        }
        value = (value << 6U) | (byte & 0x3FU);
    }
    // The minimum catches overlong forms: C0 AF decodes to 0x2F, below 0x80, so it is refused and
    // only the C0 is consumed.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {kReplacementCharacter, 1};
    }
    return {value, length};
}

} // namespace

std::vector<std::uint32_t> utf8Scalars(std::string_view text)
{
    std::vector<std::uint32_t> scalars;
    scalars.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [scalar, length] = decodeAt(text, at);
        scalars.push_back(scalar);
        at += length;
    }
    return scalars;
}

std::string validUtf8(std::string_view text)
{
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [scalar, length] = decodeAt(text, at);
        // A genuine U+FFFD in the text is three bytes long, so the length tells it from an
        // ill-formed byte.
        if (scalar == kReplacementCharacter && length == 1) {
            valid += kEncodedReplacement;
        } else {
            valid.append(text.substr(at, length));
        }
        at += length;
    }
    return valid;
}

} // namespace cvii::title_glean
