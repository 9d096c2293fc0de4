// fuzz_poster_shrinker_size: PosterShrinker's size argument reader on untrusted bytes (the engine passes the
// argument). For every input it must agree with a plain restatement of the rule: an optional "+" or "-", then
// decimal digits only, whose value is 168, 360, 720 or 3840 (leading zeros allowed), each mapped to its largest
// side.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "FuzzTarget.h"
#include "tools/PosterShrinker/PosterShrinker.h"

namespace {

std::optional<int> largestSideByRule(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    if (negative) {
        return std::nullopt; // no negative size is a size; "-0" is 0, which is not one either
    }
    if (text == "168") {
        return 252;
    }
    if (text == "360") {
        return 540;
    }
    if (text == "720") {
        return 1080;
    }
    if (text == "3840") {
        return 3840;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(cvii::poster_shrinker::largestSideFor(text) == largestSideByRule(text));
    return 0;
}
