// Chapter starts cleaned against the movie's length, and where the chapter buttons take the movie.
#include "main/player/LibraryMovieChapters.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::player {
namespace {

// Two tables check LibraryMovieChapters without a player. The first feeds raw chapter starts and a
// duration through normalized and compares the whole cleaned list. The second gives already clean
// lists, a position and a direction to destination and compares the optional target, where no
// value means the button has nowhere to go. The two steps are tested apart, so the second table
// never depends on the first function.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(LibraryMovieChaptersTest, NormalisedStarts)
{
    struct Case {
        const char* name;
        std::vector<double> starts;
        std::optional<double> duration;
        std::vector<double> expected;
    };
    // A start is kept when it is finite, not negative and below a known duration: in the first row
    // -5, NaN and 950 fall out, the second 300 merges, and the rest is sorted. A duration that is
    // absent, zero, negative, NaN or infinite sets no upper limit.
    const std::vector<Case> cases = {
        {"mixed", {600, 0, 300, 300, -5, kNaN, 950}, 900, {0, 300, 600}},
        {"empty", {}, 900, {}},
        {"unsorted", {30, 10, 20}, 900, {10, 20, 30}},
        {"duplicates", {5, 5, 5}, 900, {5}},
        {"minus zero is the beginning", {-0.0, 0}, 900, {0}},
        {"infinities", {kInf, -kInf, 1}, 900, {1}},
        {"at the end is dropped", {899.9, 900, 900.1}, 900, {899.9}},
        {"no duration keeps late starts", {5000, 1}, std::nullopt, {1, 5000}},
        {"zero duration is unknown", {5000}, 0, {5000}},
        {"negative duration is unknown", {5000}, -3, {5000}},
        {"NaN duration is unknown", {5000}, kNaN, {5000}},
        {"infinite duration is unknown", {5000}, kInf, {5000}},
    };
    for (const auto& c : cases) {
        const auto got = LibraryMovieChapters::normalized(c.starts, c.duration);
        EXPECT_EQ(got, c.expected) << c.name;
        // Equality treats -0.0 and 0.0 as the same number, so the comparison above would let a
        // negative zero through; the sign bit tells them apart.
        for (const double start : got) {
            EXPECT_FALSE(std::signbit(start)) << c.name;
        }
    }
}

TEST(LibraryMovieChaptersTest, ChapterButtonDestinations)
{
    struct Case {
        std::vector<double> chapters;
        std::optional<double> duration;
        double position;
        bool forward;
        std::optional<double> expected;
    };
    const std::vector<double> three = {0, 300, 600};
    // Going back at 303.01 restarts the chapter at 300, being more than 3 s into it.
    const std::vector<Case> cases = {
        {three, 900, 305, false, 300},
        {three, 900, 303.01, false, 300},
        {three, 900, 303, false, 0}, // exactly 3 s in: the chapter before
        {three, 900, 302, false, 0},
        {three, 900, 0.1, false, std::nullopt},
        {three, 900, 0.15, false, std::nullopt},
        {three, 900, 0.2, false, 0},
        {three, 900, 299.9, true, 600}, // 300 lies within 0.15 s
        {three, 900, 299.8, true, 300},
        {three, 900, 0, true, 300},
        {three, 900, 600, true, std::nullopt},
        {{0, 899.9}, 900, 10, true, std::nullopt}, // a start 0.1 s before the end is never a target
        {{0, 899.8}, 900, 10, true, 899.8},
        {{100}, 900, 50, false, 0}, // before the first start: the beginning
        {{100}, 900, 103.5, false, 100},
        {three, std::nullopt, 305, false, std::nullopt}, // no duration: both buttons off
        {three, std::nullopt, 0, true, std::nullopt},
        {{}, 900, 305, false, std::nullopt},
        {{}, 900, 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryMovieChapters::destination(c.chapters, c.duration, c.position, c.forward), c.expected)
            << c.position << (c.forward ? " next" : " previous");
    }
}

} // namespace
} // namespace cvii::player
