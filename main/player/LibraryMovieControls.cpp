#include "main/player/LibraryMovieControls.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace cvii::player {

std::string LibraryMovieControls::timeText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0) {
        return "\u2013:\u2013";
    }
    const auto whole = static_cast<std::int64_t>(seconds);
    char text[48];
    if (whole < 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
    } else {
        std::snprintf(
            text,
            sizeof text,
            "%lld:%02lld:%02lld",
            static_cast<long long>(whole / 3600),
            static_cast<long long>(whole / 60 % 60),
            static_cast<long long>(whole % 60));
    }
    return text;
}

} // namespace cvii::player
