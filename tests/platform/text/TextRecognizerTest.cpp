#include "platform/text/TextRecognizer.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/text/RenderedFrame.h"

// The OpenMP runtime tesseract brought into this process, if any.
extern "C" __attribute__((weak)) int omp_get_max_active_levels();

namespace cvii::platform::text {
namespace {

namespace fs = std::filesystem;

class TextRecognizerTest : public test::SandboxedTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test::dejaVuInstalled()) << "fonts-dejavu-core is not installed"; }
};

TEST_F(TextRecognizerTest, RunsTesseractsParallelRegionsOnTheCallingThreadOnly)
{
    const auto recognizer = TextRecognizer::create({.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = "eng"});
    ASSERT_TRUE(recognizer) << recognizer.error().message;
    if (omp_get_max_active_levels == nullptr) {
        GTEST_SKIP() << "this tesseract was built without OpenMP";
    }
    EXPECT_EQ(omp_get_max_active_levels(), 0);
}

TEST_F(TextRecognizerTest, GivesEachLineWithoutItsLineBreakAndWithItsConfidence)
{
    auto recognizer = TextRecognizer::create({.tessdataFolder = CVII_TESSDATA_FOLDER, .languages = "eng"});
    ASSERT_TRUE(recognizer) << recognizer.error().message;
    const auto path = sandbox().path("card.png");
    ASSERT_TRUE(test::writeFrame(path, {{"THE LAST HARBOR", "A Film by Mara Quist"}}));
    const auto image = readFrameImage(path);
    ASSERT_TRUE(image);

    // The same frame twice: nothing of the first reading carries over into the second.
    for (int round = 0; round < 2; ++round) {
        const auto lines = recognizer->recognize(*image);
        ASSERT_TRUE(lines) << lines.error().message;
        ASSERT_EQ(lines->size(), 2U);
        EXPECT_EQ((*lines)[0].text, "THE LAST HARBOR");
        EXPECT_EQ((*lines)[1].text, "A Film by Mara Quist");
        for (const auto& line : *lines) {
            EXPECT_GT(line.confidence, 60.0F);
            EXPECT_LE(line.confidence, 100.0F);
        }
    }
}

TEST_F(TextRecognizerTest, LanguageDataThatCannotBeLoadedIsAnError)
{
    sandbox().writeFile("damaged/eng.traineddata", "not language data");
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

} // namespace
} // namespace cvii::platform::text
