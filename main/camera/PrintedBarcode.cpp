/*
 * Finds product barcode numbers in printed text and checks them. candidates() splits the text into
 * lines, trims each, takes off a leading label such as UPC or EAN, joins the digits that are left
 * and keeps numbers whose check digit fits. Spaces and line breaks around a line are recognised by
 * code point through decodeAt(), while labels and digits are compared as ASCII bytes. The views
 * passed between the helpers point into the caller's text, which has to stay in place meanwhile.
 */
#include "main/camera/PrintedBarcode.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace cvii::camera {

namespace {

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One code point of UTF-8 text and its length in bytes; an invalid byte stands for itself (and is no space).
struct CodePoint {
    std::uint32_t value = 0;
    std::size_t length = 1;
};

// `at` must lie inside the text. Each path answers a length of at least 1, so callers that step by
// it reach the end even on broken input. The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the
// no-break space.
CodePoint decodeAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    const unsigned char lead = byte(at);
    int length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
        return {lead, 1};
    }
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2;
        value = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3;
        value = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4;
        value = lead & 0x07U;
    } else {
        return {0xFFFFFFFFU, 1};
    }
    // A sequence cut off by the end of the text counts as an invalid byte; this also keeps the
    // loop below from reading past the end.
    if (at + length > text.size()) {
        return {0xFFFFFFFFU, 1};
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0U) != 0x80U) {
            return {0xFFFFFFFFU, 1};
        }
        value = (value << 6U) | (next & 0x3FU);
    }
    return {value, static_cast<std::size_t>(length)};
}

bool isLineBreak(std::uint32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space and line breaks: the Unicode space separators, tab and the line breaks above.
bool isSpace(std::uint32_t c)
{
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
        c == 0x205F || c == 0x3000 || isLineBreak(c);
}

// CR LF counts as two breaks with an empty line between them, which candidates() passes over.
// Empty text yields one empty line.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const CodePoint c = decodeAt(text, at);
        if (isLineBreak(c.value)) {
            lines.push_back(text.substr(start, at - start));
            start = at + c.length;
        }
        at += c.length;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Skips white space from `at`; answers the first byte after it.
std::size_t skipSpaces(std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        const CodePoint c = decodeAt(text, at);
        if (!isSpace(c.value)) {
            break;
        }
        at += c.length;
    }
    return at;
}

// Walks forward only, since UTF-8 characters differ in length, and moves `end` past each one that
// is not a space. A line of nothing but spaces comes out empty.
std::string_view trimmed(std::string_view line)
{
    const std::size_t start = skipSpaces(line, 0);
    std::size_t end = start;
    std::size_t at = start;
    while (at < line.size()) {
        const CodePoint c = decodeAt(line, at);
        at += c.length;
        if (!isSpace(c.value)) {
            end = at;
        }
    }
    return line.substr(start, end - start);
}

char lowered(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches `word` case-insensitively at `at`; answers the byte after it.
std::optional<std::size_t> matchWord(std::string_view text, std::size_t at, std::string_view word)
{
    // `at` must not exceed the text's size, or this unsigned subtraction would wrap. `word` has to
    // be in lower case, because only the text is lowered.
    if (text.size() - at < word.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lowered(text[at + i]) != word[i]) {
            return std::nullopt;
        }
    }
    return at + word.size();
}

