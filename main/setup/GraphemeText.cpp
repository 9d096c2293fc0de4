#include "main/setup/GraphemeText.h"

#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace cvii::setup {

std::string decodeUtf8Replacing(std::string_view bytes)
{
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
    std::string decoded;
    text.toUTF8String(decoded);
    return decoded;
}

bool hasAtMostGraphemes(std::string_view text, std::size_t limit)
{
    // Every cluster holds at least one byte, so a short text needs no counting.
    if (text.size() <= limit) {
        return true;
    }
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) {
        // Without ICU's data no cluster can be told apart; code points are never fewer than clusters.
        return static_cast<std::size_t>(unicode.countChar32()) <= limit;
    }
    clusters->setText(unicode);
    std::size_t count = 0;
    for (std::int32_t end = clusters->next(); end != icu::BreakIterator::DONE; end = clusters->next()) {
        if (++count > limit) {
            return false;
        }
    }
    return true;
}

} // namespace cvii::setup
