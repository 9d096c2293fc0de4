/*
 * Checks when repeated readings of a printed number are accepted as a code. Each observe() call
 * passes the numbers found in one frame and its time in seconds, and the consensus object carries
 * the run from call to call. A code is given once three counted reads of one article span at least
 * 0.6 s. Reads that follow too closely are ignored, while long pauses, time running backwards,
 * another article or an unacceptable frame break the run.
 */
#include "main/camera/PrintedBarcodeConsensus.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::camera {
namespace {

const std::set<std::string> kCodeSet{"4006381333931"};

struct Read {
    std::set<std::string> numbers;
    double at;
};

// Feeds the reads in order and answers what each gave.
std::vector<std::optional<std::string>> feed(const std::vector<Read>& reads, PrintedBarcodeConsensus& consensus)
{
    std::vector<std::optional<std::string>> given;
    for (const Read& read : reads) {
        given.push_back(consensus.observe(read.numbers, read.at));
    }
    return given;
}

TEST(PrintedBarcodeConsensus, ConfirmsThreeSpacedReadsOverSixTenthsOfASecond)
{
    const std::optional<std::string> none;
    const std::optional<std::string> code = "4006381333931";
    struct Case {
        const char* name;
        std::vector<double> times;
        std::vector<std::optional<std::string>> expected;
    };
    // In the third case, 10.125 and 10.375 come too soon, so 10.0, 10.25 and 10.5 count: three
    // reads, but a span of just 0.5 s. In the last case the run begins again at 10.2, and 10.7 and
    // 11.0 complete it with 0.8 s.
    const Case cases[] = {
        {"half-second steps", {10.0, 10.5, 11.0}, {none, none, code}},
        {"span 0.5 is short, a fourth read confirms", {10.0, 10.25, 10.5, 10.75}, {none, none, none, code}},
        {"reads under 0.18 s after the last are not counted",
         {10.0, 10.125, 10.25, 10.375, 10.5},
         {none, none, none, none, none}},
        // 10.6 - 10.0 is just below 0.6 in binary floating point: no tolerance saves it.
        {"10.6 - 10.0 is below 0.6", {10.0, 10.3, 10.6}, {none, none, none}},
        {"a 2.5 s pause continues the run", {10.0, 12.5, 13.0}, {none, none, code}},
        {"a 2.75 s pause restarts it", {10.0, 12.75, 13.25}, {none, none, none}},
        {"time going backwards restarts", {10.0, 10.5, 10.2, 10.7, 11.0}, {none, none, none, none, code}},
    };
    for (const Case& c : cases) {
        PrintedBarcodeConsensus consensus;
        std::vector<Read> reads;
        for (const double t : c.times) {
            reads.push_back({kCodeSet, t});
        }
        EXPECT_EQ(feed(reads, consensus), c.expected) << c.name;
    }
}

TEST(PrintedBarcodeConsensus, UncountedReadDoesNotMoveTheLastRead)
{
    PrintedBarcodeConsensus consensus;
    (void)feed({{kCodeSet, 10.0}, {kCodeSet, 10.125}}, consensus);
    EXPECT_EQ(consensus.count, 1);
    // If an ignored read moved this time, a steady stream of frames 0.125 s apart would never
    // reach the 0.18 s spacing and nothing would be confirmed.
    EXPECT_EQ(consensus.last, 10.0);
}

TEST(PrintedBarcodeConsensus, BothFormsOfOneNumberAreOneReadAndTheShortWins)
{
    PrintedBarcodeConsensus consensus;
    // The same article as 12 digits and with a leading zero as 13. Counted as two numbers, they
    // would make the frame ambiguous and empty the state.
    const std::set<std::string> both{"036000291452", "0036000291452"};
    const auto given = feed({{both, 1.0}, {both, 1.5}, {both, 2.0}}, consensus);
    EXPECT_EQ(given.back(), std::optional<std::string>("036000291452"));
}

TEST(PrintedBarcodeConsensus, UnacceptableFramesEmptyTheState)
{
    const std::vector<Read> breakers = {
        {{}, 10.5},
        {{"4006381333931", "036000291452"}, 10.5},
        {{"12345"}, 10.5},
        {{"4006381333931", "12345"}, 10.5},
        {kCodeSet, std::numeric_limits<double>::quiet_NaN()},
        {kCodeSet, std::numeric_limits<double>::infinity()},
    };
    for (const Read& breaker : breakers) {
        PrintedBarcodeConsensus consensus;
        (void)feed({{kCodeSet, 10.0}}, consensus);
        EXPECT_EQ(consensus.observe(breaker.numbers, breaker.at), std::nullopt);
        // The breaker clears everything and is not counted as a first read. The read at 11.0 is
        // within 2.5 s of 10.0, so a state that survived would give a count of 2 below.
        EXPECT_EQ(consensus, PrintedBarcodeConsensus{});
        (void)consensus.observe(kCodeSet, 11.0);
        EXPECT_EQ(consensus.count, 1);
    }
}

TEST(PrintedBarcodeConsensus, AnotherArticleRestartsTheRun)
{
    PrintedBarcodeConsensus consensus;
    (void)feed({{kCodeSet, 10.0}, {kCodeSet, 10.5}, {{"036000291452"}, 11.0}}, consensus);
    EXPECT_EQ(consensus.count, 1);
    // The identity is padded to 14 digits, here with two zeros, so that the short and long forms
    // of a number compare equal.
    EXPECT_EQ(consensus.identity, std::optional<std::string>("00036000291452"));
    EXPECT_EQ(consensus.first, 11.0);
}

TEST(PrintedBarcodeConsensus, KeepsGivingTheCodeOnceConfirmed)
{
    PrintedBarcodeConsensus consensus;
    const auto given = feed({{kCodeSet, 1.0}, {kCodeSet, 1.5}, {kCodeSet, 2.0}, {kCodeSet, 2.5}}, consensus);
    // Confirming does not clear the run: a fourth read gives the code again, so a caller has to
    // expect repeats.
    EXPECT_EQ(given[2], given[3]);
    EXPECT_TRUE(given[3].has_value());
}

} // namespace
} // namespace cvii::camera
