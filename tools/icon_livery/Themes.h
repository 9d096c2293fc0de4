// The twelve colour themes of the application icon. Names are compared exactly (case-sensitively).
#pragma once

#include <array>
#include <string_view>

namespace cvii::icon_livery {

inline constexpr std::string_view kDefaultTheme = "sand-wash";

inline constexpr auto kThemeNames = std::to_array<std::string_view>({
    "sand-wash",
    "pearl-wash",
    "copper-wash",
    "mint-wash",
    "teal-wash",
    "indigo-wash",
    "charcoal-wash",
    "slate-wash",
    "ocean-wash",
    "forest-wash",
    "plum-wash",
    "rose-wash",
});

} // namespace cvii::icon_livery
