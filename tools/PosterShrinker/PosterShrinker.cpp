#include "tools/PosterShrinker/PosterShrinker.h"

#include <array>
#include <charconv>

#include "tools/PosterShrinker/Thumbnail.h"

namespace cvii::poster_shrinker {

namespace {

struct SizeRule {
    int size;
    int largestSide;
};

// 2:3 posters come out exactly `size` wide; 3840 is bounded by the source itself, as every size is.
constexpr auto kSizes = std::to_array<SizeRule>({{168, 252}, {360, 540}, {720, 1080}, {3840, 3840}});

ToolOutcome finish(ExitStatus status)
{
    return ToolOutcome{static_cast<int>(status), "", ""};
}

} // namespace

std::optional<int> largestSideFor(std::string_view text)
{
    // from_chars takes a leading "-" but not a "+"; the whole text must be the number.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || rest != end) {
        return std::nullopt;
    }
    for (const SizeRule& rule : kSizes) {
        if (value == rule.size) {
            return rule.largestSide;
        }
    }
    return std::nullopt;
}

namespace {

ToolOutcome shrink(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 3) {
        return finish(ExitStatus::BadArguments);
    }
    const auto largestSide = largestSideFor(arguments[2]);
    if (!largestSide) {
        return finish(ExitStatus::Refused);
    }
    switch (makeThumbnail(arguments[0], arguments[1], *largestSide)) {
    case ThumbnailOutcome::Written:
        return finish(ExitStatus::Written);
    case ThumbnailOutcome::SourceRefused:
    case ThumbnailOutcome::NotMade:
        return finish(ExitStatus::Refused);
    case ThumbnailOutcome::WriteFailed:
        return finish(ExitStatus::WriteFailed);
    }
    return finish(ExitStatus::Refused);
}

} // namespace

int run(const std::vector<std::string>& arguments, Streams& streams)
{
    ToolOutcome outcome;
    try {
        outcome = shrink(arguments);
    } catch (...) {
        outcome = finish(ExitStatus::Refused);
    }
    // Nothing is ever printed: the status is the whole answer.
    return printOutcome(outcome, streams, UnwrittenResult{static_cast<int>(ExitStatus::WriteFailed), ""});
}

} // namespace cvii::poster_shrinker
