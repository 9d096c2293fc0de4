/*
 * Checks how many engines share the reading of frames, and that the lines found do not depend on
 * that number. The EngineCount tests work on plain numbers, without images. The FrameReadingTest
 * cases draw frames into a sandbox, read them with real English language data and compare both the
 * engine count and the lines. Results stand at the index of their argument: an empty list means a
 * frame without text, nullopt one that could not be read.
 */
#include "tools/TitleGlean/FrameReading.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/text/RenderedFrame.h"
#include "tests/tools/TitleGlean/TitleCards.h"

namespace cvii::title_glean {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

const platform::text::TextRecognizer::Settings kEnglish{.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = "eng"};
using test_cards::kChapterPage;
using test_cards::kChapterPageLines;
using test_cards::kTitleCard;
using test_cards::kTitleCardLines;

// The expected count is capped by frames, cores and four, and is then the smallest that needs no
// more turns than the cap would. Six frames take two turns with four engines and also with three,
// so three are enough; seven would take three turns with three engines, so four are used. Memory
// can lower the count further, but never below one.
TEST(EngineCount, IsBoundByFramesCoresFourAndMemory)
{
    // A frame is taken to need 24 bytes a pixel while it is read.
    EXPECT_EQ(frameBytes(1280, 720), 22'118'400U);
    EXPECT_EQ(frameBytes(1920, 1080), 49'766'400U);
    EXPECT_EQ(frameBytes(3840, 2160), 199'065'600U);

    struct Case {
        std::string_view name;
        std::size_t frames;
        std::size_t cores;
        std::uint64_t languageData; // of one engine
        std::uint64_t frameRoom; // of one engine
        std::size_t engines;
    };
    // The memory rows follow from 960 MiB divided by language data plus frame room. Nine languages
    // at 1080p take 180 + 47.5 MiB, and four engines need 910 MiB. At 2160p it is 180 + 189.8 MiB:
    // two need about 740 MiB, three would need about 1109. With 400 MiB of language data, two
    // engines need 895 MiB and three would need 1342.
    const auto cases = std::to_array<Case>({
        {"one frame", 1, 8, 20 * kMiB, 49'766'400, 1},
        {"fewer frames than cores", 3, 8, 20 * kMiB, 49'766'400, 3},
        {"fewer cores than frames", 6, 2, 20 * kMiB, 49'766'400, 2},
        {"one core", 20, 1, 20 * kMiB, 49'766'400, 1},
        {"never more than four", 20, 8, 20 * kMiB, 49'766'400, 4},
        {"six frames: three engines take two turns, as four would", 6, 8, 20 * kMiB, 49'766'400, 3},
        {"seven frames: four engines", 7, 8, 20 * kMiB, 49'766'400, 4},
        {"five frames on two cores: two engines", 5, 2, 20 * kMiB, 49'766'400, 2},
        {"nine languages, 1080p frames: four fit", 20, 8, 180 * kMiB, 49'766'400, 4},
        {"nine languages, 2160p frames: two fit", 20, 8, 180 * kMiB, 199'065'600, 2},
        {"nine languages, 4320p frames: one", 20, 8, 180 * kMiB, 796'262'400, 1},
        {"larger language data: two fit", 20, 8, 400 * kMiB, 49'766'400, 2},
        {"not even one fits: one reads alone", 20, 8, 2048 * kMiB, 49'766'400, 1},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What TitleGlean leaves of its 1 GiB for engines and frames.
        EXPECT_EQ(engineCount(c.frames, c.cores, 4, c.languageData + c.frameRoom, 960 * kMiB), c.engines);
    }
    // A budget of nothing still gives one engine, as the frames have to be read somehow.
    EXPECT_EQ(engineCount(20, 8, 4, 20 * kMiB, 0), 1U);
    // Without a limit from memory.
    EXPECT_EQ(engineCount(20, 8, 4, 0, 0), 4U);
    // The rule of equal turns holds without a memory limit too: three engines read six frames in
    // two turns.
    EXPECT_EQ(engineCount(6, 8, 4, 0, 0), 3U);
}

TEST(EngineCount, AvailableCoresAreThoseThisProcessMayRunOn)
{
    // The number depends on the machine, so only its bounds can be checked.
    const std::size_t cores = availableCores();
    EXPECT_GE(cores, 1U);
    EXPECT_LE(cores, static_cast<std::size_t>(std::thread::hardware_concurrency()));
}

class FrameReadingTest : public test::SandboxedTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test::dejaVuInstalled()) << "fonts-dejavu-core is not installed"; }

    std::string frame(std::string_view name, const test::FrameText& text)
    {
        const auto path = sandbox().path(name);
        // EXPECT and not ASSERT, because an ASSERT_ cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(test::writeFrame(path, text));
        return path.string();
    }
};

