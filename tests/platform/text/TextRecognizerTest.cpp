/*
 * Runs the real tesseract on frames drawn for each test and checks the text, line boxes,
 * confidence, threading and errors that come back. The usual path is to create a recognizer from
 * settings, write a frame to the sandbox, read it back as an image and pass that to recognize().
 * Several tests use one recognizer repeatedly, because state left from one reading could change
 * the next. Separate tests cover grey images made from raw bytes and the loading of the tesseract
 * and leptonica libraries.
 */
#include "platform/text/TextRecognizer.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/internal/TextLibraries.h"
#include "tests/support/Sandbox.h"
#include "tests/support/text/RenderedFrame.h"

// The OpenMP runtime tesseract brought into this process, if any.
extern "C" __attribute__((weak)) int omp_get_max_active_levels();

namespace cvii::platform::text {
namespace {

namespace fs = std::filesystem;

class TextRecognizerTest : public test::SandboxedTest {
protected:
    // Checked once, before the suite's first test, so that an absent font is named as such instead
    // of showing up as misread text.
    static void SetUpTestSuite() { ASSERT_TRUE(test::dejaVuInstalled()) << "fonts-dejavu-core is not installed"; }
};

// The threads of this process.
std::size_t threadCount()
{
    std::error_code error;
    // Each entry of /proc/self/task is one thread. The error_code form reports a failure without
    // throwing, and the iterator then equals the end, which gives a count of 0.
    const fs::directory_iterator tasks("/proc/self/task", error);
    EXPECT_FALSE(error) << error.message();
    return static_cast<std::size_t>(std::distance(tasks, fs::directory_iterator()));
}

struct ThreadRecognition {
    // Stays empty when recognition failed; the test asserts on it after the run, on its own
    // thread.
    std::optional<std::vector<RecognizedLine>> lines;
    std::size_t threadsBefore = 0;
    std::size_t threadsAfter = 0;
    int activeLevels = -1; // OpenMP's limit on this thread afterwards; -1 without OpenMP
};

// Takes the thread counts directly around recognize(), on the thread that calls it. OpenMP
// runtimes commonly keep a team's threads for reuse, so a team started inside the call would still
// be there for the second count.
ThreadRecognition recognizeOnThisThread(TextRecognizer& recognizer, const FrameImage& image)
{
    ThreadRecognition result;
    result.threadsBefore = threadCount();
    auto lines = recognizer.recognize(image);
    result.threadsAfter = threadCount();
    if (lines) {
        result.lines = std::move(*lines);
    }
    // A weak function that nothing defines has a null address, so it must be tested before the
    // call; without OpenMP the field keeps its -1.
    if (omp_get_max_active_levels != nullptr) {
        result.activeLevels = omp_get_max_active_levels();
    }
    return result;
}

TEST_F(TextRecognizerTest, RecognisesOnTheCallingThreadAloneWhicheverThreadThatIs)
{
    auto recognizer = TextRecognizer::create({.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = "eng"});
    ASSERT_TRUE(recognizer) << recognizer.error().message;
    const auto path = sandbox().path("card.png");
    ASSERT_TRUE(test::writeFrame(path, {{"THE LAST HARBOR", "A Film by Mara Quist"}}));
    const auto image = readFrameImage(path);
    ASSERT_TRUE(image);

    // On the thread that made it, and on a new one: the OpenMP runtime starts every thread with its teams allowed,
    // and a team would show as new threads of the process.
    const ThreadRecognition here = recognizeOnThisThread(*recognizer, *image);
    ThreadRecognition there;
    // The new thread is part of both of its own counts, so they stay comparable. Joining at once
    // keeps the two runs from using the one recognizer together and makes the result ready to
    // read.
    std::thread([&] { there = recognizeOnThisThread(*recognizer, *image); }).join();
    for (const auto& [name, run] : std::to_array<std::pair<const char*, const ThreadRecognition*>>({
             {"maker's thread", &here},
             {"another thread", &there},
         })) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(run->lines);
        EXPECT_EQ(run->lines->size(), 2U);
        EXPECT_EQ(run->threadsAfter, run->threadsBefore);
        if (omp_get_max_active_levels != nullptr) {
            // With a limit of 0 active levels a parallel region runs on its calling thread alone.
            // The limit must hold on both threads, not just on the one that made the recognizer.
            EXPECT_EQ(run->activeLevels, 0);
        }
    }
    EXPECT_EQ(here.lines, there.lines);
}

TEST_F(TextRecognizerTest, RecognizersOnSeveralThreadsAtOnceReadAsOneAlone)
{
    const TextRecognizer::Settings settings{.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = "rus+eng"};
    // The frames differ in text and script, so a result that leaked from one recognizer into
    // another would not compare equal.
    const std::vector<test::FrameText> texts = {
        {{"THE LAST HARBOR", "A Film by Mara Quist"}},
        {{"Chapter Seven: Northbound", "1987"}, 1280, 720, 44, false},
        {{"ВОЙНА И МИР", "ЛЕВ ТОЛСТОЙ"}},
    };
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        paths.push_back(sandbox().path("frame" + std::to_string(i) + ".png"));
        ASSERT_TRUE(test::writeFrame(paths.back(), texts[i]));
    }
    // Every frame read alone, one after another.
    std::vector<std::vector<RecognizedLine>> alone;
    {
        // One recognizer reads all the frames here, and its results are the reference: alone[i]
        // belongs to paths[i], which the comparison at the end relies on.
        auto recognizer = TextRecognizer::create(settings);
        ASSERT_TRUE(recognizer) << recognizer.error().message;
        for (const auto& path : paths) {
            const auto image = readFrameImage(path);
            ASSERT_TRUE(image);
            auto lines = recognizer->recognize(*image);
            ASSERT_TRUE(lines);
            alone.push_back(std::move(*lines));
        }
    }
    // Three threads, each setting up its own recognizer at the same time and reading every frame twice, starting
    // at a different one.
    constexpr std::size_t kThreads = 3;
    // Sized in full before the threads start, and each thread writes only to its own read[t], so
    // no lock is needed. A slot that stays empty means that creating, loading or recognizing
    // failed.
    std::vector<std::vector<std::optional<std::vector<RecognizedLine>>>> read(
        kThreads, std::vector<std::optional<std::vector<RecognizedLine>>>(2 * paths.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while earlier threads are
        // already running.
        threads.emplace_back([&, t] {
            auto recognizer = TextRecognizer::create(settings);
            // Nothing is reported from the thread itself: its slots stay empty, and the assertion
            // after the joins fails for them.
            if (!recognizer) {
                return;
            }
            for (std::size_t step = 0; step < read[t].size(); ++step) {
                // With three frames, thread 2 reads 2, 0, 1, 2, 0, 1. Threads at the same step are
                // thus on different frames, which makes shared state more likely to show.
                const std::size_t frame = (t + step) % paths.size();
                const auto image = readFrameImage(paths[frame]);
                if (image) {
                    auto lines = recognizer->recognize(*image);
                    if (lines) {
                        read[t][step] = std::move(*lines);
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < kThreads; ++t) {
        for (std::size_t step = 0; step < read[t].size(); ++step) {
            SCOPED_TRACE("thread " + std::to_string(t) + ", step " + std::to_string(step));
            ASSERT_TRUE(read[t][step]);
            // The same sum that chose the frame finds its reference: thread 1 at step 4 read frame
            // 5 % 3 = 2.
            EXPECT_EQ(*read[t][step], alone[(t + step) % paths.size()]);
        }
    }
}

TEST_F(TextRecognizerTest, GivesEachLineWithoutItsLineBreakAndWithItsConfidence)
{
    auto recognizer = TextRecognizer::create({.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = "eng"});
    ASSERT_TRUE(recognizer) << recognizer.error().message;
    const auto path = sandbox().path("card.png");
    ASSERT_TRUE(test::writeFrame(path, {{"THE LAST HARBOR", "A Film by Mara Quist"}}));
    const auto image = readFrameImage(path);
    ASSERT_TRUE(image);

    // The same frame three times: nothing of one reading carries over into the next, and freeing what the last
    // one left changes nothing.
    for (int round = 0; round < 3; ++round) {
        // Only the last round clears first, after two readings have left something to free. The
        // recognizer must stay usable after clear() without being created again.
        if (round == 2) {
            recognizer->clear();
        }
        const auto lines = recognizer->recognize(*image);
        ASSERT_TRUE(lines) << lines.error().message;
        ASSERT_EQ(lines->size(), 2U);
        EXPECT_EQ((*lines)[0].text, "THE LAST HARBOR");
        EXPECT_EQ((*lines)[1].text, "A Film by Mara Quist");
        for (const auto& line : *lines) {
            // The bounds also fix the scale: confidence runs up to 100, so a value given as a
            // fraction of one would fail here.
            EXPECT_GT(line.confidence, 60.0F);
            EXPECT_LE(line.confidence, 100.0F);
        }
    }
}

TEST_F(TextRecognizerTest, ReadsOnlyItsRegionAsOneBlockAndGivesLineBoxesInWholeFramePixels)
{
    auto recognizer = TextRecognizer::create(
        {.tessdataFolder = CVII_TESSDATA_FOLDER,
         .languages = "eng",
         .layout = TextRecognizer::PageLayout::SingleBlock});
    ASSERT_TRUE(recognizer) << recognizer.error().message;
    const auto path = sandbox().path("label.png");
    // Three centred lines, black on white, each about 44 pixels high on a 1280 × 720 frame.
    ASSERT_TRUE(test::writeFrame(
        path,
        {.lines = {"NORTH 4006", "CENTRE 3813", "SOUTH 3393"}, .lightOnDark = false},
        test::FrameFormat::GreyPng));
    const auto image = readFrameImage(path);
    ASSERT_TRUE(image);

    const auto whole = recognizer->recognize(*image);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_EQ(whole->size(), 3U);
    ASSERT_TRUE((*whole)[1].box);
    const LineBox middle = *(*whole)[1].box;
    EXPECT_EQ((*whole)[1].text, "CENTRE 3813");
    // The middle line lies across the frame's centre.
    EXPECT_LT(middle.left, 640);
    EXPECT_GT(middle.right, 640);
    EXPECT_LT(middle.top, 360);
    EXPECT_GT(middle.bottom, 360);

    // The frame below the top line: only the other two are read, their boxes still in the whole frame's pixels.
    ASSERT_TRUE((*whole)[0].box);
    // Halfway through the gap between the first two lines, so the cut touches neither. If the top
    // line ended at 290 and the middle one began at 338, the cut would be at 314 and the region
    // 720 - 314 = 406 high, down to the frame's bottom edge.
    const int below = ((*whole)[0].box->bottom + middle.top) / 2;
    const auto band = recognizer->recognize(*image, TextRecognizer::Region{0, below, 1280, 720 - below});
    ASSERT_TRUE(band) << band.error().message;
    ASSERT_EQ(band->size(), 2U);
    EXPECT_EQ((*band)[0].text, "CENTRE 3813");
    EXPECT_EQ((*band)[1].text, "SOUTH 3393");
    ASSERT_TRUE((*band)[0].box);
    // A box counted from the region's own top would be too small by the whole height cut off, far
    // more than 3 pixels. The tolerance leaves room for slight shifts between reading the frame
    // and reading a part of it.
    EXPECT_NEAR((*band)[0].box->top, middle.top, 3);
    EXPECT_NEAR((*band)[0].box->left, middle.left, 3);

    // A region outside the frame reads nothing; the next whole reading is as before.
    const auto outside = recognizer->recognize(*image, TextRecognizer::Region{2000, 0, 100, 100});
    // The region starts at 2000 on a frame 1280 wide. That is a successful reading without lines,
    // not an error.
    ASSERT_TRUE(outside);
    EXPECT_TRUE(outside->empty());
    const auto again = recognizer->recognize(*image);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *whole);
}

TEST(GreyFrameImage, CopiesTheRowsAndRefusesAMismatchedBuffer)
{
    const std::vector<std::uint8_t> pixels = {0, 10, 20, 30, 40, 50}; // 3 × 2, top row first
    const auto image = greyFrameImage(3, 2, pixels);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->isColour());
    // The arguments are column, then row, and a pixel lies at row * 3 + column: (2, 0) is byte 2
    // with value 20, and (1, 1) is byte 4 with value 40.
    EXPECT_EQ(image->greyAt(0, 0), 0);
    EXPECT_EQ(image->greyAt(2, 0), 20);
    EXPECT_EQ(image->greyAt(1, 1), 40);
    // One byte too few, one too many, a zero width whose buffer size does match, and a negative
    // height.
    for (const auto& [w, h, size] : std::vector<std::array<int, 3>>{{3, 2, 5}, {3, 2, 7}, {0, 2, 0}, {3, -1, 6}}) {
        const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
        const auto refused = greyFrameImage(w, h, bytes);
        ASSERT_FALSE(refused) << w << " " << h << " " << size;
        EXPECT_EQ(refused.error().domain, kFrameImageDomain);
    }
    // An empty buffer does not match 20000 × 1 either, so this also fixes which error is given:
    // the size limit is reported, not the mismatch.
    const std::vector<std::uint8_t> none;
    EXPECT_EQ(greyFrameImage(20000, 1, none).error().code, static_cast<int>(FrameImageError::TooLarge));
}

TEST_F(TextRecognizerTest, LanguageDataThatCannotBeLoadedIsAnError)
{
    sandbox().writeFile("damaged/eng.traineddata", "not language data");
    // An empty folder, an absent one, a damaged file, a language without data and an empty path
    // all give the same domain and code, so callers cannot tell these causes apart by the code.
    for (const auto& settings : std::vector<TextRecognizer::Settings>{
             {.tessdataFolder = sandbox().makeFolder("empty"), .languages = "eng"},
             {.tessdataFolder = sandbox().path("nowhere"), .languages = "eng"},
             {.tessdataFolder = sandbox().path("damaged"), .languages = "eng"},
             {.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = "xyz"},
             {.tessdataFolder = fs::path(), .languages = "eng"},
         }) {
        SCOPED_TRACE(settings.tessdataFolder.string() + " " + settings.languages);
        const auto recognizer = TextRecognizer::create(settings);
        ASSERT_FALSE(recognizer);
        EXPECT_EQ(recognizer.error().domain, "TextRecognizer");
        EXPECT_EQ(recognizer.error().code, 1);
    }
}

// tesseract and leptonica are opened when first needed; one that cannot be loaded, or that lacks a function this
// program calls, is named in the error.
TEST(TextLibrariesTest, AMissingLibraryOrFunctionIsNamed)
{
    struct Case {
        std::string soname;
        // Chooses the loader: tesseract's when true, leptonica's when false.
        bool tesseract;
        std::string message;
    };
    // libc.so.6 can be opened on the platform but has none of these functions, so it reaches the
    // second kind of failure, where a function is named instead of the library.
    const std::vector<Case> cases = {
        {"libcvii-absent-tesseract.so.5", true, "libcvii-absent-tesseract.so.5 could not be loaded: "},
        {"libc.so.6", true, "libc.so.6 has no TessBaseAPIClear."},
        {"libcvii-absent-lept.so.5", false, "libcvii-absent-lept.so.5 could not be loaded: "},
        {"libc.so.6", false, "libc.so.6 has no findFileFormatBuffer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        // The error is read without asking whether loading failed, so a case added here must name
        // a library that cannot load or lacks a function.
        const Error error =
            c.tesseract ? internal::loadTesseract(c.soname).error() : internal::loadLeptonica(c.soname).error();
        EXPECT_EQ(error.domain, "SharedLibrary");
        // After the colon comes a reason whose wording is not fixed here, so only the start is
        // compared.
        EXPECT_TRUE(error.message.starts_with(c.message)) << error.message;
    }
    const auto tesseract = internal::loadTesseract(internal::installedTesseractLibrary());
    ASSERT_TRUE(tesseract) << tesseract.error().message;
    EXPECT_NE(tesseract->printDiagnostic, nullptr);
    EXPECT_TRUE(internal::loadLeptonica(internal::kLeptonicaLibrary));
}

} // namespace
} // namespace cvii::platform::text
