/*
 * Draws frames as image files, reads them and compares the resulting JSON with the expected text,
 * first in this process through run() and then with the built program. The fixture puts the frames
 * in a sandbox, passes their paths with optional hints, a language-data folder and limits, and
 * collects standard error so that the tests can require silence. A frame that cannot be read
 * becomes an error object at its own place in the array, while the exit status stays 0. Expected
 * results are assembled from JSON fragments of the card texts.
 */
#include "tools/TitleGlean/TitleGlean.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/text/RenderedFrame.h"
#include "tests/support/text/StandardErrorCapture.h"
#include "tests/tools/TitleGlean/TitleCards.h"

namespace cvii::title_glean {
namespace {

namespace fs = std::filesystem;
using test::FrameFormat;
using test::FrameText;
using Languages = std::vector<std::string>;

const fs::path kTessdata = CVII_TESSDATA_FOLDER;
using test_cards::kChapterPage;
using test_cards::kTitleCard;
const FrameText kRussianCard{{"ВОЙНА И МИР", "ЛЕВ ТОЛСТОЙ"}};
// These two fragments repeat the lines of kTitleCard and kChapterPage by hand as compact JSON, so
// a change to the card texts has to be made here too.
const std::string kTitleCardJson = R"(["THE LAST HARBOR","A Film by Mara Quist"])";
const std::string kChapterPageJson = R"(["Chapter Seven: Northbound","1987"])";

bool hasCyrillic(const std::string& text)
{
    // Every Cyrillic letter of U+0400 to U+04FF begins with the UTF-8 lead byte 0xD0, 0xD1, 0xD2 or 0xD3.
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, 0xD0 would be a negative number and the range test below could not
        // succeed without this cast.
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes lie in 0x80 to 0xBF, so they cannot be taken for a lead byte. "В" is
        // 0xD0 0x92 and matches on its first byte; kana and ideographs begin with 0xE3 or higher
        // and do not match.
        return byte >= 0xD0 && byte <= 0xD3;
    });
}

class TitleGleanTest : public test::SandboxedTest {
protected:
    // Checked once per suite, so a missing font is reported by its package name and not only as a
    // series of misread frames. The derived program fixture inherits this check.
    static void SetUpTestSuite() { ASSERT_TRUE(test::dejaVuInstalled()) << "fonts-dejavu-core is not installed"; }

    // Draws `text` into the sandbox and returns the full path, ready to be an argument. The format
    // comes from the parameter, not from the extension, which lets a test write a PNG named "-v".
    // A failed write is recorded with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::string frame(std::string_view relative, const FrameText& text, FrameFormat format = FrameFormat::Png)
    {
        const auto path = sandbox().path(relative);
        // Lets callers pass names such as "disc1/title.png" without making the folder first.
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(test::writeFrame(path, text, format));
        return path.string();
    }

    // Runs the tool in this process; `err` holds everything written to descriptor 2 meanwhile.
    test::ToolResult glean(
        const std::vector<std::string>& arguments,
        std::optional<std::string> hints = std::nullopt,
        const fs::path& tessdata = kTessdata,
        const ReadingLimits& limits = {})
    {
        const Options options{std::move(hints), tessdata, limits};
        // The capture has to begin before the tool runs. The counter gives each call its own file,
        // since several tests call glean more than once in the same sandbox.
        test::StandardErrorCapture capture(sandbox().path("stderr-" + std::to_string(captures_++)));
        auto result = test::runInProcess([&](Streams& streams) { return run(options, arguments, streams); });
        // Text caught on descriptor 2 is added to what the tool wrote to its own error stream, so
        // an empty `err` shows that both stayed silent, including libraries that print directly.
        result.err += capture.finish();
        return result;
    }

    // A language-data folder holding links to the installed data files of `codes` only.
    fs::path tessdataWith(const std::vector<std::string>& codes)
    {
        // tesseract finds a language by the file name `<code>.traineddata`, so a link is enough to
        // make it count as installed. `codes` are tesseract's names, such as "rus", not tags such
        // as "ru-RU".
        const auto folder = sandbox().makeFolder("tessdata");
        for (const auto& code : codes) {
            sandbox().makeSymlink("tessdata/" + code + ".traineddata", kTessdata / (code + ".traineddata"));
        }
        return folder;
    }

private:
    int captures_ = 0;
};

