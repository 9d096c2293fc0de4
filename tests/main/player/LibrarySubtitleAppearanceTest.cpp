// The subtitle appearance: its stored JSON and what a stored value must hold, the text style it gives a player,
// and where a bitmap cue's pictures go for each size.
#include "main/player/LibrarySubtitleAppearance.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/system/UserDefaults.h"
#include "tests/support/Sandbox.h"

namespace cvii::player {
namespace {

using Appearance = LibrarySubtitleAppearance;
using platform::Rect;

// Checks the appearance value from its tables to its effects. The four settings turn into raw
// values, these into JSON and back, and the stored form is loaded through the user defaults, where
// anything unreadable ends as the default. From a loaded value come two results: textStyleRules
// for text cues, which leaves out what is not changed, and bitmapRects for picture cues, which
// scales all rectangles of a cue as one block and keeps it within the video. expectRect compares
// such rectangles within 1e-9, because the scaled coordinates are floating-point products that
// need not match exactly.
void expectRect(const Rect& actual, const Rect& expected)
{
    EXPECT_NEAR(actual.minX(), expected.minX(), 1e-9);
    EXPECT_NEAR(actual.minY(), expected.minY(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

TEST(LibrarySubtitleAppearanceTest, RawValuesTitlesAndColoursFollowTheTables)
{
    std::vector<int> sizes;
    std::vector<std::string> titles;
    // The order of the table is checked along with its values, since the titles are listed in this
    // order. The raw values are percentages, 100 being the original size.
    for (const auto size : Appearance::kSizes) {
        sizes.push_back(Appearance::rawValue(size));
        titles.emplace_back(Appearance::title(size));
    }
    EXPECT_EQ(sizes, (std::vector<int>{80, 100, 120, 140}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Smaller", "Original", "Larger", "Largest"}));
    std::vector<std::string> colours;
    for (const auto colour : Appearance::kColors) {
        colours.emplace_back(Appearance::rawValue(colour));
    }
    EXPECT_EQ(colours, (std::vector<std::string>{"Original", "White", "Yellow", "Cyan", "Green"}));
    // Original has no colour of its own to give, so callers must handle the empty result.
    EXPECT_FALSE(Appearance::rgb(Appearance::Color::Original));
    EXPECT_EQ(Appearance::rgb(Appearance::Color::Yellow), (Appearance::Rgb{1.0, 0.89, 0.28}));
    std::vector<std::string> edges;
    for (const auto edge : Appearance::kEdges) {
        edges.emplace_back(Appearance::rawValue(edge));
    }
    EXPECT_EQ(edges, (std::vector<std::string>{"Original", "Add Black Outline", "Add Drop Shadow"}));
    std::vector<int> opacities;
    for (const auto opacity : Appearance::kOpacities) {
        opacities.push_back(Appearance::rawValue(opacity));
    }
    EXPECT_EQ(opacities, (std::vector<int>{100, 85, 70, 50}));
    // Only the listed raw values make a case.
    EXPECT_FALSE(Appearance::sizeFromRaw(90));
    EXPECT_FALSE(Appearance::opacityFromRaw(60));
    // Matching is exact in case and wording: "Yellow" would be found, and the outline's raw value
    // is "Add Black Outline", not the shorter name.
    EXPECT_FALSE(Appearance::colorFromRaw("yellow"));
    EXPECT_FALSE(Appearance::edgeFromRaw("Outline"));
    EXPECT_EQ(Appearance::edgeFromRaw("Add Drop Shadow"), Appearance::Edge::Shadow);
}

TEST(LibrarySubtitleAppearanceTest, TheJsonHoldsTheFourRawValuesAndReadsBack)
{
    const Appearance appearance{
        Appearance::Size::Larger, Appearance::Color::Yellow, Appearance::Opacity::High, Appearance::Edge::Outline};
    // Pins the exact text: keys in alphabetical order, no spaces, the sizes and opacities as
    // numbers and the other two as strings.
    EXPECT_EQ(appearance.json(), R"({"color":"Yellow","edge":"Add Black Outline","opacity":85,"size":120})");
    EXPECT_EQ(Appearance::fromJson(appearance.json()), appearance);
    // The order of the keys carries no meaning, and other keys are not looked at.
    EXPECT_EQ(
        Appearance::fromJson(R"({"size":120,"color":"Yellow","opacity":85,"edge":"Add Black Outline","x":1})"),
        appearance);
}

TEST(LibrarySubtitleAppearanceTest, AStoredValueWithAnythingWrongIsRejectedWhole)
{
    // Each text breaks one rule: a value outside its table, a missing key, a number given as a
    // string, a fraction, a boolean or null in place of a value, an array instead of an object, or
    // text that is no JSON at all. The other members are valid where there are any, and none of
    // them is rescued.
    const std::vector<std::string> rejected = {
        R"({"size":120,"color":"Yellow","opacity":60,"edge":"Original"})", // opacity not in the table
        R"({"size":120,"color":"Yellow","opacity":85})", // no edge
        R"({"size":90,"color":"Yellow","opacity":85,"edge":"Original"})",
        R"({"size":"120","color":"Yellow","opacity":85,"edge":"Original"})",
        R"({"size":120.5,"color":"Yellow","opacity":85,"edge":"Original"})",
        R"({"size":120,"color":"Magenta","opacity":85,"edge":"Original"})",
        R"({"size":120,"color":null,"opacity":85,"edge":"Original"})",
        R"({"size":true,"color":"White","opacity":85,"edge":"Original"})",
        R"([120,"Yellow",85,"Original"])",
        "",
        "{",
    };
    for (const std::string& text : rejected) {
        EXPECT_FALSE(Appearance::fromJson(text)) << text;
    }
}

class LibrarySubtitleAppearanceStoreTest : public test::SandboxedTest {
protected:
    platform::UserDefaults defaults{sandbox().path("config/corvane/corvanesuite.mac.json")};
};

TEST_F(LibrarySubtitleAppearanceStoreTest, IsKeptAsDataAndARejectedValueLoadsAsTheDefaultWithoutAWrite)
{
    // With nothing stored yet, loading gives the default.
    EXPECT_EQ(Appearance::load(defaults), Appearance{});
    const Appearance appearance{
        Appearance::Size::Largest, Appearance::Color::Green, Appearance::Opacity::Low, Appearance::Edge::Shadow};
    appearance.save(defaults);
    // Kept as the resume list is: base64 of the bytes in a JSON string.
    const auto stored = defaults.value(kSubtitleAppearanceKey);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->is_string());
    EXPECT_EQ(defaults.data(kSubtitleAppearanceKey), appearance.json());
    EXPECT_EQ(Appearance::load(defaults), appearance);

    const std::string bad = R"({"size":120,"color":"Purple","opacity":85,"edge":"Original"})";
    ASSERT_TRUE(defaults.setData(kSubtitleAppearanceKey, bad));
    EXPECT_EQ(Appearance::load(defaults), Appearance{});
    EXPECT_EQ(defaults.data(kSubtitleAppearanceKey), bad); // nothing written back
    // Not data at all.
    ASSERT_TRUE(defaults.set(kSubtitleAppearanceKey, Json(42)));
    EXPECT_EQ(Appearance::load(defaults), Appearance{});
}

TEST(LibrarySubtitleAppearanceTest, TextStyleRules)
{
    using Style = platform::TextStyleRules;
    struct Case {
        Appearance appearance;
        std::optional<Style> style;
    };
    // Each rule is set only when its setting differs from the original, and the default appearance
    // gives no style at all. The four numbers are alpha, red, green and blue. A lower opacity
    // needs a colour to carry it, so with the original colour it uses white: 85% gives {0.85, 1,
    // 1, 1}. White at full opacity is still written out, because it was chosen and is not the same
    // as leaving the colour alone.
    const std::vector<Case> cases = {
        {Appearance{}, std::nullopt},
        {{Appearance::Size::Original,
          Appearance::Color::Original,
          Appearance::Opacity::High,
          Appearance::Edge::Original},
         Style{std::nullopt, std::array<double, 4>{0.85, 1.0, 1.0, 1.0}, std::nullopt}},
        {{Appearance::Size::Larger, Appearance::Color::Cyan, Appearance::Opacity::Low, Appearance::Edge::Shadow},
         Style{120, std::array<double, 4>{0.5, 0.35, 0.91, 1.0}, Style::EdgeStyle::DropShadow}},
        {{Appearance::Size::Smaller, Appearance::Color::Original, Appearance::Opacity::Full, Appearance::Edge::Outline},
         Style{80, std::nullopt, Style::EdgeStyle::Uniform}},
        {{Appearance::Size::Original, Appearance::Color::White, Appearance::Opacity::Full, Appearance::Edge::Original},
         Style{std::nullopt, std::array<double, 4>{1.0, 1.0, 1.0, 1.0}, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appearance.json());
        EXPECT_EQ(c.appearance.textStyleRules(), c.style);
    }
}

TEST(LibrarySubtitleAppearanceTest, BitmapRectsScaleAboutTheBottomCentreAndStayInsideTheVideo)
{
    const Rect video(0, 0, 1000, 500);
    const auto with = [](Appearance::Size size) {
        Appearance appearance;
        appearance.size = size;
        return appearance;
    };
    // Two lines at the bottom: smaller keeps the bottom edge and the horizontal centre.
    const std::vector<Rect> lines{{400, 400, 200, 40}, {300, 450, 400, 40}};
    // Both lines are scaled as one block, which keeps their spacing in proportion. The second line
    // starts 50 below the top of the block, so at 0.8 it starts 40 below 418, at 458, and with its
    // height of 32 it ends at the old bottom edge, 490.
    const auto smaller = with(Appearance::Size::Smaller).bitmapRects(lines, video);
    ASSERT_EQ(smaller.size(), 2u);
    // Union (300, 400)–(700, 490): 400 × 90, centre 500, bottom 490; scaled 320 × 72 from (340, 418).
    expectRect(smaller[0], Rect(340 + 100 * 0.8, 418, 160, 32));
    expectRect(smaller[1], Rect(340, 418 + 50 * 0.8, 320, 32));

    // Largest on a block already 90 % of the video's width scales by V.width / U.width, not by 1.4.
    const std::vector<Rect> wide{{50, 440, 900, 50}};
    const auto largest = with(Appearance::Size::Largest).bitmapRects(wide, video);
    ASSERT_EQ(largest.size(), 1u);
    const double s = 1000.0 / 900.0;
    // Pushed back left onto the video's left edge and up from its bottom edge.
    expectRect(largest[0], Rect(0, 490 - 50 * s, 1000, 50 * s));

    // Larger near the right edge is pushed back left; never above or left of the video.
    const auto pushed = with(Appearance::Size::Larger).bitmapRects({{900, 100, 100, 50}}, video);
    expectRect(pushed[0], Rect(880, 90, 120, 60));
}

TEST(LibrarySubtitleAppearanceTest, BitmapRectsAreUnchangedForOriginalSizeNoRectanglesOrNoArea)
{
    // The video does not start at the origin here, so a result moved into the video's own
    // coordinates would be noticed.
    const Rect video(10, 20, 640, 360);
    const std::vector<Rect> rects{{100, 300, 200, 30}};
    EXPECT_EQ(Appearance{}.bitmapRects(rects, video), rects);
    Appearance larger;
    larger.size = Appearance::Size::Larger;
    // No rectangles means there is no block to scale, and the result is simply empty.
    EXPECT_TRUE(larger.bitmapRects({}, video).empty());
    const std::vector<Rect> flat{{100, 300, 200, 0}};
    // A block without height has no area and comes back as it was, not widened from 200 to 240 as
    // the larger size would otherwise do.
    EXPECT_EQ(larger.bitmapRects(flat, video), flat);
}

} // namespace
} // namespace cvii::player
