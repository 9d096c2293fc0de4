/*
 * Decodes UTF-8 in two ways from one table of lead-byte rules. The strict path, utf8ScalarAt,
 * stops at the first bad byte, and isValidUtf8 steps through a text with it; the replacing path,
 * decodeUtf8Replacing, scans for itself because it must know how far a broken sequence got. Both
 * repeat the same second-byte test, so a change to it has to be made in both.
 */
#include "common/Utf8.h"

#include <cstddef>

namespace cvii {

namespace {

struct SequenceRule {
    std::size_t length = 0; // 0: the byte cannot lead a sequence
    unsigned low = 0x80; // the range the second byte must fall in; later bytes are always 0x80…0xBF
    unsigned high = 0xBF;
};

// Leads 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would pass U+10FFFF, so
// they get length 0, as do stray continuation bytes.
SequenceRule ruleFor(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would encode a value under 0x800, which is overlong;
        // after 0xED one above 0x9F would give a surrogate.
        return {3, lead == 0xE0 ? 0xA0U : 0x80U, lead == 0xED ? 0x9FU : 0xBFU};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return {4, lead == 0xF0 ? 0x90U : 0x80U, lead == 0xF4 ? 0x8FU : 0xBFU};
    }
    return {};
}

} // namespace

std::optional<Utf8Scalar> utf8ScalarAt(std::string_view bytes)
{
    if (bytes.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return Utf8Scalar{lead, 1};
    }
    const SequenceRule rule = ruleFor(lead);
    if (rule.length == 0 || bytes.size() < rule.length) {
        return std::nullopt;
    }
    // The lead's own bits, then six from each continuation byte.
    char32_t value = lead & (0x7FU >> rule.length);
    // For E2 82 AC the lead leaves 0x2, the second byte makes it 0x82 and the third 0x20AC.
    for (std::size_t k = 1; k < rule.length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[k]);
        if (next < (k == 1 ? rule.low : 0x80U) || next > (k == 1 ? rule.high : 0xBFU)) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3FU);
    }
    return Utf8Scalar{value, rule.length};
}

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto scalar = utf8ScalarAt(text.substr(i));
        if (!scalar) {
            return false;
        }
        i += scalar->length;
    }
    return true;
}

std::string decodeUtf8Replacing(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        const SequenceRule rule = ruleFor(lead);
        std::size_t taken = 1;
        while (rule.length > 0 && taken < rule.length && i + taken < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + taken]);
            if (next < (taken == 1 ? rule.low : 0x80U) || next > (taken == 1 ? rule.high : 0xBFU)) {
                // The offending byte is not taken, so it is read again as a lead: E2 82 41 becomes
                // one U+FFFD followed by "A".
                break;
            }
            ++taken;
        }
        if (rule.length > 0 && taken == rule.length) {
            text.append(bytes.substr(i, taken));
        } else {
            text += "\xEF\xBF\xBD";
        }
        i += taken;
    }
    return text;
}

} // namespace cvii
