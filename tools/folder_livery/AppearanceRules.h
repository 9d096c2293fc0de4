// The rules of a folder appearance request and the appearance settings read from it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"

namespace cvii::folder_livery {

// A colour with straight (not premultiplied) components from 0 to 1.
struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct ValidatedRequest {
    int tier = 0;
    std::string badge;
    std::vector<std::string> tags; // empty in a preview
    std::optional<std::string> folder; // none in a preview
};

// Checks the keys that decide whether the run may go on; nothing when any rule fails.
std::optional<ValidatedRequest> validatedAppearance(const Json& request, bool preview);

// "#rrggbb" (the first character is not examined) as an opaque colour.
std::optional<Rgba> hexColor(std::string_view text);

inline constexpr int kTierCount = 8;

// The tiers' own colours: tier 0 a grey of 0.3, the others the system's named colours.
const std::array<Rgba, kTierCount>& originalColors();
// The list that means "no custom colours".
const std::array<std::string_view, kTierCount>& defaultColorList();

struct AppearanceSettings {
    Json appearance = Json::object(); // the request's "appearance", or an empty object
    std::string design = "projector";
    std::array<Rgba, kTierCount> colors{};
    double textScale = 1;
    double symbolScale = 1;
    std::string font = "Original monospaced";
    bool useLogo = true;
};

// Never refuses: a value of the wrong type falls back to its default.
AppearanceSettings readAppearanceSettings(const Json& request);

// Tags that begin with an optional "Audio ", a digit 0-7 and " — " are tier tags.
bool isTierTag(std::string_view tag);

// User-perceived characters (extended grapheme clusters) of well-formed UTF-8.
std::size_t graphemeCount(std::string_view text);

// True when `text` holds a scalar of the general category Cc or Cf.
bool holdsControlOrFormat(std::string_view text);

} // namespace cvii::folder_livery
