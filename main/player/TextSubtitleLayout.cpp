/*
 * Turns text cues into boxes placed over the video: each cue is styled, measured by the injected
 * measurer and then placed, working from the last cue upwards. Styling merges what a cue asks for
 * with the user's appearance. The helpers for percentages and colours turn values that cannot be
 * used into a fallback or into nothing, so the size and position arithmetic gets no NaN from a
 * cue. The functions keep nothing between calls; the cues of one layout affect each other only
 * through the bottom edge that the loop carries along.
 */
#include "main/player/TextSubtitleLayout.h"

#include <algorithm>
#include <cmath>

namespace cvii::player {

namespace {

constexpr double kSafeInset = 0.04;
constexpr double kSideGap = 3;
constexpr double kStackGap = 3;
constexpr double kMinimumFontSize = 8;

} // namespace

TextSubtitleCue TextSubtitleCue::plain(std::string text)
{
    TextSubtitleCue cue;
    // The length has to be read here, before the next line moves the text away.
    cue.runs.push_back({0, text.size(), {}});
    cue.text = std::move(text);
    return cue;
}

TextSubtitleAttributes TextSubtitleCue::attributesAt(std::size_t offset) const
{
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        // The start is tested first because the offsets are unsigned: the subtraction would wrap
        // for an offset before the run. A run with start 5 and length 3 covers bytes 5, 6 and 7.
        if (offset >= run->start && offset - run->start < run->length) {
            return run->attributes;
        }
    }
    return {};
}

double textSubtitlePercent(const std::optional<double>& value, double fallback, double maximum)
{
    if (!value || !std::isfinite(*value)) {
        return fallback;
    }
    // With a maximum of 3, a value of 250 gives 2.5, 400 gives 3 and -20 gives 0.
    return std::max(0.0, std::min(maximum, *value / 100));
}

std::optional<TextSubtitleColor> textSubtitleColor(const std::optional<std::vector<double>>& value)
{
    if (!value || value->size() != 4) {
        return std::nullopt;
    }
    for (const double component : *value) {
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // too.
        if (!(component >= 0 && component <= 1)) {
            return std::nullopt;
        }
    }
    return TextSubtitleColor{(*value)[1], (*value)[2], (*value)[3], (*value)[0]};
}

TextSubtitleStyle textSubtitleStyle(
    const TextSubtitleAttributes& attributes, double videoHeight, const LibrarySubtitleAppearance& appearance)
{
    using Appearance = LibrarySubtitleAppearance;
    TextSubtitleStyle style;
    const double relative = textSubtitlePercent(attributes.relativeSize, 1, 3);
    const double base = textSubtitlePercent(attributes.baseSize, 0.044, 1);
    // For a video 1080 high, a scale of 1 and no sizes in the cue this is 1 × 1080 × 0.044 =
    // 47.52. For one 100 high the product is 4.4, so the minimum of 8 applies.
    style.fontSize = std::max(kMinimumFontSize, relative * videoHeight * base * appearance.scale());
    style.bold = attributes.bold;
    style.italic = attributes.italic;
    style.fontFamily = attributes.fontFamily;
    // A colour set by the user replaces the cue's own and is opaque; otherwise the cue's
    // foreground counts, and white when that is absent or malformed.
    if (const auto rgb = Appearance::rgb(appearance.color)) {
        style.color = {rgb->red, rgb->green, rgb->blue, 1.0};
    } else {
        style.color = textSubtitleColor(attributes.foreground).value_or(TextSubtitleColor{1, 1, 1, 1});
    }
    const auto characterBackground = textSubtitleColor(attributes.characterBackground);
    if (characterBackground && characterBackground->alpha > 0) {
        style.background = characterBackground;
    }
    style.underline = attributes.underline;
    // Only the Original setting lets the cue's own edge style through; with another setting the
    // cue's wish is ignored.
    const bool original = appearance.edge == Appearance::Edge::Original;
    style.outline = appearance.edge == Appearance::Edge::Outline ||
        (original && attributes.edgeStyle == TextSubtitleEdgeStyle::Uniform);
    style.shadow = appearance.edge == Appearance::Edge::Shadow ||
        (original && attributes.edgeStyle == TextSubtitleEdgeStyle::DropShadow);
    return style;
}

