/*
 * Feeds frames with hand-picked times in seconds to a FrameLoop whose bar and digit readers are
 * scripted, and checks which frames are analysed, what they yield and when the guide is reloaded.
 * An analysed frame takes one queued answer from the bar reader; the digit reader is asked on pass
 * 0, and on other passes when the bars gave a code. A dropped frame consumes no answer, so the
 * place of an answer in its queue decides which frame it belongs to. Spacing, pass and consensus
 * live in the loop and carry over from one delivery to the next.
 */
#include "main/camera/FrameLoop.h"

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/camera/PackagingFramingCalibration.h"
#include "tests/support/BarcodeImages.h"
#include "tests/support/Sandbox.h"

namespace cvii::camera {
namespace {

// Answers the observations queued for it, one list a read (none left: nothing seen), and notes the image sizes
// it was given.
class ScriptedBars : public BarcodeReader {
public:
    std::deque<std::vector<BarcodeObservation>> answers;
    std::vector<std::pair<int, int>> sizes;

    Result<std::vector<BarcodeObservation>> read(const GreyFrame& image) override
    {
        sizes.emplace_back(image.width, image.height);
        if (answers.empty()) {
            return std::vector<BarcodeObservation>{};
        }
        auto next = answers.front();
        answers.pop_front();
        return next;
    }
};

// Scripted like the bar reader, but it counts its reads, so a test can tell whether the digits
// were asked for at all.
class ScriptedDigits : public PrintedNumberReader {
public:
    std::deque<std::set<std::string>> answers;
    int calls = 0;

    std::set<std::string> printedNumbers(const GreyFrame&) override
    {
        // Counted before the queue is looked at, so a read that finds no answer left still shows.
        ++calls;
        if (answers.empty()) {
            return {};
        }
        auto next = answers.front();
        answers.pop_front();
        return next;
    }
};

const NormalizedRect kBox{0.4, 0.45, 0.2, 0.1};
const std::string kLoopCode = "4006381333931";

class FrameLoopTest : public ::testing::Test {
protected:
    test::Sandbox sandbox_;
    ScriptedBars bars_;
    ScriptedDigits digits_;
    // Works on the two readers by reference, so it is declared after them and destroyed before
    // them.
    FrameLoop loop_{bars_, digits_, sandbox_.root() / "camera-framing.json"};
    // White all over, so it has no bar pattern of its own.
    GreyFrame frame_{200, 100, std::vector<std::uint8_t>(200 * 100, 255)};

