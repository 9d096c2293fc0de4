/*
 * Feeds parseWaitScale a table of texts and checks that bare digits worth 1 to 20 come back as
 * that number, so "07" gives 7, while missing, empty, signed, fractional, padded or out-of-range
 * text gives 1.
 */
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>

namespace cvii::test {
namespace {

TEST(WaitScaleTest, OnlyAWholeNumberFromOneToTwentyStretchesTheWaits)
{
    struct Case {
        const char* text;
        int scale;
    };
    const Case cases[] = {
        {nullptr, 1},
        {"", 1},
        {"1", 1},
        {"3", 3},
        {"20", 20},
        {"07", 7},
        {"0", 1},
        {"21", 1},
        {"99", 1},
        {"100", 1},
        {"-3", 1},
        {"+3", 1},
        {"2.5", 1},
        {"3x", 1},
        {" 3", 1},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(parseWaitScale(each.text), each.scale) << (each.text == nullptr ? "(none)" : each.text);
    }
}

} // namespace
} // namespace cvii::test
