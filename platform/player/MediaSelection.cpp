/*
 * Turns the raw tracks a player reads from its media into groups of options a user can choose
 * from, and finds an option again from its property list. makeSelectionGroup does the main work,
 * taking each option's name from languageDisplayName and its format code from subtitleSubtype. The
 * functions keep no state between calls.
 */
#include "platform/player/MediaSelection.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace cvii::platform {

// All four fields must match: kind, position, language and title. The result points into
// `options`, so it is valid only while the group lives and that vector is unchanged.
const MediaSelectionOption* MediaSelectionGroup::option(const MediaOptionPropertyList& propertyList) const
{
    const auto found = std::find_if(options.begin(), options.end(), [&](const MediaSelectionOption& candidate) {
        return candidate.propertyList == propertyList;
    });
    return found == options.end() ? nullptr : &*found;
}

std::string languageDisplayName(std::string_view language)
{
    if (language.empty() || language == "und" || language.size() > 32) {
        return {};
    }
    const std::string code(language);
    const icu::Locale locale(code.c_str());
    // A code can parse and still hold no language, such as "_US", which has only a region.
    if (locale.isBogus() || locale.getLanguage()[0] == '\0') {
        return {};
    }
    icu::UnicodeString name;
    // Only the language part is named, so "pt-BR" gives the name of "pt". That is why the check
    // below compares with getLanguage() and not with the whole code.
    locale.getDisplayLanguage(icu::Locale::getDefault(), name);
    std::string text;
    name.toUTF8String(text);
    // A code the locale does not know comes back as itself.
    if (text.empty() || text == locale.getLanguage()) {
        return {};
    }
    return text;
}

std::uint32_t subtitleSubtype(std::string_view codec)
{
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> kSubtypes{{
        {"mov_text", kSubtypeTx3g},
        {"subrip", kSubtypeText},
        {"text", kSubtypeText},
        {"webvtt", kSubtypeWvtt},
        {"eia_608", kSubtypeC608},
    }};
    for (const auto& [name, subtype] : kSubtypes) {
        if (name == codec) {
            return subtype;
        }
    }
    return 0;
}

std::optional<MediaSelectionGroup> makeSelectionGroup(
    const std::vector<MediaTrackDescription>& tracks, MediaCharacteristic kind)
{
    MediaSelectionGroup group;
    group.characteristic = kind;
    for (const MediaTrackDescription& track : tracks) {
        if (track.kind != kind) {
            continue;
        }
        MediaSelectionOption option;
        // The size before push_back is the position within the kind: for tracks audio, subtitle,
        // audio, the second audio track gets 1, not 2.
        option.propertyList = {kind, static_cast<int>(group.options.size()), track.language, track.title};
        option.displayName = !track.title.empty() ? track.title : languageDisplayName(track.language);
        option.subtype = kind == MediaCharacteristic::Legible ? subtitleSubtype(track.codec) : 0;
        option.trackId = track.trackId;
        group.options.push_back(std::move(option));
    }
    if (group.options.empty()) {
        return std::nullopt;
    }
    return group;
}

} // namespace cvii::platform