TEST_F(TitleGleanTest, NoFramesGiveAnEmptyArray)
{
    // Hints are given although there is nothing to read: choosing languages must not add anything
    // to the empty array.
    const auto result = glean({}, R"(["Война и мир"])");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "[]");
    EXPECT_EQ(result.err, "");
}

TEST_F(TitleGleanTest, ReadsTheLinesOfRenderedFrames)
{
    const auto card = frame("card.png", kTitleCard);
    // The page lies in a subfolder, yet the result names it "page.png" only.
    const auto page = frame("shots/page.png", kChapterPage);
    const auto result = glean({card, page});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.out,
        R"([{"frame":"card.png","lines":)" + kTitleCardJson + R"(},{"frame":"page.png","lines":)" + kChapterPageJson +
            "}]");
    EXPECT_EQ(result.err, "");
}

TEST_F(TitleGleanTest, EveryImageFormatItReadsGivesTheSameLines)
{
    std::vector<std::string> frames;
    std::string expected = "[";
    // GIF is left out on purpose: the next test expects a GIF frame to be refused.
    const auto formats = std::to_array<std::pair<std::string_view, FrameFormat>>({
        {"card.jpg", FrameFormat::Jpeg},
        {"card-grey.png", FrameFormat::GreyPng},
        {"card-alpha.png", FrameFormat::AlphaPng},
        {"card.tif", FrameFormat::Tiff},
        {"card.bmp", FrameFormat::Bmp},
        {"card.webp", FrameFormat::WebP},
        {"card.pnm", FrameFormat::Pnm},
        {"card.jp2", FrameFormat::Jpeg2000},
    });
    for (const auto& [name, format] : formats) {
        frames.push_back(frame(name, kTitleCard, format));
        // `expected` starts as "[", one character long, so the first object gets no comma; from
        // the second on the size is above 1 and a comma goes in front.
        expected += std::string(expected.size() > 1 ? "," : "") + R"({"frame":")" + std::string(name) +
            R"(","lines":)" + kTitleCardJson + "}";
    }
    const auto result = glean(frames);
    EXPECT_EQ(result.out, expected + "]");
    EXPECT_EQ(result.err, "");
}

TEST_F(TitleGleanTest, AFrameThatCannotBeReadTakesItsPlaceAmongReadableOnes)
{
    const auto card = frame("card.png", kTitleCard);
    const auto page = frame("page.png", kChapterPage);
    const auto animation = frame("animation.gif", kTitleCard, FrameFormat::Gif);
    const auto text = sandbox().writeFile("notes.png", "not an image\n").string();
    // Keeps the start of a real PNG and loses its end. The rendered card has to stay larger than
    // 4000 bytes, or substr would return the whole file and the frame would be readable.
    const auto cut = sandbox().writeFile("cut.png", test::Sandbox::readFile(card).substr(0, 4000)).string();
    const auto folder = sandbox().makeFolder("folder.png").string();
    // The header announces 20000 by 20000 grey pixels, which is 400 million bytes, but only 64
    // bytes follow.
    const auto huge = sandbox().writeFile("huge.pgm", "P5\n20000 20000\n255\n" + std::string(64, '\0')).string();
    const auto missing = sandbox().path("missing/gone.png").string();

    // The same good card opens and closes the list, so the last result shows that the failures in
    // between did not spoil later readings.
    const auto result = glean({card, missing, text, page, animation, cut, folder, huge, card});
    EXPECT_EQ(result.status, 0);
    // The fragment stops inside the open "frame" string; each use adds the file name and the
    // closing quote and brace.
    const std::string unreadable = R"({"error":"Frame could not be read","frame":")";
    EXPECT_EQ(
        result.out,
        R"([{"frame":"card.png","lines":)" + kTitleCardJson + "}," + unreadable + R"(gone.png"},)" + unreadable +
            R"(notes.png"},{"frame":"page.png","lines":)" + kChapterPageJson + "}," + unreadable +
            R"(animation.gif"},)" + unreadable + R"(cut.png"},)" + unreadable + R"(folder.png"},)" + unreadable +
            R"(huge.pgm"},{"frame":"card.png","lines":)" + kTitleCardJson + "}]");
    EXPECT_EQ(result.err, "");
}