    // AKeyChangeReloadsTheLearnedGuide builds its first key from this source name, so the two must
    // stay equal.
    void SetUp() override { loop_.cameraChanged("frames:desk", 1); }
};

TEST_F(FrameLoopTest, AnalysesAtMostFourFramesASecondRotatingThePasses)
{
    std::vector<int> analysedSizes;
    // The spacing runs from the last frame that was let through, not from the last one delivered:
    // 10.25 is 0.15 s after the dropped 10.1 but 0.25 s after 10.0, so it is analysed. 10.4 is
    // 0.15 s after 10.25 and is dropped.
    for (const double now : {10.0, 10.1, 10.25, 10.4, 10.5, 10.75, 11.0}) {
        const FrameOutcome outcome = loop_.deliver(&frame_, now);
        // 1 for a frame that gave a result, 0 for a dropped one; the image sizes are in
        // bars_.sizes.
        analysedSizes.push_back(outcome.result ? 1 : 0);
    }
    EXPECT_EQ(analysedSizes, (std::vector<int>{1, 0, 1, 0, 1, 1, 1}));
    // Passes 0, 1, 2, 0, 1: the whole frame, then the crops.
    ASSERT_EQ(bars_.sizes.size(), 5U);
    EXPECT_EQ(bars_.sizes[0], std::make_pair(200, 100));
    EXPECT_EQ(bars_.sizes[1], std::make_pair(140, 56)); // 22.5 to 77.5 widened to whole rows
    EXPECT_EQ(bars_.sizes[2], std::make_pair(90, 56));
    EXPECT_EQ(bars_.sizes[3], std::make_pair(200, 100));
    // Digits are read on pass 0 only when the bars give nothing.
    EXPECT_EQ(digits_.calls, 2);
}

TEST_F(FrameLoopTest, AFrameWithoutImageCountsForTheSpacing)
{
    EXPECT_FALSE(loop_.deliver(nullptr, 10.0).result);
    // The null frame took the slot at 10.0, so this one comes too soon. If it had not counted,
    // this frame would be the first and would be analysed.
    EXPECT_FALSE(loop_.deliver(&frame_, 10.1).result);
    EXPECT_TRUE(loop_.deliver(&frame_, 10.3).result);
    EXPECT_EQ(bars_.sizes.size(), 1U);
}

TEST_F(FrameLoopTest, BarsAloneOrAgreeingDigitsGiveTheCodeWithBounds)
{
    struct Case {
        const char* name;
        std::set<std::string> digits;
        bool taken;
    };
    const Case cases[] = {
        {"no digits", {}, true},
        {"the same number", {kLoopCode}, true},
        {"UPC-A bars, EAN digits", {}, true},
        {"other digits", {"036000291452"}, false},
        {"two printed numbers", {kLoopCode, "036000291452"}, false},
    };
    for (const Case& c : cases) {
        ScriptedBars bars;
        ScriptedDigits digits;
        // A new loop for each case starts at pass 0 with no earlier frame, so every case can use
        // the time 10.0 and no consensus carries over.
        FrameLoop loop(bars, digits, sandbox_.root() / "camera-framing.json");
        bars.answers.push_back({{kLoopCode, kBox}});
        digits.answers.push_back(c.digits);
        const auto result = loop.deliver(&frame_, 10.0).result;
        ASSERT_TRUE(result) << c.name;
        // Missing digits, or digits that name the same number alone, leave the bars' code
        // standing. A different number, even beside the right one, makes the frame ambiguous and
        // no code is given.
        EXPECT_EQ(result->read.has_value(), c.taken) << c.name;
        EXPECT_EQ(result->ambiguous, !c.taken) << c.name;
        // A code read from the bars counts as recent although the white frame shows no stripes,
        // and also when the digits contradict it.
        EXPECT_TRUE(result->recent) << c.name;
        if (c.taken) {
            EXPECT_EQ(result->read->bounds, kBox) << c.name;
        }
    }
    bars_.answers.push_back({{"0036000291452", kBox}});
    digits_.answers.push_back({"036000291452"});
    const auto upc = loop_.deliver(&frame_, 10.0).result;
    ASSERT_TRUE(upc && upc->read);
    // Twelve digits and the same number with a leading zero count as agreeing; the code is given
    // as the bars had it.
    EXPECT_EQ(upc->read->code, "0036000291452");
}

TEST_F(FrameLoopTest, PrintedDigitsAloneConfirmThroughTheConsensusWithoutBounds)
{
    // Pass-0 frames only read digits: 10.0, 10.75 and 11.5 are passes 0, 0 and 0 when frames come 0.25 s apart.
    std::vector<std::optional<ScanResult>> reads;
    double now = 10.0;
    // 0.25 is exact in binary, so the times do not drift and each frame just meets the spacing. A
    // dropped frame would have no result to dereference below.
    for (int frame = 0; frame < 7; ++frame, now += 0.25) {
        // Queued for pass 0 alone: an answer queued for a frame that does not ask for digits would
        // stay in the queue for a later one.
        if (frame % 3 == 0) {
            digits_.answers.push_back({kLoopCode});
        }
        reads.push_back(loop_.deliver(&frame_, now).result->read);
    }
    // The third agreeing read, 1.5 s after the first, confirms; the second at frame 3 is not
    // enough.
    EXPECT_EQ(reads[6], (ScanResult{kLoopCode, std::nullopt}));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(reads[i], std::nullopt) << i;
    }
}

TEST_F(FrameLoopTest, DisagreementEmptiesTheConsensus)
{
    // Digits at 10.0 and 10.75 (passes 0); at 11.0 (pass 1) the bars name another article; at 11.5 the digits
    // again. Without the reset the run would hold three reads over 1.5 s and confirm.
    bars_.answers = {{}, {}, {}, {}, {{"5901234123457", kBox}}};
    // The third entry is used at 11.0, where the bars gave a code and the digits are read to
    // compare; the fourth is then left for 11.5.
    digits_.answers = {{kLoopCode}, {kLoopCode}, {kLoopCode}, {kLoopCode}};
    std::vector<FrameResult> results;
    for (const double now : {10.0, 10.25, 10.5, 10.75, 11.0, 11.25, 11.5}) {
        results.push_back(*loop_.deliver(&frame_, now).result);
    }
    EXPECT_TRUE(results[4].ambiguous);
    EXPECT_FALSE(results[4].read);
    EXPECT_FALSE(results[6].read);
    EXPECT_EQ(digits_.calls, 4);
}

TEST_F(FrameLoopTest, RecentFollowsTheBarPatternInTheGuide)
{
    test::GreyImage page = test::whitePage(400, 200);
    // The stripes span x 100 to 300 and y 60 to 140, which covers the default guide: x 110 to 290
    // and y 68 to 132 in this size.
    for (int x = 100; x < 300; x += 8) {
        page.fill(x, 60, 4, 80, 0);
    }
    const GreyFrame bars{page.width, page.height, page.pixels};
    EXPECT_FALSE(loop_.deliver(&frame_, 10.0).result->recent);
    EXPECT_TRUE(loop_.deliver(&bars, 10.25).result->recent);
    // The frame size, and with it the key, has changed back since the stripes were seen, yet the
    // sighting still counts.
    EXPECT_TRUE(loop_.deliver(&frame_, 10.75).result->recent); // 0.5 s later
    EXPECT_FALSE(loop_.deliver(&frame_, 11.05).result->recent); // 0.8 s later
}

TEST_F(FrameLoopTest, AKeyChangeReloadsTheLearnedGuide)
{
    const std::string key = PackagingFramingCalibration::key("frames:desk", 200, 100);
    // Written after SetUp has named the camera, so the guide below can only come from reading the
    // file when the first frame arrives.
    ASSERT_TRUE(PackagingFramingCalibration::record({0.4, 0.45, 0.2, 0.1, 1}, key, loop_.calibrationFile()));
    const FrameOutcome first = loop_.deliver(&frame_, 10.0);
    ASSERT_TRUE(first.guideRegion);
    // The recorded width of 0.2 comes back as 0.27: the guide is wider than the box it was learned
    // from.
    EXPECT_NEAR(first.guideRegion->width, 0.27, 1e-12);
    EXPECT_EQ(first.result->key, key);
    // The key is unchanged, so no region is given; a caller has to keep the one it got before.
    EXPECT_FALSE(loop_.deliver(&frame_, 10.25).guideRegion);
    // Another frame size: another key, the default guide.
    const GreyFrame larger{400, 200, std::vector<std::uint8_t>(400 * 200, 255)};
    const FrameOutcome resized = loop_.deliver(&larger, 10.5);
    EXPECT_EQ(resized.guideRegion, PackagingBarcodeDetection::guideRegion);
    // A camera change: a new generation, and the next frame reloads.
    loop_.cameraChanged("frames:shelf", 2);
    // The size stays 400 × 200, so the source name alone makes this key new.
    const FrameOutcome changed = loop_.deliver(&larger, 10.75);
    EXPECT_EQ(changed.generation, 2);
    EXPECT_EQ(changed.result->generation, 2);
    EXPECT_TRUE(changed.guideRegion);
    EXPECT_EQ(changed.result->key, PackagingFramingCalibration::key("frames:shelf", 400, 200));
}

} // namespace
} // namespace cvii::camera