TEST_F(FrameReadingTest, MoreFramesThanEnginesAreSharedOutAndComeBackInArgumentOrder)
{
    const auto card = frame("card.png", kTitleCard);
    const auto page = frame("page.png", kChapterPage);
    const auto blank = frame("blank.png", test::FrameText{{}});
    // The suffix says PNG but the content is text, so the frame counts as unreadable (nullopt),
    // unlike the blank one, which is read and has no lines.
    const auto notes = sandbox().writeFile("notes.png", "not an image\n").string();
    const std::vector<std::string> frames = {card, page, blank, notes, page, card, card, blank, page, notes};
    const std::vector<FrameLines> expected = {
        kTitleCardLines,
        kChapterPageLines,
        Lines{},
        std::nullopt,
        kChapterPageLines,
        kTitleCardLines,
        kTitleCardLines,
        Lines{},
        kChapterPageLines,
        std::nullopt,
    };

    const FrameReading inTurn = readFrameLines(frames, kEnglish, {.maxEngines = 1});
    EXPECT_EQ(inTurn.engines, 1U);
    EXPECT_EQ(inTurn.frames, expected);

    // Three engines need four turns for ten frames and two would need five, so the count stays at
    // three. Comparing with the same list as the run with one engine shows that sharing out
    // changes neither lines nor order.
    const FrameReading sideBySide = readFrameLines(frames, kEnglish, {.maxEngines = 3, .cores = 8});
    EXPECT_EQ(sideBySide.engines, 3U);
    EXPECT_EQ(sideBySide.frames, expected);
}

TEST_F(FrameReadingTest, OneFrameIsReadByOneEngine)
{
    const auto card = frame("card.png", kTitleCard);
    const FrameReading reading = readFrameLines({card}, kEnglish, {.cores = 8});
    EXPECT_EQ(reading.engines, 1U);
    EXPECT_EQ(reading.frames, std::vector<FrameLines>{kTitleCardLines});
}

TEST_F(FrameReadingTest, FramesTooLargeToShareTheMemoryAreReadOneAtATime)
{
    // Two engines taken to cost 10 MiB each, with room for two 1920 x 1080 frames besides (the first frame is one
    // of 1280 x 720): a 3000 x 2000 frame needs more than all that room, so it is read when the other engine has
    // nothing reserved, and the other engine's frames wait for it.
    const ReadingLimits limits{
        .maxEngines = 2,
        .cores = 2,
        .memoryCeiling = 64 * kMiB + 2 * (10 * kMiB + frameBytes(1920, 1080)),
        .engineBytes = 10 * kMiB};
    // Same text as the title card, only larger, so both are expected to give kTitleCardLines.
    const auto large = frame("large.png", {{"THE LAST HARBOR", "A Film by Mara Quist"}, 3000, 2000, 110, true});
    const auto card = frame("card.png", kTitleCard);
    const auto page = frame("page.png", kChapterPage);
    // The large frame comes up three times between small ones, so the engines must give way to
    // each other repeatedly. A wait that never ended would hang the test.
    const std::vector<std::string> frames = {card, large, card, large, page, card, large, page};

    const FrameReading reading = readFrameLines(frames, kEnglish, limits);
    EXPECT_EQ(reading.engines, 2U);
    EXPECT_EQ(
        reading.frames,
        (std::vector<FrameLines>{
            kTitleCardLines,
            kTitleCardLines,
            kTitleCardLines,
            kTitleCardLines,
            kChapterPageLines,
            kTitleCardLines,
            kTitleCardLines,
            kChapterPageLines}));
}

TEST_F(FrameReadingTest, TheFirstFrameShowsHowManyEnginesHaveRoom)
{
    // Room for three engines of 10 MiB with a 1920 x 1080 frame each, but only for one with a 3000 x 2000 frame.
    const ReadingLimits limits{
        .maxEngines = 3,
        .cores = 3,
        .memoryCeiling = 64 * kMiB + 3 * (10 * kMiB + frameBytes(1920, 1080)),
        .engineBytes = 10 * kMiB};
    const auto large = frame("large.png", {{"THE LAST HARBOR", "A Film by Mara Quist"}, 3000, 2000, 110, true});
    const auto card = frame("card.png", kTitleCard);
    const std::vector<FrameLines> expected(3, kTitleCardLines);

    const FrameReading largeFirst = readFrameLines({large, card, card}, kEnglish, limits);
    EXPECT_EQ(largeFirst.engines, 1U);
    EXPECT_EQ(largeFirst.frames, expected);

    // The large frame comes last and does not lower the count, which was settled by the first
    // card. It must still be read correctly while three engines are set up.
    const FrameReading cardFirst = readFrameLines({card, card, large}, kEnglish, limits);
    EXPECT_EQ(cardFirst.engines, 3U);
    EXPECT_EQ(cardFirst.frames, expected);
}

TEST_F(FrameReadingTest, WithoutLanguageDataNoEngineIsSetUpAndNoFrameIsRead)
{
    const auto card = frame("card.png", kTitleCard);
    const platform::text::TextRecognizer::Settings missing{
        .tessdataFolder = sandbox().path("nowhere"), .languages = "eng"};
    // One core leads to a single engine and four cores to several, so a failed setup is tried both
    // ways.
    for (const std::size_t cores : {1, 4}) {
        SCOPED_TRACE(cores);
        const FrameReading reading = readFrameLines({card, card, card}, missing, {.cores = cores});
        // The count is of engines that were really set up, not of those planned. The result still
        // has one entry for each frame, each of them nullopt.
        EXPECT_EQ(reading.engines, 0U);
        EXPECT_EQ(reading.frames, std::vector<FrameLines>(3));
    }
}

} // namespace
} // namespace cvii::title_glean