TEST_F(TitleGleanTest, FramesReadSideBySideGiveTheBytesOfFramesReadInTurn)
{
    const auto card = frame("card.png", kTitleCard);
    const auto page = frame("page.jpg", kChapterPage, FrameFormat::Jpeg);
    const auto blank = frame("blank.png", FrameText{{}});
    const auto notes = sandbox().writeFile("notes.png", "not an image\n").string();
    const auto animation = frame("animation.gif", kTitleCard, FrameFormat::Gif);
    const auto huge = sandbox().writeFile("huge.pgm", "P5\n20000 20000\n255\n" + std::string(64, '\0')).string();
    const auto missing = sandbox().path("gone.png").string();
    // Readable, unreadable, too large and empty of text, mixed, and more frames than any pool has engines.
    std::vector<std::string> frames = {card, notes, blank, page, huge, card, missing, page, blank, animation, card};

    // One engine gives the reference. It is checked in full below, so the runs with several
    // engines are compared with a known result and not merely with each other.
    const auto inTurn = glean(frames, std::nullopt, kTessdata, {.maxEngines = 1});
    const std::string unreadable = R"({"error":"Frame could not be read","frame":")";
    const std::string cardResult = R"({"frame":"card.png","lines":)" + kTitleCardJson + "}";
    const std::string pageResult = R"({"frame":"page.jpg","lines":)" + kChapterPageJson + "}";
    const std::string blankResult = R"({"frame":"blank.png","lines":[]})";
    EXPECT_EQ(
        inTurn.out,
        "[" + cardResult + "," + unreadable + R"(notes.png"},)" + blankResult + "," + pageResult + "," + unreadable +
            R"(huge.pgm"},)" + cardResult + "," + unreadable + R"(gone.png"},)" + pageResult + "," + blankResult + "," +
            unreadable + R"(animation.gif"},)" + cardResult + "]");
    EXPECT_EQ(inTurn.err, "");
    // The results must follow the order of the arguments, whichever frame is finished first.
    // Unreadable and blank frames between the others make the work per frame uneven.
    for (const std::size_t engines : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(engines) + " engines");
        const auto sideBySide = glean(frames, std::nullopt, kTessdata, {.maxEngines = engines, .cores = engines});
        EXPECT_EQ(sideBySide.status, 0);
        EXPECT_EQ(sideBySide.out, inTurn.out);
        EXPECT_EQ(sideBySide.err, "");
    }

    // Several languages in every engine.
    frames.push_back(frame("war-and-peace.png", kRussianCard));
    const std::string hints = R"(["Война и мир","War and Peace"])";
    const auto russianInTurn = glean(frames, hints, kTessdata, {.maxEngines = 1});
    // Checked before the comparison below, because two runs that both ignored the hints would also
    // agree with each other.
    EXPECT_TRUE(hasCyrillic(russianInTurn.out)) << russianInTurn.out;
    EXPECT_EQ(glean(frames, hints, kTessdata, {.maxEngines = 4, .cores = 4}).out, russianInTurn.out);
}

TEST_F(TitleGleanTest, AFrameWithoutTextHasNoLines)
{
    // An empty list of lines draws a blank frame. It counts as read, so it gives an empty "lines"
    // array and not an error object.
    const auto blank = frame("blank.png", FrameText{{}});
    const auto result = glean({blank});
    EXPECT_EQ(result.out, R"([{"frame":"blank.png","lines":[]}])");
    EXPECT_EQ(result.err, "");
}

TEST_F(TitleGleanTest, TwoFramesWithOneFileNameGiveTwoObjectsWithThatName)
{
    // Only the file name is reported, so the two results can be told apart by their position
    // alone.
    const auto first = frame("disc1/title.png", kTitleCard);
    const auto second = frame("disc2/title.png", kChapterPage);
    const auto result = glean({first, second});
    EXPECT_EQ(
        result.out,
        R"([{"frame":"title.png","lines":)" + kTitleCardJson + R"(},{"frame":"title.png","lines":)" + kChapterPageJson +
            "}]");
}