// The end of the label word at the start of `line`, trying the alternatives in the order a backtracking matcher
// would: UPC(-A)?, EAN(-?(8|13))?, GTIN(-?14)?, BARCODE.
std::optional<std::size_t> labelWordEnd(std::string_view line)
{
    if (const auto end = matchWord(line, 0, "upc")) {
        return matchWord(line, *end, "-a").value_or(*end);
    }
    const auto withNumber = [&](std::size_t end, std::initializer_list<std::string_view> numbers) {
        // The form with a hyphen is tried before the bare number. If neither fits, the label ends
        // at the word itself, and a hyphen after it stays in the line, where candidates() takes it
        // as a separator.
        for (const std::string_view prefix : {std::string_view("-"), std::string_view()}) {
            for (const std::string_view number : numbers) {
                std::size_t at = end;
                if (!prefix.empty()) {
                    const auto afterHyphen = matchWord(line, at, prefix);
                    if (!afterHyphen) {
                        continue;
                    }
                    at = *afterHyphen;
                }
                if (const auto afterNumber = matchWord(line, at, number)) {
                    return *afterNumber;
                }
            }
        }
        return end;
    };
    if (const auto end = matchWord(line, 0, "ean")) {
        return withNumber(*end, {"8", "13"});
    }
    if (const auto end = matchWord(line, 0, "gtin")) {
        return withNumber(*end, {"14"});
    }
    return matchWord(line, 0, "barcode");
}

// Takes at most one colon, with the white space on both sides of it: "EAN-13: 0012345678905"
// leaves 0012345678905.
std::string_view withoutLabel(std::string_view line)
{
    const auto end = labelWordEnd(line);
    if (!end) {
        return line;
    }
    std::size_t at = skipSpaces(line, *end);
    if (at < line.size() && line[at] == ':') {
        at = skipSpaces(line, at + 1);
    }
    return line.substr(at);
}

bool isDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!isAsciiDigit(text[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// Weights 3 and 1 alternate leftwards from the digit before the check digit. For 12345670 the sum
// is 60, so 10 - 0 gives 10, which the outer % 10 turns into the 0 required. The text must hold
// digits only; both callers here see to that first.
bool hasValidCheckDigit(std::string_view digits)
{
    if (digits.size() < 2) {
        return false;
    }
    int sum = 0;
    int weight = 3;
    for (std::size_t i = digits.size() - 1; i-- > 0;) {
        sum += (digits[i] - '0') * weight;
        weight = weight == 3 ? 1 : 3;
    }
    return (10 - sum % 10) % 10 == digits.back() - '0';
}

bool PackagingBarcodeDetection::validCode(std::string_view text)
{
    const std::size_t n = text.size();
    if (n != 8 && n != 12 && n != 13 && n != 14) {
        return false;
    }
    for (const char c : text) {
        if (!isAsciiDigit(c)) {
            return false;
        }
    }
    return hasValidCheckDigit(text);
}

// Padding to 14 gives a 12-digit code and its 13-digit form with a leading zero the same key:
// 012345678905 and 0012345678905 both become 00012345678905. Text of 14 or more characters is
// returned unchanged.
std::string PrintedBarcode::key(std::string_view code)
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < code.size(); at += decodeAt(code, at).length) {
        ++characters;
    }
    std::string out;
    if (characters < 14) {
        out.assign(14 - characters, '0');
    }
    out += code;
    return out;
}

std::set<std::string> PrintedBarcode::candidates(std::string_view text)
{
    std::set<std::string> found;
    for (const std::string_view rawLine : splitLines(text)) {
        const std::string_view rest = withoutLabel(trimmed(rawLine));
        if (rest.empty()) {
            continue;
        }
        bool onlyDigitsAndSeparators = true;
        std::string digits;
        // Digits are joined across spaces, tabs and hyphens, so "0 12345 67890 5" becomes
        // 012345678905. Another byte anywhere drops the whole line, so no number is cut out of
        // running text.
        for (const char c : rest) {
            if (isAsciiDigit(c)) {
                digits += c;
            } else if (c != ' ' && c != '\t' && c != '-') {
                onlyDigitsAndSeparators = false;
                break;
            }
        }
        if (!onlyDigitsAndSeparators || isDate(rest)) {
            continue;
        }
        if (digits.size() != 12 && digits.size() != 13) {
            continue;
        }
        // One digit repeated can pass the check, as twelve zeros do with a sum of 0, so such a
        // number is turned away first. The length test above ensures that digits[0] exists.
        if (digits.find_first_not_of(digits[0]) == std::string::npos) {
            continue;
        }
        if (hasValidCheckDigit(digits)) {
            found.insert(std::move(digits));
        }
    }
    return found;
}

} // namespace cvii::camera
