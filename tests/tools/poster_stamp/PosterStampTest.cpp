// poster_stamp run as the built binary on real files: every refusal and its status, and the icon read back.
#include "tools/poster_stamp/PosterStamp.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "common/PictureBudget.h"
#include "platform/finder/FinderAttributes.h"
#include "platform/finder/WorkspaceIcon.h"
#include "tests/platform/finder/IconFixtures.h"
#include "tests/support/Fixtures.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"

namespace cvii::poster_stamp {
namespace {

namespace fs = std::filesystem;
namespace finder = platform::finder;
using test::Sandbox;
using test::ToolResult;

// The sentences are compared whole, full stop and newline included, so a change of wording in the
// tool has to be made here too. In these tests the first three come on the error stream with
// status 2, the fourth on the error stream with status 1, and the last on standard output with
// status 0.
constexpr const char* kChooseBoth = "Choose a poster image and a movie file. No file was changed.\n";
constexpr const char* kChooseExisting = "Choose an existing poster and movie file. No file was changed.\n";
constexpr const char* kUnreadablePoster = "The poster image could not be read. No file was changed.\n";
constexpr const char* kNotApplied = "The poster file icon could not be applied.\n";
constexpr const char* kApplied = "Poster file icon applied.\n";

// Writes the picture at `from` again in the format `to`'s suffix names.
bool convertPicture(const fs::path& from, const fs::path& to)
{
    // A static local starts libvips once per process, on the first call, and keeps the outcome. If
    // the start failed, each call returns false without touching a file.
    static const bool started = VIPS_INIT("test_poster_stamp") == 0;
    VipsImage* image = started ? vips_image_new_from_file(from.c_str(), nullptr) : nullptr;
    const bool written = image != nullptr && vips_image_write_to_file(image, to.c_str(), nullptr) == 0;
    if (image != nullptr) {
        // The image is released only after the write, because libvips reads pixels on demand and
        // the write is what pulls them from the source file.
        g_object_unref(image);
    }
    // libvips gathers its messages in one buffer for the process. Clearing it keeps a failure here
    // from turning up in the message of a later call, such as one from the test that runs the tool
    // in process.
    vips_error_clear();
    return written;
}

// Gives each test a fresh poster and movie in its own sandbox, and the means to run the tool and
// judge the result. The expected icon is worked out in the test process from the same poster,
// while the tool normally runs as a separate process, so the two meet only in the attributes on
// disk.
class PosterStampTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        poster_ = sandbox().path("posters/heat.png");
        fs::create_directories(poster_.parent_path());
        icon_fixtures::writePng(poster_, icon_fixtures::solidImage(600, 900, 0xffc04020));
        // The poster's bytes are kept from before any run, so that a test can show afterwards that
        // the tool only read the file.
        posterBytes_ = Sandbox::readFile(poster_);
        movie_ = sandbox().writeFile("Movies/Heat (1995)/Heat.mkv", "matroska");
    }

    // Runs the built binary with the arguments as given. An empty `folder` is passed on as no
    // working folder at all, which suits the tests that use absolute paths; a relative path needs
    // `folder` to be set.
    ToolResult stamp(const std::vector<std::string>& arguments, const fs::path& folder = {})
    {
        return test::runBinary(
            CVII_POSTER_STAMP_BIN, arguments, {}, folder.empty() ? std::nullopt : std::optional<fs::path>(folder));
    }

    // The record the tool leaves for `poster`: that of the icon made from it.
    static std::string recordFor(const fs::path& poster)
    {
        // The expected bytes are computed with the finder functions instead of being stored, so
        // they follow a change in the icon format. A poster that cannot be loaded is reported by
        // the expectation, and the fallbacks let the function still return a string.
        const Result<finder::IconImage> image = finder::loadIconImageToFit(poster, finder::kIconSide);
        EXPECT_TRUE(image) << poster;
        return finder::iconRecord(finder::iconPng(image.value_or(finder::IconImage{})).value_or(""));
    }

    static void expectIcon(const fs::path& movie, const fs::path& poster)
    {
        EXPECT_EQ(icon_fixtures::customIconFlag(movie), true) << movie;
        EXPECT_EQ(finder::readAttribute(movie, finder::kResourceForkAttribute).value_or("<none>"), recordFor(poster))
            << movie;
    }

    // ENODATA is the error for an attribute that is absent from an existing file. Asking for that
    // code, and not just for some failure, keeps a missing file or an unsupported file system from
    // passing as "no icon".
    static void expectNoIcon(const fs::path& item)
    {
        EXPECT_EQ(finder::readAttribute(item, finder::kFinderInfoAttribute).error().code, ENODATA) << item;
        EXPECT_EQ(finder::readAttribute(item, finder::kResourceForkAttribute).error().code, ENODATA) << item;
    }