TEST_F(TitleGleanTest, TheHintsChooseTheLanguagesTheFrameIsReadIn)
{
    const auto card = frame("war-and-peace.png", kRussianCard);

    // English alone cannot spell a Cyrillic title.
    const auto english = glean({card});
    // Shows that the Cyrillic found in the next run comes from the hint and not from the default
    // languages.
    EXPECT_FALSE(hasCyrillic(english.out)) << english.out;

    const auto russian = glean({card}, R"(["Война и мир"])");
    EXPECT_EQ(russian.out, R"([{"frame":"war-and-peace.png","lines":["ВОЙНА И МИР","ЛЕВ ТОЛСТОЙ"]}])");

    // Scripts across several hints load Japanese, Russian, Ukrainian and English together. Japanese comes first
    // and weighs most, so how well a Cyrillic card reads varies from frame to frame; that it is read in Cyrillic
    // does not, and English frames still read exactly.
    const auto page = frame("page.png", kChapterPage);
    const auto mixed = glean({card, page}, R"(["戦争と平和","Война и мир","War and Peace"])");
    EXPECT_TRUE(hasCyrillic(mixed.out)) << mixed.out;
    // The closing "}]" in the searched text pins the page as the last element, while the card's
    // varying result before it stays unchecked.
    EXPECT_NE(mixed.out.find(R"({"frame":"page.png","lines":)" + kChapterPageJson + "}]"), std::string::npos)
        << mixed.out;
    EXPECT_EQ(english.err + russian.err + mixed.err, "");
}

