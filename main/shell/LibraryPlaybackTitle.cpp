/*
 * Brings a title to one line of bounded length and falls back to the file's own name when nothing
 * is left of it. The text goes from UTF-8 to UTF-16, where breaks are replaced and the length is
 * cut, and then back to UTF-8. The functions keep no state, and the fallback is decided on the
 * cleaned text.
 */
#include "main/shell/LibraryPlaybackTitle.h"

#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace cvii::shell {

namespace {

bool isLineBreak(UChar32 c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

std::string cleanedLibraryTitle(std::string_view title)
{
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<std::int32_t>(title.size())));
    icu::UnicodeString oneLine;
    for (std::int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        oneLine.append(isLineBreak(c) ? UChar32{0x20} : c);
        // One or two units, so a surrogate pair is read as one character and never split.
        i += U16_LENGTH(c);
    }

    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && clusters) {
        clusters->setText(oneLine);
        std::size_t count = 0;
        for (std::int32_t end = clusters->next(); end != icu::BreakIterator::DONE; end = clusters->next()) {
            // The iterator gives the offset just past each cluster, so at the 180th `end` is the
            // length to keep; a title of exactly 180 clusters is cut at its own end and stays
            // whole. The loop stops here because the text under the iterator has changed.
            if (++count == kMaxLibraryTitleCharacters) {
                oneLine.truncate(end);
                break;
            }
        }
    } else if (oneLine.countChar32() > static_cast<std::int32_t>(kMaxLibraryTitleCharacters)) {
        // Without ICU's data no cluster can be told apart: code points are the nearest count.
        oneLine.truncate(oneLine.moveIndex32(0, static_cast<std::int32_t>(kMaxLibraryTitleCharacters)));
    }
    std::string cleaned;
    oneLine.toUTF8String(cleaned);
    return cleaned;
}

std::string libraryPlaybackTitle(std::string_view title, const std::filesystem::path& file)
{
    std::string cleaned = cleanedLibraryTitle(title);
    if (cleaned.empty()) {
        return file.stem().string();
    }
    return cleaned;
}

} // namespace cvii::shell