    fs::path poster_;
    std::string posterBytes_;
    fs::path movie_;
};

TEST_F(PosterStampTest, SetsThePosterAsTheMovieFilesIconAndChangesNothingElse)
{
    const ToolResult result = stamp({poster_.string(), movie_.string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kApplied);
    EXPECT_EQ(result.err, "");
    expectIcon(movie_, poster_);
    EXPECT_EQ(Sandbox::readFile(movie_), "matroska");
    EXPECT_EQ(Sandbox::readFile(poster_), posterBytes_);
    // A tool that took its two arguments in the wrong order would mark the poster instead.
    expectNoIcon(poster_);
    // A file of this name, ending in a carriage return, is how the Finder stores the icon of a
    // folder. Stamping a movie must not create one beside it.
    EXPECT_FALSE(fs::exists(movie_.parent_path() / "Icon\r"));

    // Another poster replaces the icon.
    const auto other = sandbox().path("posters/other.png");
    // Size and colour both differ from the first poster, so an icon left over from the first run
    // would not match the record expected below.
    icon_fixtures::writePng(other, icon_fixtures::solidImage(100, 100, 0xff2040c0));
    ASSERT_EQ(stamp({other.string(), movie_.string()}).status, 0);
    expectIcon(movie_, other);
}

TEST_F(PosterStampTest, AcceptsEveryMovieFormatInAnyCaseAndRelativePaths)
{
    for (const std::string name :
         {"a.mkv",
          "a.mp4",
          "a.m4v",
          "a.mov",
          "a.avi",
          "a.m2ts",
          "a.ts",
          "a.vob",
          "a.webm",
          "a.mpg",
          "a.mpeg",
          "b.WEBM",
          "b.VOB",
          "b.Mkv",
          "two.dots.MPEG"}) {
        // Each name gets a file of its own, so an icon set for one format cannot make the next one
        // pass. In "two.dots.MPEG" only the part after the last dot counts as the extension, and
        // its capitals must not matter.
        const auto movie = sandbox().writeFile("formats/" + name, "movie");
        const ToolResult result = stamp({poster_.string(), movie.string()});
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_EQ(result.out, kApplied) << name;
        expectIcon(movie, poster_);
    }

    // Relative paths resolve against the working folder, "." and ".." included.
    const auto relative = sandbox().writeFile("Movies/Ronin.m4v", "movie");
    // Run from Movies, "../posters/./heat.png" leads to posters/heat.png, the fixture's poster,
    // and "Ronin.m4v" to the file just written.
    const ToolResult result = stamp({"../posters/./heat.png", "Ronin.m4v"}, sandbox().path("Movies"));
    EXPECT_EQ(result.status, 0) << result.err;
    expectIcon(relative, poster_);

    // A JPEG poster works as well as a PNG one.
    const auto jpeg = sandbox().path("posters/heat.jpg");
    ASSERT_TRUE(convertPicture(poster_, jpeg));
    const auto movie = sandbox().writeFile("Movies/Collateral.mp4", "movie");
    ASSERT_EQ(stamp({jpeg.string(), movie.string()}).status, 0);
    // The record is computed from the JPEG and not from the PNG it was made from, because lossy
    // compression may shift the pixels.
    expectIcon(movie, jpeg);
}

TEST_F(PosterStampTest, RefusesBeforeChangingAnything)
{
    const std::string poster = poster_.string();
    const std::string movie = movie_.string();
    const auto folder = sandbox().makeFolder("Movies/Folder.mkv");
    // The name ends in .png but the content is text, so only a look at the content can refuse it.
    // The drawing below is disguised in the same way.
    const auto text = sandbox().writeFile("posters/notes.png", "this is no picture\n");
    const auto empty = sandbox().writeFile("posters/empty.png", "");
    // 20,001 is one pixel past the limit of 20,000. This file exceeds it in width alone and the
    // next in height alone, so that each side is tried by itself.
    const auto huge = sandbox().writeFile("posters/huge.png", icon_fixtures::pngHeaderOnly(20001, 300));
    const auto tall = sandbox().writeFile("posters/tall.png", icon_fixtures::pngHeaderOnly(300, 20001));
    const auto svg = sandbox().writeFile(
        "posters/drawing.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"></svg>");
    const auto posterLink = sandbox().makeSymlink("posters/link.png", poster_);
    const auto movieLink = sandbox().makeSymlink("Movies/link.mkv", movie_);
    // Nothing writes to this FIFO, so a tool that opened it with an ordinary blocking read would
    // wait forever. The refusal has to come from the kind of file, before any such open.
    const auto fifo = sandbox().makeFifo("posters/fifo.png");
    const auto textMovie = sandbox().writeFile("Movies/Heat.txt", "movie");
    const auto bare = sandbox().writeFile("Movies/Heat", "movie");
    // Going up from "Heat (1995)" and back into it ends at the same Heat.mkv as `movie_`, though
    // the two strings differ. The path is kept as text so that the tool receives it with its dots.
    const auto dotted = sandbox().path("Movies/Heat (1995)/../Heat (1995)/./Heat.mkv").string();

    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"no arguments", {}, kChooseBoth},
        {"one argument", {poster}, kChooseBoth},
        {"three arguments", {poster, movie, movie}, kChooseBoth},
        {"the same file twice", {movie, movie}, kChooseExisting},
        {"the same file through . and ..", {dotted, movie}, kChooseExisting},
        {"the same file with a trailing separator", {movie + "/", movie}, kChooseExisting},
        {"a movie extension not accepted", {poster, textMovie.string()}, kChooseExisting},
        {"no extension", {poster, bare.string()}, kChooseExisting},
        {"a missing poster", {sandbox().path("posters/gone.png").string(), movie}, kChooseExisting},
        {"a missing movie", {poster, sandbox().path("Movies/gone.mkv").string()}, kChooseExisting},
        {"a folder named as a movie", {poster, folder.string()}, kChooseExisting},
        {"a poster that is a link", {posterLink.string(), movie}, kChooseExisting},
        {"a movie that is a link", {poster, movieLink.string()}, kChooseExisting},
        {"a poster that is a FIFO", {fifo.string(), movie}, kChooseExisting},
        {"a poster that is a folder", {sandbox().path("posters").string(), movie}, kChooseExisting},
        {"a text file as poster", {text.string(), movie}, kUnreadablePoster},
        {"an empty poster", {empty.string(), movie}, kUnreadablePoster},
        {"a drawing format not read", {svg.string(), movie}, kUnreadablePoster},
        {"a poster wider than 20,000 pixels", {huge.string(), movie}, kUnreadablePoster},
        {"a poster taller than 20,000 pixels", {tall.string(), movie}, kUnreadablePoster},
    };
    // Expectations, not assertions, are used here, so one wrong case does not hide the others;
    // `what` names the case in the output.
    for (const auto& c : cases) {
        const ToolResult result = stamp(c.arguments);
        EXPECT_EQ(result.status, 2) << c.what;
        EXPECT_EQ(result.err, c.message) << c.what;
        EXPECT_EQ(result.out, "") << c.what;
    }
    // Checked once after all the runs, since a mark left by any of them would still be there.
    // `movie_` and `poster_` are also the targets of the two links, so a run that followed a link
    // would show here.
    for (const fs::path& item : {movie_, poster_, folder, textMovie, bare}) {
        expectNoIcon(item);
    }
    EXPECT_EQ(Sandbox::readFile(movie_), "matroska");
    EXPECT_EQ(Sandbox::readFile(poster_), posterBytes_);
    EXPECT_FALSE(fs::exists(folder / "Icon\r"));
}