TextSubtitleStyledCue styledTextSubtitleCue(
    const TextSubtitleCue& cue, double videoHeight, const LibrarySubtitleAppearance& appearance)
{
    TextSubtitleStyledCue styled;
    styled.text = cue.text;
    // Every byte gets the attributes of the last run that covers it; neighbouring bytes alike make one run.
    const TextSubtitleStyle plain = textSubtitleStyle({}, videoHeight, appearance);
    std::size_t offset = 0;
    while (offset < cue.text.size()) {
        const TextSubtitleAttributes attributes = cue.attributesAt(offset);
        std::size_t end = offset + 1;
        // Runs are joined by equal attributes, not by equal styles. Ten bytes with one bold run
        // over bytes 2 to 4 give three runs: 0 to 1, 2 to 4 and 5 to 9.
        while (end < cue.text.size() && cue.attributesAt(end) == attributes) {
            ++end;
        }
        styled.runs.push_back(
            {offset,
             end - offset,
             attributes == TextSubtitleAttributes{} ? plain : textSubtitleStyle(attributes, videoHeight, appearance)});
        offset = end;
    }
    return styled;
}

std::vector<TextSubtitleBox> layoutTextSubtitles(
    const std::vector<TextSubtitleCue>& cues,
    const platform::Rect& video,
    const LibrarySubtitleAppearance& appearance,
    TextSubtitleMeasurer& measurer)
{
    std::vector<TextSubtitleBox> boxes;
    // The negated comparisons also turn away a width or height that is NaN.
    if (cues.empty() || !(video.width() > 6) || !(video.height() > 6)) {
        return boxes;
    }
    const platform::Rect safe(
        video.minX() + video.width() * kSafeInset,
        video.minY() + video.height() * kSafeInset,
        video.width() * (1 - 2 * kSafeInset),
        video.height() * (1 - 2 * kSafeInset));
    // The lowest y the next cue may reach. A skipped cue leaves it unchanged and so takes no room
    // in the stack.
    double bottom = safe.maxY();
    for (auto cue = cues.rbegin(); cue != cues.rend(); ++cue) {
        if (cue->text.empty()) {
            continue;
        }
        TextSubtitleStyledCue styled = styledTextSubtitleCue(*cue, video.height(), appearance);
        const platform::Size size = measurer.measure(styled, safe.width() - 2 * kSideGap, safe.height());
        if (!(size.width > 0) || !(size.height > 0)) {
            continue;
        }
        const TextSubtitleAttributes first = cue->attributesAt(0);
        const double centre = safe.minX() + textSubtitlePercent(first.horizontal, 0.5, 1) * safe.width();
        // For a video 1080 high at y 0 the safe area starts at 43.2 and is 993.6 high, so the
        // default is 43.2 + 0.94 × 993.6 = 977.184. A cue 50 high then starts at 927.184, and the
        // next one up must end by 924.184.
        const double lowest =
            std::min(safe.minY() + textSubtitlePercent(first.vertical, 0.94, 1) * safe.height(), bottom);
        // The left limit is applied last, so it wins when a cue is too wide to satisfy both sides.
        const double x =
            std::max(std::min(centre - size.width / 2, safe.maxX() - size.width - kSideGap), safe.minX() + kSideGap);
        const double y = std::max(lowest - size.height, safe.minY());
        TextSubtitleBox box;
        // The size is rounded up with a point to spare, 100.2 becoming 102, while the position
        // comes from the unrounded size.
        box.box = platform::Rect(x, y, std::ceil(size.width) + 1, std::ceil(size.height) + 1);
        const auto background = textSubtitleColor(first.background);
        if (background && background->alpha > 0) {
            box.background = background;
        }
        box.backgroundRect =
            platform::Rect(box.box.minX() - 3, box.box.minY() - 1, box.box.width() + 6, box.box.height() + 2);
        box.cue = std::move(styled);
        boxes.push_back(std::move(box));
        bottom = y - kStackGap;
    }
    return boxes;
}

} // namespace cvii::player
