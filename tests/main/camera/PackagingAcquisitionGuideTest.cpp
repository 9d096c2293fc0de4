/*
 * Checks how the scan guide looks in each state, where it is drawn in its view, and which palette
 * strings give a colour. A guide is changed through its setters and read back through outline(). A
 * change of state restyles it at once, a new accent waits for the next restyling, and a new region
 * waits for the next layout call.
 */
#include "main/camera/PackagingAcquisitionGuide.h"

#include <gtest/gtest.h>

namespace cvii::camera {
namespace {

using State = PackagingAcquisitionGuide::State;

TEST(AcquisitionGuide, StylesOfTheThreeStates)
{
    bool reduceMotion = false;
    // The guide asks this function again on later state changes: the flag is switched after
    // construction, and the next Acquiring is dashed instead of pulsing.
    PackagingAcquisitionGuide guide([&] { return reduceMotion; });
    EXPECT_EQ(guide.outline().opacity, 0.5);
    EXPECT_EQ(guide.outline().lineWidth, 3);
    guide.setState(State::Acquiring, false);
    EXPECT_TRUE(guide.outline().pulsing);
    EXPECT_TRUE(guide.outline().dashPattern.empty());
    EXPECT_EQ(guide.outline().opacity, 1.0);
    guide.setState(State::Searching, false);
    EXPECT_FALSE(guide.outline().pulsing); // leaving acquiring stops the pulse at once
    reduceMotion = true;
    guide.setState(State::Acquiring, false);
    EXPECT_FALSE(guide.outline().pulsing);
    EXPECT_EQ(guide.outline().dashPattern, (std::vector<double>{8, 4}));
    guide.setState(State::Confirmed, false);
    EXPECT_TRUE(guide.outline().dashPattern.empty());
    EXPECT_EQ(guide.outline().lineWidth, 4);
}

TEST(AcquisitionGuide, TheSameStateRestylesOnlyWhenForced)
{
    PackagingAcquisitionGuide guide([] { return false; });
    guide.setAccent(platform::Color::sRGB(1, 0, 0, 1));
    guide.setState(State::Searching, false);
    // A new guide is already Searching, so the unforced call changes nothing and the old stroke
    // stays in spite of the new accent.
    EXPECT_EQ(guide.outline().stroke.name, "controlAccentColor");
    guide.setState(State::Searching, true);
    EXPECT_EQ(guide.outline().stroke, platform::Color::sRGB(1, 0, 0, 1));
}

TEST(AcquisitionGuide, RegionMapsToTheViewFromItsLowerLeft)
{
    PackagingAcquisitionGuide guide([] { return false; });
    guide.layout(platform::Rect(0, 0, 400, 300));
    guide.setRegion({0.25, 0.5, 0.5, 0.25});
    EXPECT_TRUE(guide.needsLayout());
    guide.layout(platform::Rect(0, 0, 400, 300));
    // x = 0.25 × 400 and y = 0.5 × 300, with y not flipped; the size is 0.5 × 400 by 0.25 × 300.
    EXPECT_EQ(guide.outline().path, platform::Rect(100, 150, 200, 75));
    EXPECT_EQ(guide.outline().cornerRadius, 7);
    // A mapping takes the place of scaling by the view's size, and its rectangle is used as it is.
    guide.setMappedRect([](const NormalizedRect&) { return platform::Rect(1, 2, 3, 4); });
    guide.layout(platform::Rect(0, 0, 400, 300));
    EXPECT_EQ(guide.outline().path, platform::Rect(1, 2, 3, 4));
}

TEST(Palette, ColoursFromHexDigitsOnly)
{
    const Palette palette{
        {"accent", "#1e90ff"},
        {"text", "#1e90ff80"},
        {"background", "1e90ff"},
        {"a", "#1e90f"},
        {"b", "#1e90ff8"},
        {"c", "#1e90fg"},
        {"d", "#1e90ff\n"}};
    // Hex 1e is 30 and 90 is 144.
    EXPECT_EQ(paletteColor(palette, "accent"), platform::Color::sRGB(30 / 255.0, 144 / 255.0, 1.0, 1.0));
    // The last two of eight digits are dropped, so 80 does not make the colour translucent.
    EXPECT_EQ(paletteColor(palette, "text"), paletteColor(palette, "accent"));
    // Refused are a missing #, five or seven digits, a letter beyond f, a trailing newline and an
    // absent key.
    for (const char* key : {"background", "a", "b", "c", "d", "missing"}) {
        EXPECT_EQ(paletteColor(palette, key), std::nullopt) << key;
    }
    EXPECT_EQ(paletteColor(std::nullopt, "accent"), std::nullopt);
}

} // namespace
} // namespace cvii::camera
