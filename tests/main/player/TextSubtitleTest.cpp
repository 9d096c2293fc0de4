// Text subtitles the application draws: the styled runs, the layout with a measurer of our own, and a few pixels
// of the canvas drawn with pango.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/player/TextSubtitleDrawing.h"
#include "main/player/TextSubtitleLayout.h"

namespace cvii::player {
namespace {

using Appearance = LibrarySubtitleAppearance;
using platform::Rect;

class FontCaches : public ::testing::Environment {
public:
    void TearDown() override { releaseTextSubtitleFontCaches(); }
};
[[maybe_unused]] const ::testing::Environment* const kFontCaches =
    ::testing::AddGlobalTestEnvironment(new FontCaches); // NOLINT(cppcoreguidelines-owning-memory)

// Half the font size a byte wide (at most the width offered), 1.25 × the font size high.
class FixedMeasurer final : public TextSubtitleMeasurer {
public:
    platform::Size measure(const TextSubtitleStyledCue& cue, double width, double height) override
    {
        offered.push_back({width, height});
        const double size = cue.runs.empty() ? 0 : cue.runs.front().style.fontSize;
        return {std::min(width, static_cast<double>(cue.text.size()) * size / 2), size * 1.25};
    }
    std::vector<platform::Size> offered;
};

TextSubtitleCue marked(std::string text, TextSubtitleAttributes attributes)
{
    TextSubtitleCue cue;
    cue.runs.push_back({0, text.size(), std::move(attributes)});
    cue.text = std::move(text);
    return cue;
}

Appearance withSize(Appearance::Size size)
{
    Appearance appearance;
    appearance.size = size;
    return appearance;
}

TEST(TextSubtitleStyleTest, FontSizesFollowTheVideoTheMarkupAndTheAppearance)
{
    struct Case {
        TextSubtitleAttributes attributes;
        double videoHeight;
        Appearance appearance;
        double fontSize;
    };
    TextSubtitleAttributes huge;
    huge.relativeSize = 500;
    TextSubtitleAttributes based;
    based.baseSize = 10;
    TextSubtitleAttributes notANumber;
    notANumber.relativeSize = std::nan("");
    const std::vector<Case> cases = {
        {{}, 1080, Appearance{}, 47.52},
        {{}, 1080, withSize(Appearance::Size::Smaller), 38.016},
        {{}, 100, Appearance{}, 8}, // raised to 8 points
        {huge, 1080, Appearance{}, 47.52 * 3}, // at most 300 %
        {based, 1000, withSize(Appearance::Size::Largest), 140},
        {notANumber, 1080, Appearance{}, 47.52},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(textSubtitleStyle(c.attributes, c.videoHeight, c.appearance).fontSize, c.fontSize, 1e-9);
    }
}

TEST(TextSubtitleStyleTest, ColoursAndEdges)
{
    TextSubtitleAttributes attributes;
    attributes.foreground = std::vector<double>{1.0, 1.2, 0.0, 0.0}; // a component above 1: no colour
    attributes.characterBackground = std::vector<double>{0.5, 1.2, 0.0, 0.0};
    auto style = textSubtitleStyle(attributes, 1080, Appearance{});
    EXPECT_EQ(style.color, (TextSubtitleColor{1, 1, 1, 1}));
    EXPECT_FALSE(style.background);

    attributes.foreground = std::vector<double>{0.5, 1.0, 0.0, 0.25};
    attributes.characterBackground = std::vector<double>{0.0, 1.0, 1.0, 1.0}; // transparent: none
    attributes.edgeStyle = TextSubtitleEdgeStyle::Uniform;
    style = textSubtitleStyle(attributes, 1080, Appearance{});
    EXPECT_EQ(style.color, (TextSubtitleColor{1.0, 0.0, 0.25, 0.5}));
    EXPECT_FALSE(style.background);
    EXPECT_TRUE(style.outline);
    EXPECT_FALSE(style.shadow);

    // The appearance's colour and edge win over the cue's.
    Appearance cyanShadow;
    cyanShadow.color = Appearance::Color::Cyan;
    cyanShadow.edge = Appearance::Edge::Shadow;
    style = textSubtitleStyle(attributes, 1080, cyanShadow);
    EXPECT_EQ(style.color, (TextSubtitleColor{0.35, 0.91, 1.0, 1.0}));
    EXPECT_FALSE(style.outline);
    EXPECT_TRUE(style.shadow);
    EXPECT_NEAR(style.shadowOffset(), 0.08 * 47.52, 1e-9);
    EXPECT_NEAR(style.strokeWidth(), 0.03 * 47.52, 1e-9);
}

TEST(TextSubtitleStyleTest, EveryByteLandsInOneStyledRun)
{
    TextSubtitleCue cue = TextSubtitleCue::plain("one two three");
    TextSubtitleAttributes bold;
    bold.bold = true;
    cue.runs.push_back({4, 3, bold});
    const auto styled = styledTextSubtitleCue(cue, 1080, Appearance{});
    ASSERT_EQ(styled.runs.size(), 3u);
    EXPECT_EQ(styled.runs[0].length, 4u);
    EXPECT_TRUE(styled.runs[1].style.bold);
    EXPECT_EQ(styled.runs[1].start, 4u);
    EXPECT_EQ(styled.runs[2].start + styled.runs[2].length, cue.text.size());
    EXPECT_FALSE(styled.runs[2].style.bold);
}

TEST(TextSubtitleLayoutTest, CuesStackUpFromTheBottomOfTheSafeArea)
{
    FixedMeasurer measurer;
    const Rect video(0, 0, 1000, 500);
    // Safe area (40, 20)–(960, 480); a cue at 100 points high is 500 × 0.044 = 22 points, 27.5 high.
    const auto boxes = layoutTextSubtitles(
        {TextSubtitleCue::plain("first line"), TextSubtitleCue::plain(""), TextSubtitleCue::plain("second")},
        video,
        Appearance{},
        measurer);
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(measurer.offered.size(), 2u);
    EXPECT_EQ(measurer.offered[0], (platform::Size{914, 460}));
    // The last cue is placed first: bottom at 94 % of the safe area, centred.
    const double bottom = 20 + 0.94 * 460;
    const Rect second = boxes[0].box;
    EXPECT_NEAR(second.minY(), bottom - 27.5, 1e-9);
    EXPECT_NEAR(second.minX(), 500 - 66 / 2.0, 1e-9);
    EXPECT_EQ(second.width(), 67);
    EXPECT_EQ(second.height(), 29);
    // The first cue above it with a 3-point gap.
    EXPECT_NEAR(boxes[1].box.minY(), bottom - 27.5 - 3 - 27.5, 1e-9);
    EXPECT_EQ(boxes[1].cue.text, "first line");
}

TEST(TextSubtitleLayoutTest, PositionsBackgroundsAndLimits)
{
    FixedMeasurer measurer;
    const Rect video(0, 0, 1000, 500);
    TextSubtitleAttributes left;
    left.horizontal = 0;
    left.vertical = 0;
    left.background = std::vector<double>{0.5, 0.0, 0.0, 0.0};
    const auto boxes = layoutTextSubtitles({marked("at the left", left)}, video, Appearance{}, measurer);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].box.minX(), 43, 1e-9); // 3 points inside the safe area
    EXPECT_NEAR(boxes[0].box.minY(), 20, 1e-9); // never above the safe area
    ASSERT_TRUE(boxes[0].background);
    EXPECT_EQ(boxes[0].background->alpha, 0.5);
    EXPECT_EQ(boxes[0].backgroundRect, Rect(40, 19, boxes[0].box.width() + 6, boxes[0].box.height() + 2));

