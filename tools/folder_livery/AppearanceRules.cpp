/*
 * Checks a folder appearance request and reads its settings, in two separate passes over the same
 * JSON. validatedAppearance is strict: the first broken rule yields nothing, though a preview
 * skips the folder and tags. readAppearanceSettings is lenient: it starts from defaults and
 * replaces only what it can read. Text limits count user-perceived characters through ICU, and the
 * colour parser relies on the same count. The colour tables are built once, on first use, and
 * shared by reference.
 */
#include "tools/folder_livery/AppearanceRules.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace cvii::folder_livery {

namespace {

constexpr std::size_t kBadgeMaxCharacters = 32;
constexpr std::size_t kTagMaxCharacters = 240;
constexpr std::size_t kMaxTags = 64;

icu::UnicodeString unicodeOf(std::string_view text)
{
    // The length is passed explicitly because a string_view need not end in a NUL.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// A number of JSON's number type (never a Boolean) with an integral value that fits an int.
std::optional<int> integralNumber(const Json& object, std::string_view key)
{
    const auto number = getNumber(object, key);
    // The range is tested before the cast, since converting a double outside int's range is
    // undefined. 100.0 passes as 100; 100.5 gives nothing.
    if (!number || !std::isfinite(*number) || *number != std::trunc(*number) || *number < -2147483648.0 ||
        *number > 2147483647.0) {
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

} // namespace

std::size_t graphemeCount(std::string_view text)
{
    const icu::UnicodeString unicode = unicodeOf(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) {
        // Without the break rules, code points are the closest count that never runs short.
        return static_cast<std::size_t>(unicode.countChar32());
    }
    clusters->setText(unicode);
    std::size_t count = 0;
    // Each call to next() returns the end of one cluster, so counting ends counts clusters: "e"
    // followed by U+0301 counts once. Empty text gives DONE at once and a count of 0.
    for (std::int32_t end = clusters->next(); end != icu::BreakIterator::DONE; end = clusters->next()) {
        ++count;
    }
    return count;
}

bool holdsControlOrFormat(std::string_view text)
{
    const icu::UnicodeString unicode = unicodeOf(text);
    // moveIndex32 steps over a surrogate pair as one, so a code point above U+FFFF is classified
    // whole.
    for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        const auto type = static_cast<UCharCategory>(u_charType(unicode.char32At(i)));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
            return true;
        }
    }
    return false;
}

bool isTierTag(std::string_view tag)
{
    // The pattern is anchored at the start of the tag only, so a plain prefix test is the same match.
    constexpr std::string_view audio = "Audio ";
    constexpr std::string_view dash = " \u2014 ";
    if (tag.starts_with(audio)) {
        tag.remove_prefix(audio.size());
    }
    // The dash is five bytes in UTF-8, three of them for its middle character, so the size test
    // asks for at least the digit and the whole dash. "Audio 7 — x" loses its prefix and matches;
    // "8 — x" does not.
    return tag.size() > dash.size() && tag[0] >= '0' && tag[0] <= '7' && tag.substr(1).starts_with(dash);
}

std::optional<ValidatedRequest> validatedAppearance(const Json& request, bool preview)
{
    ValidatedRequest validated;

    // -1 fails the range test below, which makes video_tier required outside a preview. A key that
    // is present but not a number is refused in both modes.
    const double fallbackTier = preview ? 6 : -1;
    double tier = fallbackTier;
    if (request.contains("video_tier")) {
        const auto number = getNumber(request, "video_tier");
        if (!number) {
            return std::nullopt;
        }
        tier = *number;
    }
    if (!std::isfinite(tier) || tier < 0 || tier > 7 || tier != std::trunc(tier)) {
        return std::nullopt;
    }
    validated.tier = static_cast<int>(tier);

    auto badge = getString(request, "badge");
    if (!badge) {
        if (!preview) {
            return std::nullopt;
        }
        badge = "7.1";
    }
    if (badge->empty() || graphemeCount(*badge) > kBadgeMaxCharacters || holdsControlOrFormat(*badge)) {
        return std::nullopt;
    }
    validated.badge = std::move(*badge);

    if (preview) {
        return validated;
    }

    // The path must be absolute, and an embedded NUL is refused because a call taking a C string
    // would see a shorter path.
    auto folder = getString(request, "folder");
    if (!folder || !folder->starts_with('/') || folder->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    validated.folder = std::move(*folder);

    auto tags = getStringArray(request, "tags");
    if (!tags || tags->size() > kMaxTags) {
        return std::nullopt;
    }
    for (const std::string& tag : *tags) {
        if (tag.empty() || tag.find('\0') != std::string::npos || graphemeCount(tag) > kTagMaxCharacters) {
            return std::nullopt;
        }
    }
    validated.tags = std::move(*tags);
    return validated;
}

std::optional<Rgba> hexColor(std::string_view text)
{
    // Seven characters take at least seven bytes, so cutting six off the end below cannot
    // underflow.
    if (graphemeCount(text) != 7) {
        return std::nullopt;
    }
    // Seven characters of which the last six are hexadecimal digits: those six are the last six bytes.
    const std::string_view digits = text.substr(text.size() - 6);
    std::uint32_t value = 0;
    for (const char c : digits) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // Each digit moves the value up four bits; "ff453a" ends as 0xff453a, which splits into
        // 255, 69 and 58, each over 255.
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // The first character may be several bytes; the six digits are one byte each and must be six characters.
    if (graphemeCount(text.substr(0, text.size() - 6)) != 1) {
        return std::nullopt;
    }
    return Rgba{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0, 1};
}

const std::array<std::string_view, kTierCount>& defaultColorList()
{
    static const std::array<std::string_view, kTierCount> list = {
        "#4d4d4d", "#8e8e93", "#ff453a", "#ff9f0a", "#ffd60a", "#30d158", "#0a84ff", "#bf5af2"};
    return list;
}

const std::array<Rgba, kTierCount>& originalColors()
{
    static const std::array<Rgba, kTierCount> colors = [] {
        std::array<Rgba, kTierCount> made{};
        made[0] = Rgba{0.3, 0.3, 0.3, 1};
        // The named system colours stand at the values of the default list.
        for (int tier = 1; tier < kTierCount; ++tier) {
            // Dereferenced without a test, so each entry of the default list must stay a colour
            // that hexColor can read.
            made[static_cast<std::size_t>(tier)] = *hexColor(defaultColorList()[static_cast<std::size_t>(tier)]);
        }
        return made;
    }();
    return colors;
}

AppearanceSettings readAppearanceSettings(const Json& request)
{
    AppearanceSettings settings;
    if (const Json* appearance = getObject(request, "appearance")) {
        settings.appearance = *appearance;
    }
    // Refers to the copy in settings, which is an empty object when the request has none, so the
    // reads below need no separate case.
    const Json& appearance = settings.appearance;
    if (auto design = getString(appearance, "design")) {
        settings.design = std::move(*design);
    }
    settings.colors = originalColors();
    // An exact match with the default list keeps the original colours, so tier 0 stays at 0.3
    // instead of the 77/255 (about 0.302) that "#4d4d4d" would give. In a custom list an
    // unreadable entry leaves just that tier at its original colour; a list of another length is
    // ignored.
    if (const auto colors = getStringArray(appearance, "colors"); colors && colors->size() == kTierCount) {
        bool isDefault = true;
        for (std::size_t i = 0; i < kTierCount; ++i) {
            isDefault = isDefault && (*colors)[i] == defaultColorList()[i];
        }
        if (!isDefault) {
            for (std::size_t i = 0; i < kTierCount; ++i) {
                if (const auto color = hexColor((*colors)[i])) {
                    settings.colors[i] = *color;
                }
            }
        }
    }
    // The scales arrive as whole percentages: 85 becomes 0.85, and a missing or fractional value
    // counts as 100.
    settings.textScale = integralNumber(appearance, "text_scale").value_or(100) / 100.0;
    settings.symbolScale = integralNumber(appearance, "symbol_scale").value_or(100) / 100.0;
    if (auto font = getString(appearance, "font")) {
        settings.font = std::move(*font);
    }
    if (const auto useLogo = getBool(appearance, "use_logo")) {
        settings.useLogo = *useLogo;
    }
    return settings;
}

} // namespace cvii::folder_livery
