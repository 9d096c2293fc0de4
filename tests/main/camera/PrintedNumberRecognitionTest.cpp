// The printed digits of frames read with the text recognizer, and how its lines reach the candidate rules.
#include "main/camera/PrintedNumberRecognition.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/camera/FrameFolderCamera.h"
#include "tests/support/Sandbox.h"
#include "tests/support/text/RenderedFrame.h"

namespace cvii::camera {
namespace {

using TextLine = platform::text::RecognizedLine;
using platform::text::LineBox;

TEST(PrintedNumberLines, KeepLinesWithAReadingAndABoxTallEnoughNormalisedFromTheLowerLeft)
{
    // A 1000 × 1000 frame: the minimum height is 6 pixels.
    const std::vector<TextLine> lines = {
        {"4006381", 95.5F, LineBox{100, 200, 300, 230}},
        {std::nullopt, 99.0F, LineBox{0, 0, 10, 10}}, // no reading
        {"333931", 99.0F, std::nullopt}, // no box
        {"12345", 99.0F, LineBox{0, 500, 100, 505}}, // 5 pixels high: below 0.006
        {"67890", 90.0F, LineBox{0, 500, 100, 506}}, // exactly 0.006: kept
    };
    const auto kept = PrintedNumberLines::fromRecognizer(lines, 1000, 1000);
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].text, "4006381");
    EXPECT_EQ(kept[0].confidence, 95.5F / 100.0F);
    EXPECT_EQ(kept[0].box, (NormalizedRect{0.1, 0.77, 0.2, 0.03}));
    EXPECT_EQ(kept[1].text, "67890");
    // 90 on the recognizer's scale is 0.9 in single precision: confident enough for the candidate rules.
    EXPECT_GE(kept[1].confidence, 0.9F);
    EXPECT_TRUE(PrintedNumberLines::fromRecognizer(lines, 0, 1000).empty());
}

class TextPrintedNumberReaderTest : public test::SandboxedTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test::dejaVuInstalled()) << "fonts-dejavu-core is not installed"; }

    GreyFrame frame(const test::FrameText& text)
    {
        const auto path = sandbox().path("frame.png");
        EXPECT_TRUE(test::writeFrame(path, text, test::FrameFormat::GreyPng));
        auto decoded = platform::decodePngFrame(path);
        EXPECT_TRUE(decoded);
        return decoded ? std::move(*decoded) : GreyFrame{};
    }

    TextPrintedNumberReader reader_{CVII_TESSDATA_FOLDER};
};

TEST_F(TextPrintedNumberReaderTest, ReadsTheDigitsPrintedUnderTheBars)
{
    struct Case {
        std::vector<std::string> lines;
        std::set<std::string> codes;
    };
    const std::vector<Case> cases = {
        {{"4 006381 333931"}, {"4006381333931"}},
        {{"5 901234 123457", "0 036000 291452"}, {"5901234123457", "0036000291452"}},
        {{"NO DIGITS HERE"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        EXPECT_EQ(
            reader_.printedNumbers(frame({.lines = c.lines, .width = 1920, .height = 1080, .lightOnDark = false})),
            c.codes);
    }
}

TEST_F(TextPrintedNumberReaderTest, DigitsOutsideTheMiddleOfTheFrameAreNotRead)
{
    // The same digits across a frame so narrow that their first and last digits lie in the outer tenths the region
    // leaves out; on a wider frame they are read.
    EXPECT_EQ(
        reader_.printedNumbers(
            frame({.lines = {"4 006381 333931"}, .width = 380, .height = 300, .pixelSize = 40, .lightOnDark = false})),
        std::set<std::string>{});
    EXPECT_EQ(
        reader_.printedNumbers(
            frame({.lines = {"4 006381 333931"}, .width = 800, .height = 300, .pixelSize = 40, .lightOnDark = false})),
        std::set<std::string>{"4006381333931"});
    EXPECT_EQ(reader_.printedNumbers(GreyFrame{}), std::set<std::string>{});
}

TEST(TextPrintedNumberReader, WithoutLanguageDataNothingIsRead)
{
    TextPrintedNumberReader reader("/nonexistent-tessdata");
    const GreyFrame white{64, 64, std::vector<std::uint8_t>(64 * 64, 255)};
    EXPECT_EQ(reader.printedNumbers(white), std::set<std::string>{});
    EXPECT_EQ(reader.printedNumbers(white), std::set<std::string>{});
}

} // namespace
} // namespace cvii::camera