    // Pushed back from the right edge.
    TextSubtitleAttributes right;
    right.horizontal = 100;
    const auto pushed = layoutTextSubtitles({marked("right", right)}, video, Appearance{}, measurer);
    EXPECT_NEAR(pushed[0].box.minX(), 960 - 55 - 3, 1e-9);

    // A video of 6 points in one direction draws nothing.
    EXPECT_TRUE(layoutTextSubtitles({TextSubtitleCue::plain("x")}, Rect(0, 0, 6, 400), Appearance{}, measurer).empty());
    EXPECT_TRUE(layoutTextSubtitles({}, video, Appearance{}, measurer).empty());
}

TEST(TextSubtitleDrawingTest, MeasuresWithPangoAndWrapsToTheWidth)
{
    PangoTextSubtitleMeasurer measurer;
    const auto cue = styledTextSubtitleCue(TextSubtitleCue::plain("Where are we going tonight?"), 1080, Appearance{});
    const platform::Size line = measurer.measure(cue, 1700, 1000);
    EXPECT_GT(line.width, 300);
    EXPECT_LT(line.width, 900);
    EXPECT_GT(line.height, 47.52);
    EXPECT_LT(line.height, 47.52 * 1.5);
    const platform::Size wrapped = measurer.measure(cue, line.width / 2, 1000);
    EXPECT_LE(wrapped.width, line.width / 2);
    EXPECT_GT(wrapped.height, line.height * 1.5);
    // Not UTF-8: nothing to draw.
    const auto broken = styledTextSubtitleCue(TextSubtitleCue::plain("bad \xff byte"), 1080, Appearance{});
    EXPECT_EQ(measurer.measure(broken, 1700, 1000).width, 0);
}

