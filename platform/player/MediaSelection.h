// An item's audio and subtitle tracks as groups of options, one of which (or none) is chosen, and its chapters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvii::platform {

// What a group's tracks are for.
enum class MediaCharacteristic : std::uint8_t {
    Audible, // sound tracks
    Legible, // subtitle tracks
};

// The identity of an option that outlives the item: the same movie loaded again (a stream restarted) gives an
// option with an equal property list.
struct MediaOptionPropertyList {
    MediaCharacteristic kind = MediaCharacteristic::Audible;
    int position = 0; // among the item's tracks of that kind, from 0
    std::string language; // as the file gives it ("eng", "fr"); empty when it gives none
    std::string title; // empty when the file gives none

    friend bool operator==(const MediaOptionPropertyList&, const MediaOptionPropertyList&) = default;
};

// How a player draws the text subtitles of an item in place of what the media says: each setting present
// overrides that of the subtitles, each absent one leaves it.
struct TextStyleRules {
    enum class EdgeStyle : std::uint8_t {
        Uniform, // an outline all round
        DropShadow, // a shadow falling right and down
    };
    std::optional<int> relativeFontSize; // percent of the usual size
    std::optional<std::array<double, 4>> foregroundArgb; // alpha, red, green, blue in 0…1
    std::optional<EdgeStyle> edgeStyle;

    friend bool operator==(const TextStyleRules&, const TextStyleRules&) = default;
};

// Four-character codes of the subtitle formats; 0 for any other format and for sound.
inline constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24U) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16U) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8U) |
        static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
inline constexpr std::uint32_t kSubtypeTx3g = fourCharCode("tx3g"); // timed text of MP4 files (mov_text)
inline constexpr std::uint32_t kSubtypeText = fourCharCode("text"); // plain timed text (SubRip, text)
inline constexpr std::uint32_t kSubtypeWvtt = fourCharCode("wvtt"); // WebVTT
inline constexpr std::uint32_t kSubtypeC608 = fourCharCode("c608"); // CEA-608 closed captions

// One track of a group.
struct MediaSelectionOption {
    MediaOptionPropertyList propertyList;
    // The title, else the language's name in the current locale, else empty.
    std::string displayName;
    std::uint32_t subtype = 0; // one of the kSubtype codes, or 0
    std::int64_t trackId = 0; // the player's own number for the track

    // Plain timed text: a subtitle the application can draw itself from its text alone.
    bool isPlainText() const { return subtype == kSubtypeText || subtype == kSubtypeTx3g; }

    friend bool operator==(const MediaSelectionOption&, const MediaSelectionOption&) = default;
};

// The options of one characteristic, in the item's order.
struct MediaSelectionGroup {
    MediaCharacteristic characteristic = MediaCharacteristic::Audible;
    std::vector<MediaSelectionOption> options;

    // The option with this property list; nullptr when there is none.
    const MediaSelectionOption* option(const MediaOptionPropertyList& propertyList) const;

    friend bool operator==(const MediaSelectionGroup&, const MediaSelectionGroup&) = default;
};

// A track as a player reads it from its media, before it becomes an option.
struct MediaTrackDescription {
    std::int64_t trackId = 0;
    MediaCharacteristic kind = MediaCharacteristic::Audible;
    std::string language;
    std::string title;
    std::string codec; // the decoder's name: "subrip", "mov_text", "aac", …
};

// The name of `language` (two- or three-letter code, with or without a region) in the current locale; empty for
// "und", an empty code or one the locale does not name.
std::string languageDisplayName(std::string_view language);
// The subtitle subtype of a codec name; 0 when it has none.
std::uint32_t subtitleSubtype(std::string_view codec);
// The group of `kind` among `tracks` (positions counted within the kind, in order); nullopt when none is of it.
std::optional<MediaSelectionGroup> makeSelectionGroup(
    const std::vector<MediaTrackDescription>& tracks, MediaCharacteristic kind);

} // namespace cvii::platform