TEST_F(TitleGleanTest, AHintsValueThatIsNotAnArrayOfStringsCountsAsNoHints)
{
    const auto card = frame("war-and-peace.png", kRussianCard);
    // The run without hints is the baseline. Each malformed value has to give the same bytes, so
    // the test need not spell out how English misreads the card.
    const auto without = glean({card});
    for (const std::string_view value :
         {R"(["Война и мир", 1869])", R"({"title":"Война и мир"})", R"("Война и мир")", "Война и мир", "1869"}) {
        SCOPED_TRACE(value);
        const auto result = glean({card}, std::string(value));
        EXPECT_EQ(result.out, without.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(TitleGleanTest, PlanFollowsTheHintsAndTheInstalledData)
{
    // The nine available languages are listed in the plan's own order, so this expectation needs
    // data for all of them in the installed folder. Without hints only English is used, however
    // many are available.
    EXPECT_EQ(
        planRecognition({std::nullopt, kTessdata, {}}),
        (RecognitionPlan{
            {},
            {"en-US"},
            {"ja-JP", "zh-Hans", "zh-Hant", "th-TH", "ru-RU", "uk-UA", "ko-KR", "ar-SA", "en-US"},
            {"en-US"}}));

    const auto plan = planRecognition({R"(["卧虎藏龙","Война и мир"])", kTessdata, {}});
    EXPECT_EQ(plan.hints, (Languages{"卧虎藏龙", "Война и мир"}));
    // Ideographs without kana ask for Japanese and both Chinese languages, and Cyrillic adds
    // Russian and Ukrainian. Thai, Korean and Arabic are installed but not asked for, so they stay
    // out.
    EXPECT_EQ(plan.languages, (Languages{"ja-JP", "zh-Hans", "zh-Hant", "ru-RU", "uk-UA", "en-US"}));

    // Languages without installed data are dropped; the others keep their order.
    const auto partial = planRecognition({R"(["卧虎藏龙","Война и мир"])", tessdataWith({"eng", "rus", "kor"}), {}});
    // The folder was filled as eng, rus, kor, but the answer is Russian, Korean, English: the
    // order is the plan's own. Korean is available yet no hint asks for it, so it is missing from
    // `languages` below.
    EXPECT_EQ(partial.availableLanguages, (Languages{"ru-RU", "ko-KR", "en-US"}));
    EXPECT_EQ(partial.languages, (Languages{"ru-RU", "en-US"}));

    // A folder that cannot be read answers English alone.
    const auto missing = planRecognition({R"(["Война и мир"])", sandbox().path("nowhere"), {}});
    // Planning does not fail here, although English has no data either. The failure shows up
    // later, when each frame is reported as unreadable.
    EXPECT_EQ(missing.availableLanguages, Languages{"en-US"});
    EXPECT_EQ(missing.languages, Languages{"en-US"});
}

TEST_F(TitleGleanTest, ARequestedLanguageWithoutDataIsDroppedAndTheRunGoesOn)
{
    const auto card = frame("war-and-peace.png", kRussianCard);
    const auto page = frame("page.png", kChapterPage);
    // The hint asks for Russian and Ukrainian, but the folder holds English data only.
    const auto result = glean({card, page}, R"(["Война и мир"])", tessdataWith({"eng"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(hasCyrillic(result.out)) << result.out;
    // Only the page is compared exactly. What English makes of the Cyrillic card is not fixed,
    // beyond having no Cyrillic letters in it.
    EXPECT_NE(result.out.find(R"({"frame":"page.png","lines":)" + kChapterPageJson + "}"), std::string::npos);
    EXPECT_EQ(result.err, "");
}

TEST_F(TitleGleanTest, WithoutUsableLanguageDataNoFrameCanBeRead)
{
    const auto card = frame("card.png", kTitleCard);
    const std::string expected =
        R"([{"error":"Frame could not be read","frame":"card.png"},{"error":"Frame could not be read","frame":"card.png"}])";
    struct Case {
        std::string_view name;
        fs::path tessdata;
    };
    // The damaged case has a file with the right name but contents that tesseract cannot load, so
    // it differs from the two cases where no data file exists at all.
    const auto cases = std::to_array<Case>({
        {"empty folder", sandbox().makeFolder("empty")},
        {"missing folder", sandbox().path("nowhere")},
        {"damaged data", sandbox().writeFile("damaged/eng.traineddata", "not language data").parent_path()},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The card is passed twice because the failure has to be reported for each frame, not once
        // for the run.
        const auto result = glean({card, card}, std::nullopt, c.tessdata);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected);
        // tesseract's complaints about the data stay off standard error.
        EXPECT_EQ(result.err, "");
    }
}

TEST(FrameName, IsTheLastPathComponent)
{
    struct Case {
        std::string_view argument;
        std::string_view name;
    };
    // Trailing slashes are ignored, so "shots//" gives "shots", where std::filesystem's filename()
    // would give an empty name. A path made only of slashes gives one "/". The byte 0xFF is not
    // UTF-8 and becomes U+FFFD, written EF BF BD, which keeps the name fit for JSON.
    const auto cases = std::to_array<Case>({
        {"/runtime/frames/0001.png", "0001.png"},
        {"0001.png", "0001.png"},
        {"frames/0001.png", "0001.png"},
        {"-v", "-v"},
        {"shots/", "shots"},
        {"shots//", "shots"},
        {"a//b.png", "b.png"},
        {"/", "/"},
        {"///", "/"},
        {".", "."},
        {"frames/..", ".."},
        {"名前.png", "名前.png"},
        {"bad\xFF.png", "bad\xEF\xBF\xBD.png"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(frameName(std::string(c.argument)), c.name);
    }
    // An empty argument stands for the current folder, whose name is known only at run time.
    EXPECT_EQ(frameName(""), fs::current_path().filename().string());
}

// The built program, as the engine runs it.
class TitleGleanProgramTest : public TitleGleanTest {
protected:
    // `environment` takes entries of the form NAME=value. `workingDirectory` is what relative
    // arguments are resolved against.
    static test::ToolResult runProgram(
        const std::vector<std::string>& arguments,
        const std::vector<std::string>& environment = {},
        const std::optional<fs::path>& workingDirectory = std::nullopt)
    {
        return test::runBinary(CVII_TITLEGLEAN_BIN, arguments, environment, workingDirectory);
    }
};

TEST_F(TitleGleanProgramTest, WritesTheExactArrayAndNothingElse)
{
    const auto card = frame("card.png", kTitleCard);
    const auto result = runProgram({card, sandbox().path("gone.png").string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.out,
        R"([{"frame":"card.png","lines":)" + kTitleCardJson +
            R"(},{"error":"Frame could not be read","frame":"gone.png"}])");
    EXPECT_EQ(result.err, "");

    const auto empty = runProgram({});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "[]");
    EXPECT_EQ(empty.err, "");
}

TEST_F(TitleGleanProgramTest, AnArrayThatCannotBeWrittenIsAFailure)
{
    // Even the two bytes "[]" of a run without frames must be noticed as lost, so success can be
    // reported only after the output has really been written. A closed pipe would by default end
    // the process with SIGPIPE; an ordinary exit with status 1 is expected instead.
    for (const auto output : {test::UnwritableOutput::FullDisk, test::UnwritableOutput::ClosedPipe}) {
        SCOPED_TRACE(static_cast<int>(output));
        const auto result = test::runBinaryWithUnwritableOutput(CVII_TITLEGLEAN_BIN, {}, output);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(TitleGleanProgramTest, TakesTheHintsFromTheEnvironment)
{
    const auto card = frame("war-and-peace.png", kRussianCard);
    const auto result = runProgram({card}, {R"(CORVANE_TITLE_HINTS=["Война и мир"])"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, R"([{"frame":"war-and-peace.png","lines":["ВОЙНА И МИР","ЛЕВ ТОЛСТОЙ"]}])");
    EXPECT_EQ(result.err, "");

    // An object is valid JSON but not an array of strings, so the card is read as if the variable
    // were unset, and the run still succeeds.
    const auto malformed = runProgram({card}, {R"(CORVANE_TITLE_HINTS={"title":"Война и мир"})"});
    EXPECT_EQ(malformed.status, 0);
    EXPECT_FALSE(hasCyrillic(malformed.out)) << malformed.out;
    EXPECT_EQ(malformed.err, "");
}

TEST_F(TitleGleanProgramTest, ArgumentsAreRelativePathsEvenWithALeadingDash)
{
    // The returned paths are not used, because the arguments below must be bare names. "-v" has no
    // extension either, so its format has to be recognized from its contents.
    frame("frames/-v", kTitleCard);
    frame("frames/--help.png", kChapterPage);
    // No file is named "--version". Its error object shows that it was taken as a path and not as
    // an option.
    const auto result = runProgram({"-v", "--help.png", "--version"}, {}, sandbox().path("frames"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.out,
        R"([{"frame":"-v","lines":)" + kTitleCardJson + R"(},{"frame":"--help.png","lines":)" + kChapterPageJson +
            R"(},{"error":"Frame could not be read","frame":"--version"}])");
    EXPECT_EQ(result.err, "");
}

TEST_F(TitleGleanProgramTest, BrokenFramesLeaveStandardErrorEmpty)
{
    const auto card = frame("card.png", kTitleCard);
    const std::string png = test::Sandbox::readFile(card);
    const auto jpeg = test::Sandbox::readFile(frame("card.jpg", kTitleCard, FrameFormat::Jpeg));
    std::string noisyJpeg = jpeg;
    // Flips four bits in every 97th byte. The first 40 bytes stay intact so that the file still
    // starts as a JPEG, and the fixed positions make the damage the same in each run.
    for (std::size_t at = 40; at < noisyJpeg.size(); at += 97) {
        noisyJpeg[at] = static_cast<char>(noisyJpeg[at] ^ 0x5A);
    }
    // An ordinary blocking open of the FIFO at the end would wait for a writer, so the program has
    // to turn it down without hanging.
    const std::vector<std::string> frames = {
        sandbox().writeFile("cut.png", png.substr(0, png.size() / 2)).string(),
        sandbox().writeFile("cut.jpg", jpeg.substr(0, jpeg.size() / 2)).string(),
        sandbox().writeFile("noisy.jpg", noisyJpeg).string(),
        sandbox().writeFile("tiny.pgm", "P5\n1 1\n255\n\x80").string(),
        sandbox().makeFifo("pipe.png").string(),
    };
    const auto result = runProgram(frames);
    EXPECT_EQ(result.status, 0);
    // Only the start of the array is checked: the test does not fix which of the damaged frames
    // still give lines.
    EXPECT_EQ(result.out.front(), '[');
    EXPECT_EQ(result.err, "");
}

} // namespace
} // namespace cvii::title_glean