TEST_F(PosterStampTest, APlatformRefusalIsStatusOneAndChangesNothing)
{
    // Resources another program keeps in the movie's resource fork are never overwritten.
    ASSERT_TRUE(finder::writeAttribute(movie_, finder::kResourceForkAttribute, "resources from elsewhere"));
    // The arguments are in order, so the refusal comes only when the icon is to be set. That is
    // why the status is 1 and not the 2 of a bad choice of files.
    const ToolResult result = stamp({poster_.string(), movie_.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kNotApplied);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(finder::readAttribute(movie_, finder::kResourceForkAttribute).value_or(""), "resources from elsewhere");
    // The Finder information must be absent too. A custom icon flag beside a fork that holds
    // someone else's resources would be a change left half done.
    EXPECT_EQ(finder::readAttribute(movie_, finder::kFinderInfoAttribute).error().code, ENODATA);
    EXPECT_EQ(Sandbox::readFile(movie_), "matroska");
}

TEST_F(PosterStampTest, AMovieOnAFileSystemWithoutAttributesIsStatusOne)
{
    const fs::path folder = icon_fixtures::folderWithoutUserAttributes();
    if (folder.empty()) {
        // The skip returns from the test at once, so nothing below runs with an empty folder path.
        GTEST_SKIP() << "every writable file system at hand keeps user attributes";
    }
    const fs::path movie = folder / "Heat.mkv";
    // The temporary stream is closed at the end of this statement, so the content is on the file
    // before the tool starts.
    std::ofstream(movie) << "matroska";
    const ToolResult result = stamp({poster_.string(), movie.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kNotApplied);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Sandbox::readFile(movie), "matroska");
    std::error_code ignored;
    // This folder is removed by the test itself. The overload with an error code keeps a failed
    // removal from throwing and failing the test.
    fs::remove_all(folder, ignored);
}

TEST_F(PosterStampTest, AProgressivePosterIsRefusedBeyondItsDecodingBudgetAndStaysUnder300MegabytesAtIt)
{
    // 20,000 x 20,000 pixels, inside the side limit, 2.3 MB; made with libvips:
    // vips black "side-limit.jpg[interlace,strip]" 20000 20000 --bands 3. Decoded, it took 1.2 GB.
    const fs::path sideLimit =
        sandbox().writeFile("posters/side-limit.jpg", test::gunzippedFixture("images/progressive-20000x20000.jpg.gz"));
    // The largest square 8-bit RGB progressive JPEG the budget allows, without chroma subsampling.
    int side = 1000;
    // Each step asks about the next side, so the loop ends with `side` as the last one that fits.
    // If 1,500 fitted and 1,501 did not, it would stop at 1,500. The search follows the budget
    // function, so a changed budget needs no new number here.
    while (fitsDecodeBudget(side + 1, side + 1, 3, 1, true)) {
        ++side;
    }
    const fs::path plain = sandbox().path("posters/at-budget.png");
    icon_fixtures::writePng(plain, icon_fixtures::solidImage(side, side, 0xff2040c0));
    const fs::path atBudget = sandbox().path("posters/at-budget.jpg");
    // libvips reads the bracketed part as options for saving and not as part of the name, so the
    // file written is `atBudget` itself.
    ASSERT_TRUE(convertPicture(plain, atBudget.string() + "[interlace,subsample_mode=off]"));

    struct Case {
        const char* name;
        fs::path poster;
        int status;
    };
    for (const Case& c : {Case{"20,000 x 20,000", sideLimit, 2}, Case{"at the budget", atBudget, 0}}) {
        SCOPED_TRACE(c.name);
        // A movie for each case, such as "Movies/at the budget.mkv", keeps the icon of one from
        // being seen in the other.
        const fs::path movie = sandbox().writeFile(std::string("Movies/") + c.name + ".mkv", "matroska");

        const auto run = test::runMeasuringPeak(CVII_POSTER_STAMP_BIN, {c.poster.string(), movie.string()});

        ASSERT_EQ(run.status, c.status);
        // Sanitizers add memory of their own to the process, so the limit of 307,200 KiB says
        // something about the tool only without them.
        if (!test::underSanitizer()) {
            EXPECT_LT(run.peakKiB, 300 * 1024);
        }
        if (c.status == 0) {
            expectIcon(movie, c.poster);
        } else {
            expectNoIcon(movie);
            // A second run fetches the error text. It meets the same movie, still without an icon,
            // because the first run was refused.
            EXPECT_EQ(stamp({c.poster.string(), movie.string()}).err, kUnreadablePoster);
        }
        EXPECT_EQ(Sandbox::readFile(movie), "matroska");
    }
}

TEST_F(PosterStampTest, RunsInProcessWithTheSameContract)
{
    // Calls `run` directly with streams supplied by the helper, so its status and its sentences
    // are checked apart from the binary's own start-up.
    const ToolResult refused = test::runInProcess([](Streams& streams) { return run({"only one"}, streams); });
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, kChooseBoth);
    const ToolResult applied =
        test::runInProcess([&](Streams& streams) { return run({poster_.string(), movie_.string()}, streams); });
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(applied.out, kApplied);
    expectIcon(movie_, poster_);
}

TEST_F(PosterStampTest, ASentenceOfSuccessThatCannotBeWrittenIsStatusOne)
{
    const ToolResult unwritten = test::runBinaryWithUnwritableOutput(
        CVII_POSTER_STAMP_BIN, {poster_.string(), movie_.string()}, test::UnwritableOutput::FullDisk);
    // Status 1 does not mean an unchanged movie here: the icon is set before the sentence is
    // written, and a failed write does not take it back.
    EXPECT_EQ(unwritten.status, 1);
    EXPECT_EQ(unwritten.err, "");
    // The icon itself is set.
    expectIcon(movie_, poster_);
}

} // namespace
} // namespace cvii::poster_stamp