TEST(TextSubtitleDrawingTest, DrawsTheTextItsOutlineAndItsShadow)
{
    PangoTextSubtitleMeasurer measurer;
    const Rect video(0, 0, 640, 360);
    Appearance yellowOutline;
    yellowOutline.color = Appearance::Color::Yellow;
    yellowOutline.edge = Appearance::Edge::Outline;
    TextSubtitleAttributes big;
    big.relativeSize = 300; // 47.52-point glyphs on a 360-point video
    const auto boxes = layoutTextSubtitles({marked("IIII", big)}, video, yellowOutline, measurer);
    ASSERT_EQ(boxes.size(), 1u);
    const auto canvas = drawTextSubtitleCanvas(640, 360, boxes, video, 0.7);
    // Somewhere in the box a pixel in the appearance's yellow at the canvas alpha, and a black outline pixel.
    bool yellow = false;
    bool black = false;
    for (int y = static_cast<int>(boxes[0].box.minY()); y < static_cast<int>(boxes[0].box.maxY()); ++y) {
        for (int x = static_cast<int>(boxes[0].box.minX()); x < static_cast<int>(boxes[0].box.maxX()); ++x) {
            const std::uint8_t* p = canvas.pixel(x, y);
            yellow = yellow || (p[0] == 255 && p[1] == 227 && p[2] == 71 && p[3] == 179);
            black = black || (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 179);
        }
    }
    EXPECT_TRUE(yellow);
    EXPECT_TRUE(black);
    EXPECT_EQ(canvas.pixel(5, 5)[3], 0); // outside every box

    // A drop shadow falls right and down: the black pixels' centre lies right of and below the white ones'.
    Appearance shadowed;
    shadowed.edge = Appearance::Edge::Shadow;
    const auto shadowBoxes = layoutTextSubtitles({marked("IIII", big)}, video, shadowed, measurer);
    const auto withShadow = drawTextSubtitleCanvas(640, 360, shadowBoxes, video, 1.0);
    double textX = 0, textY = 0, textWeight = 0, shadowX = 0, shadowY = 0, shadowWeight = 0;
    for (int y = 0; y < 360; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint8_t* p = withShadow.pixel(x, y);
            if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255) {
                textX += x;
                textY += y;
                textWeight += 1;
            } else if (p[3] > 0 && p[0] == 0 && p[1] == 0 && p[2] == 0) {
                shadowX += x * p[3];
                shadowY += y * p[3];
                shadowWeight += p[3];
            }
        }
    }
    ASSERT_GT(textWeight, 0);
    ASSERT_GT(shadowWeight, 0);
    EXPECT_GT(shadowX / shadowWeight, textX / textWeight + 1);
    EXPECT_GT(shadowY / shadowWeight, textY / textWeight + 1);
}

TEST(TextSubtitleDrawingTest, WhatIsKeptBetweenDrawingsDrawsTheSamePixels)
{
    PangoTextSubtitleMeasurer measurer;
    const Rect video(0.5, 10.25, 640, 360); // a video off the pixel grid
    Appearance outlined;
    outlined.edge = Appearance::Edge::Outline;
    TextSubtitleAttributes boxed;
    boxed.background = std::vector<double>{0.8, 0.1, 0.2, 0.3};
    boxed.edgeStyle = TextSubtitleEdgeStyle::DropShadow;
    const std::vector<TextSubtitleCue> first{
        TextSubtitleCue::plain("Where are we going tonight?\nNowhere, quietly."), marked("Ahoy, Kåre!", boxed)};
    const std::vector<TextSubtitleCue> second{TextSubtitleCue::plain("Somewhere else entirely.")};
    const auto draw = [&](TextSubtitleRaster& raster, const std::vector<TextSubtitleCue>& cues, double alpha) {
        const auto boxes = layoutTextSubtitles(cues, video, outlined, measurer);
        return raster.draw(660, 380, boxes, video, alpha).pixels;
    };

    releaseTextSubtitleFontCaches(); // nothing kept: every layout made and every outline stroked now
    TextSubtitleRaster raster;
    const std::vector<std::uint8_t> cold = draw(raster, first, 1.0);
    ASSERT_NE(std::count_if(cold.begin(), cold.end(), [](std::uint8_t value) { return value != 0; }), 0);

    // Another cue in between, then the first again from what was kept: the same pixels.
    EXPECT_NE(draw(raster, second, 1.0), cold);
    EXPECT_EQ(draw(raster, first, 1.0), cold);
    // The same cues again: the picture as it was.
    EXPECT_EQ(draw(raster, first, 1.0), cold);
    // Only the alpha changed: as a new canvas drawn at that alpha; and back.
    TextSubtitleRaster fresh;
    EXPECT_EQ(draw(raster, first, 0.5), draw(fresh, first, 0.5));
    EXPECT_EQ(draw(raster, first, 1.0), cold);
    // A canvas of its own, the caches warm.
    EXPECT_EQ(
        drawTextSubtitleCanvas(660, 380, layoutTextSubtitles(first, video, outlined, measurer), video, 1.0).pixels,
        cold);
}

} // namespace
} // namespace cvii::player
