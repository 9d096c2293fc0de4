/*
 * Pins down the arithmetic of MediaTime, a count of ticks at a timescale of ticks per second that
 * can also be invalid, indefinite or infinite. The tests go from seconds to ticks and back,
 * between timescales, and through comparison to ranges built on it. Across them one rule holds:
 * results round to the nearest tick, and those too large for 64 bits become infinite and do not
 * wrap. Times without a number stay recognisable and fall into no range.
 */
#include "platform/player/MediaTime.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace cvii::platform {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(MediaTimeTest, FromSecondsRoundsToTheNearestTick)
{
    // Ticks are seconds times timescale: 1234.56 at 60000 is 74073600. A timescale of zero or less
    // has no meaning and gives an invalid time.
    const struct {
        double seconds;
        std::int32_t timescale;
        MediaTime expected;
    } cases[] = {
        {1.5, 60000, MediaTime::make(90000, 60000)},
        {5400.0, 60000, MediaTime::make(324000000, 60000)},
        {1234.56, 60000, MediaTime::make(74073600, 60000)},
        {1e-05, 60000, MediaTime::make(1, 60000)}, // 0.6 of a tick
        {0.25, 2, MediaTime::make(1, 2)}, // half a tick, away from zero
        {-0.25, 2, MediaTime::make(-1, 2)},
        {0.0, 1, MediaTime::zero()},
        {std::nan(""), 60000, MediaTime::invalid()},
        {kInfinity, 60000, MediaTime::positiveInfinity()},
        {-kInfinity, 60000, MediaTime::negativeInfinity()},
        {1e300, 60000, MediaTime::positiveInfinity()}, // too many ticks for 64 bits
        {-1e300, 60000, MediaTime::negativeInfinity()},
        {1.0, 0, MediaTime::invalid()},
        {1.0, -5, MediaTime::invalid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " at " << c.timescale);
        const MediaTime time = MediaTime::fromSeconds(c.seconds, c.timescale);
        // The parts are compared one by one because == treats 1/2 and 30000/60000 as equal and
        // would miss a wrong timescale.
        EXPECT_EQ(time.kind(), c.expected.kind());
        EXPECT_EQ(time.value(), c.expected.value());
        EXPECT_EQ(time.timescale(), c.expected.timescale());
    }
}

TEST(MediaTimeTest, SecondsOfEachKind)
{
    // 93.5 has an exact binary form, so plain equality holds.
    EXPECT_EQ(MediaTime::make(93500, 1000).seconds(), 93.5);
    EXPECT_EQ(MediaTime::positiveInfinity().seconds(), kInfinity);
    EXPECT_EQ(MediaTime::negativeInfinity().seconds(), -kInfinity);
    // NaN is unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
    EXPECT_FALSE(MediaTime::make(1, 0).isValid());
}

TEST(MediaTimeTest, ConvertScaleRoundsAndSaturates)
{
    // A third of 60000 is a whole number of ticks, so nothing is rounded here; the next cases do
    // round.
    EXPECT_EQ(MediaTime::make(1, 3).convertScale(60000).value(), 20000);
    EXPECT_EQ(MediaTime::make(2, 3).convertScale(2).value(), 1); // 1.33 ticks
    EXPECT_EQ(MediaTime::make(3, 4).convertScale(2).value(), 2); // 1.5 ticks, away from zero
    EXPECT_EQ(MediaTime::make(-3, 4).convertScale(2).value(), -2);
    // INT64_MAX seconds times 1000 does not fit 64 bits; the sign of the value picks the infinity.
    EXPECT_EQ(MediaTime::make(INT64_MAX, 1).convertScale(1000), MediaTime::positiveInfinity());
    EXPECT_EQ(MediaTime::make(INT64_MIN, 1).convertScale(1000), MediaTime::negativeInfinity());
    EXPECT_EQ(MediaTime::indefinite().convertScale(600), MediaTime::indefinite());
    EXPECT_FALSE(MediaTime::make(1, 1).convertScale(0).isValid());
}

TEST(MediaTimeTest, ComparesExactlyAcrossTimeScales)
{
    EXPECT_EQ(MediaTime::make(1, 2), MediaTime::make(30000, 60000));
    // A third of a second is 20000/60000, one tick short of the other side. Comparing rounded
    // seconds could blur such a gap.
    EXPECT_NE(MediaTime::make(1, 3), MediaTime::make(20001, 60000));
    EXPECT_LT(MediaTime::make(1, 3), MediaTime::make(20001, 60000));
    // These differ by one, which a double with its 53 bits of precision cannot show.
    EXPECT_GT(MediaTime::make(INT64_MAX, 1), MediaTime::make(INT64_MAX - 1, 1));
    EXPECT_LT(MediaTime::make(INT64_MAX, 2), MediaTime::make(INT64_MAX, 1)); // no overflow in the products
    EXPECT_GT(MediaTime::positiveInfinity(), MediaTime::make(INT64_MAX, 1));
    EXPECT_LT(MediaTime::negativeInfinity(), MediaTime::make(INT64_MIN, 1));
    EXPECT_EQ(MediaTime::positiveInfinity(), MediaTime::positiveInfinity());
    EXPECT_EQ(MediaTime::invalid(), MediaTime::invalid());
    EXPECT_NE(MediaTime::invalid(), MediaTime::zero());
    EXPECT_NE(MediaTime::indefinite(), MediaTime::invalid());
    // Equality and order differ for these kinds: an invalid time equals an invalid one, yet has no
    // order relative to a number or an infinity, so both < and > are false.
    for (const MediaTime unordered : {MediaTime::invalid(), MediaTime::indefinite()}) {
        EXPECT_EQ(unordered <=> MediaTime::zero(), std::partial_ordering::unordered);
        EXPECT_EQ(MediaTime::positiveInfinity() <=> unordered, std::partial_ordering::unordered);
        EXPECT_FALSE(unordered < MediaTime::zero());
        EXPECT_FALSE(unordered > MediaTime::zero());
    }
}

TEST(MediaTimeRangeTest, ContainsFromItsStartUpToItsEnd)
{
    // Half open: 179999/60000, one tick before 3 s, is inside, and 3 s itself is not.
    const MediaTimeRange range{MediaTime::zero(), MediaTime::make(3, 1)};
    const struct {
        MediaTime time;
        bool contained;
    } cases[] = {
        {MediaTime::zero(), true},
        {MediaTime::make(179999, 60000), true},
        {MediaTime::make(3, 1), false},
        {MediaTime::make(-1, 60000), false},
        {MediaTime::invalid(), false},
        {MediaTime::indefinite(), false},
        {MediaTime::positiveInfinity(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time.value() << "/" << c.time.timescale());
        EXPECT_EQ(range.contains(c.time), c.contained);
    }
    // An indefinite length contains nothing, not even a time just after the start. The extra
    // parentheses keep the macro from splitting its argument at the commas inside the braces.
    EXPECT_FALSE((MediaTimeRange{MediaTime::zero(), MediaTime::indefinite()}.contains(MediaTime::make(1, 1))));
}

} // namespace
} // namespace cvii::platform
