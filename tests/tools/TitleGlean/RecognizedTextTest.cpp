/*
 * Checks the cut that decides which recognized lines are kept: a confidence on a scale of a
 * hundred passes from 60 upwards, and keptLines applies that to a list, drops lines without a
 * reading and keeps the order of the rest. The threshold cases sit on neighbouring floats because
 * the result depends on single precision.
 */
#include "tools/TitleGlean/RecognizedText.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::title_glean {
namespace {

TEST(ConfidenceThreshold, ExactlySixtyOfAHundredPasses)
{
    struct Case {
        std::string_view name;
        float confidence;
        bool kept;
    };
    const auto cases = std::to_array<Case>({
        {"exactly 0.6", 60.0F, true},
        {"the next float below 60", std::nextafter(60.0F, 0.0F), false},
        {"the next float above 60", std::nextafter(60.0F, 100.0F), true},
        {"59.99", 59.99F, false},
        {"60.01", 60.01F, true},
        {"full", 100.0F, true},
        {"none", 0.0F, false},
        {"below the scale", -1.0F, false},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isConfidentReading(c.confidence), c.kept);
    }
}

TEST(ConfidenceThreshold, IsComparedInSinglePrecision)
{
    // 59.999999 is not 60 as a double, but it rounds to the float 60, which passes.
    const float nearlySixty = static_cast<float>(59.999999);
    ASSERT_EQ(nearlySixty, 60.0F);
    EXPECT_TRUE(isConfidentReading(nearlySixty));
    // Each float just below 60 gives a quotient below the float 0.6.
    float below = 60.0F;
    // `below` carries over from step to step, so this tests 64 successive floats, each about
    // 0.0000038 under the one before, and not one neighbour 64 times.
    for (int step = 0; step < 64; ++step) {
        below = std::nextafter(below, 0.0F);
        ASSERT_FALSE(isConfidentReading(below)) << below;
    }
}

TEST(KeptLines, KeepsConfidentLinesWithAReadingInOrder)
{
    const std::vector<RecognizedLine> lines = {
        {"THE LAST HARBOR", 96.3F},
        {"smudge", 59.9F},
        {std::nullopt, 99.0F}, // no reading: skipped
        {"A Film by Mara Quist", 60.0F},
        {"", 80.0F}, // an empty reading is still a reading
        {"1987", 100.0F},
    };
    EXPECT_EQ(keptLines(lines), (std::vector<std::string>{"THE LAST HARBOR", "A Film by Mara Quist", "", "1987"}));
    // An empty list, and a list with nothing worth keeping, both give an empty vector.
    EXPECT_EQ(keptLines({}), std::vector<std::string>{});
    EXPECT_EQ(keptLines({{"faint", 10.0F}}), std::vector<std::string>{});
}

} // namespace
} // namespace cvii::title_glean
