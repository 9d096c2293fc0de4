/*
 * Checks how language tags such as ja-JP become tesseract's codes, which of them a data folder can
 * serve, and how a requested list is narrowed and joined into one string. Together the functions
 * form a path: a folder gives the installed tags, those filter a request, and what remains becomes
 * a list such as rus+eng. The mapping and list tests work on values alone. The folder tests fill a
 * sandbox with look-alike entries, except for one that reads the real folder named by
 * CVII_TESSDATA_FOLDER.
 */
#include "platform/text/RecognitionLanguages.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace cvii::platform::text {
namespace {

namespace fs = std::filesystem;
using Languages = std::vector<std::string>;

TEST(RecognitionLanguages, EachLanguageHasItsTesseractData)
{
    struct Case {
        std::string_view language;
        std::string_view code;
    };
    const auto cases = std::to_array<Case>({
        {"ja-JP", "jpn"},
        {"zh-Hans", "chi_sim"},
        {"zh-Hant", "chi_tra"},
        {"th-TH", "tha"},
        {"ru-RU", "rus"},
        {"uk-UA", "ukr"},
        {"ko-KR", "kor"},
        {"ar-SA", "ara"},
        {"en-US", "eng"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(tesseractLanguageCode(c.language), c.code);
    }
    // Tags match whole and with their case: a bare language, another region, a longer tag,
    // tesseract's own code and the empty string give no code at all, not a nearest match.
    for (const std::string_view other : {"en", "en-GB", "EN-US", "ja", "zh-Hans-CN", "eng", ""}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(tesseractLanguageCode(other), std::nullopt);
    }
}

class InstalledLanguages : public test::SandboxedTest {};

TEST_F(InstalledLanguages, AreTheLanguagesWhoseDataFileIsInTheFolder)
{
    const auto folder = sandbox().makeFolder("tessdata");
    sandbox().writeFile("tessdata/eng.traineddata", "x");
    sandbox().writeFile("tessdata/rus.traineddata", "x");
    sandbox().writeFile("tessdata/osd.traineddata", "x"); // no recognition language of its own
    sandbox().writeFile("tessdata/deu.traineddata", "x"); // not a language the tool asks for
    sandbox().writeFile("elsewhere/kor.traineddata", "x");
    // A link counts when it leads to a file, so ko-KR is expected in the result although its data
    // lies in another folder.
    sandbox().makeSymlink("tessdata/kor.traineddata", sandbox().path("elsewhere/kor.traineddata"));
    // From here on nothing counts as installed: a link without a target, a folder with the right
    // name, a name that goes on after the suffix, and a file one folder down.
    sandbox().makeSymlink("tessdata/tha.traineddata", sandbox().path("elsewhere/missing.traineddata"));
    sandbox().makeFolder("tessdata/jpn.traineddata");
    sandbox().writeFile("tessdata/ara.traineddata.bak", "x");
    sandbox().writeFile("tessdata/configs/ukr.traineddata", "x");

    // In the order of the table, whatever the folder's order.
    EXPECT_EQ(installedRecognitionLanguages(folder), (Languages{"ru-RU", "ko-KR", "en-US"}));
}

TEST_F(InstalledLanguages, AnEmptyFolderHasNone)
{
    EXPECT_EQ(installedRecognitionLanguages(sandbox().makeFolder("tessdata")), Languages{});
}

TEST_F(InstalledLanguages, AFolderThatCannotBeReadGivesNoAnswer)
{
    // No value is different from the empty list of a readable folder, so a caller can tell
    // "nothing installed" from "could not look".
    EXPECT_EQ(installedRecognitionLanguages(sandbox().path("missing")), std::nullopt);
    EXPECT_EQ(installedRecognitionLanguages(sandbox().writeFile("file", "x")), std::nullopt);
    EXPECT_EQ(installedRecognitionLanguages(fs::path()), std::nullopt);
}

TEST(InstalledLanguagesOnThisMachine, AreAllNineLanguages)
{
    // The build installs every language pack the tool can ask for, so the choice of languages is real.
    EXPECT_EQ(
        installedRecognitionLanguages(CVII_TESSDATA_FOLDER),
        (Languages{"ja-JP", "zh-Hans", "zh-Hant", "th-TH", "ru-RU", "uk-UA", "ko-KR", "ar-SA", "en-US"}));
}

TEST(RecognitionLanguages, UnavailableLanguagesAreDroppedAndTheRestKeepTheirOrder)
{
    const Languages requested = {"ja-JP", "zh-Hans", "zh-Hant", "ru-RU", "uk-UA", "en-US"};
    // The order comes from the first argument: the available list names en-US first, yet zh-Hant
    // leads the result as it does in the request.
    EXPECT_EQ(usableLanguages(requested, {"en-US", "uk-UA", "zh-Hant"}), (Languages{"zh-Hant", "uk-UA", "en-US"}));
    EXPECT_EQ(usableLanguages(requested, requested), requested);
    EXPECT_EQ(usableLanguages(requested, {}), Languages{});
    EXPECT_EQ(usableLanguages({}, requested), Languages{});
    // The comparison is exact.
    EXPECT_EQ(usableLanguages({"en-US"}, {"en-us", "en", "en-US "}), Languages{});
}

TEST(RecognitionLanguages, TesseractListJoinsTheCodes)
{
    EXPECT_EQ(tesseractLanguageList({"ja-JP", "zh-Hans", "zh-Hant", "en-US"}), "jpn+chi_sim+chi_tra+eng");
    EXPECT_EQ(tesseractLanguageList({"ru-RU", "uk-UA", "en-US"}), "rus+ukr+eng");
    EXPECT_EQ(tesseractLanguageList({"ar-SA"}), "ara");
    // A tag without a code is left out together with its separator, so no stray plus sign remains.
    EXPECT_EQ(tesseractLanguageList({"xx-XX", "th-TH"}), "tha");
    // With nothing left the recognizer's own default stays.
    EXPECT_EQ(tesseractLanguageList({}), "eng");
    EXPECT_EQ(tesseractLanguageList({"xx-XX"}), "eng");
}

} // namespace
} // namespace cvii::platform::text
