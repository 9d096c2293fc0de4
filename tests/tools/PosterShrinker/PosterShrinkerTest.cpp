/*
 * Runs the tool inside the test process and judges it by exit status, silence and the thumbnail on
 * disk. The tests draw their sources with writeImage, pass source, destination and size to run(),
 * and read the result back with readImageFacts. They expect status 0 for a written thumbnail, 2
 * for a wrong number of arguments and 3 for a refused size or source, with no destination file
 * after a refusal.
 */
#include "tools/PosterShrinker/PosterShrinker.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/PosterShrinker/ImageFixtures.h"

namespace cvii::poster_shrinker {
namespace {

namespace fs = std::filesystem;
using test::readImageFacts;
using test::writeImage;

class PosterShrinkerTest : public cvii::test::SandboxedTest {
protected:
    static cvii::test::ToolResult shrink(const std::vector<std::string>& arguments)
    {
        return cvii::test::runInProcess([&](Streams& streams) { return run(arguments, streams); });
    }

    // Runs the tool and expects it to succeed silently; answers the thumbnail's width and height.
    std::pair<int, int> thumbnailSize(const fs::path& source, const std::string& size)
    {
        const fs::path destination = sandbox().path("thumbnail.jpg");
        // A thumbnail left by an earlier call in the same test would otherwise be measured if this
        // run wrote nothing.
        fs::remove(destination);
        const auto result = shrink({source.string(), destination.string(), size});
        EXPECT_EQ(result.status, 0);
        // Joining the two streams checks in one comparison that both are empty.
        EXPECT_EQ(result.out + result.err, "");
        const auto facts = readImageFacts(destination);
        if (!facts) {
            ADD_FAILURE() << "no readable thumbnail";
            // No expected size is 0 x 0, so the caller's comparison fails as well, under its own
            // trace.
            return {0, 0};
        }
        EXPECT_EQ(facts->loader, "jpegload");
        return {facts->width, facts->height};
    }
};

// The size stands for a limit on the longer side: 252 for 168, 540 for 360, 1080 for 720 and 3840
// for 3840. At 360 the 1000 x 1500 poster is scaled by 540 / 1500 = 0.36, which gives 360 x 540.
TEST_F(PosterShrinkerTest, EachSizeFitsThePosterIntoItsLargestSide)
{
    const fs::path poster = sandbox().path("poster.jpg");
    writeImage(poster, 1000, 1500);
    struct Case {
        const char* size;
        std::pair<int, int> expected;
    };
    const auto cases = std::to_array<Case>({
        {"168", {168, 252}}, {"360", {360, 540}}, {"720", {720, 1080}}, {"3840", {1000, 1500}}, // never enlarged
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(thumbnailSize(poster, c.size), c.expected);
    }
}

TEST_F(PosterShrinkerTest, LargeSourcesStopAt3840AndSmallOnesAreNeverEnlarged)
{
    struct Case {
        const char* name;
        int width;
        int height;
        const char* size;
        std::pair<int, int> expected;
    };
    // The limit holds for whichever side is longer: 2000 x 4000 is scaled by 3840 / 4000 = 0.96 to
    // 1920 x 3840, and 1500 x 1000 by 0.36 to 540 x 360. The 100 x 150 source is already below 252
    // and keeps its size.
    const auto cases = std::to_array<Case>({
        {"tall.png", 2000, 4000, "3840", {1920, 3840}},
        {"wide.webp", 4000, 2000, "3840", {3840, 1920}},
        {"landscape.jpg", 1500, 1000, "360", {540, 360}},
        {"small.webp", 100, 150, "168", {100, 150}},
        {"small.png", 30, 20, "720", {30, 20}},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = sandbox().path(c.name);
        writeImage(source, c.width, c.height);
        EXPECT_EQ(thumbnailSize(source, c.size), c.expected);
    }
}

TEST_F(PosterShrinkerTest, SizeArgumentMustReadAsOneOfTheFourSizes)
{
    const fs::path poster = sandbox().path("poster.png");
    writeImage(poster, 200, 300);
    // The argument is compared as a number: one leading plus and leading zeros do not matter.
    for (const char* accepted : {"+360", "0360", "+0168", "720"}) {
        SCOPED_TRACE(accepted);
        EXPECT_EQ(shrink({poster.string(), sandbox().path("ok.jpg").string(), accepted}).status, 0);
    }
    // The refused runs share one destination, so the single check after the loop covers them
    // together.
    const fs::path destination = sandbox().path("refused.jpg");
    for (const char* refused :
         {"361",
          "-360",
          "word",
          "",
          " 360",
          "360 ",
          "360.0",
          "+-360",
          "++360",
          "-",
          "+",
          "0x168",
          "99999999999999999999360",
          "0"}) {
        SCOPED_TRACE(refused);
        const auto result = shrink({poster.string(), destination.string(), refused});
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out + result.err, "");
    }
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(PosterShrinkerTest, AnythingButThreeArgumentsExitsTwoAndWritesNothing)
{
    const fs::path poster = sandbox().path("poster.png");
    writeImage(poster, 20, 30);
    const std::string destination = sandbox().path("out.jpg").string();
    // The last case starts with three valid arguments, so only the count can be the reason for its
    // refusal.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {poster.string()},
        {poster.string(), destination},
        {poster.string(), destination, "360", "extra"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = shrink(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out + result.err, "");
    }
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(PosterShrinkerTest, OnlyJpegPngAndWebpSourcesAreRead)
{
    for (const char* name : {"poster.jpg", "poster.png", "poster.webp"}) {
        SCOPED_TRACE(name);
        writeImage(sandbox().path(name), 60, 90);
        // 60 x 90 lies below the limit of 252, so the size must come back unchanged.
        EXPECT_EQ(thumbnailSize(sandbox().path(name), "168"), std::make_pair(60, 90));
    }

    // TIFF and PPM are sound images that libvips itself has written here, so their refusal is
    // about the format and not about damage.
    writeImage(sandbox().path("poster.tif"), 60, 90);
    writeImage(sandbox().path("poster.ppm"), 60, 90);
    sandbox().writeFile(
        "poster.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="90"><rect width="60" height="90"/></svg>)");
    sandbox().writeFile("notes.txt", "not an image");
    sandbox().writeFile("empty.jpg", "");
    sandbox().makeFolder("folder.jpg");
    // Opening a FIFO for reading blocks until a writer comes, and none does here. A tool that
    // simply opened the path would hang instead of answering 3.
    sandbox().makeFifo("pipe.jpg");
    const fs::path destination = sandbox().path("out.jpg");
    for (const char* name :
         {"poster.tif",
          "poster.ppm",
          "poster.svg",
          "notes.txt",
          "empty.jpg",
          "folder.jpg",
          "pipe.jpg",
          "missing.jpg"}) {
        SCOPED_TRACE(name);
        const auto result = shrink({sandbox().path(name).string(), destination.string(), "168"});
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out + result.err, "");
    }
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(PosterShrinkerTest, SidesUpTo20000PixelsAreAcceptedAnd20001Refused)
{
    struct Case {
        const char* name;
        int width;
        int height;
        int status;
    };
    // The other side is one pixel, which keeps the files cheap and shows that the limit applies to
    // each side and not to the area. At 168, a 20000 x 1 source is scaled by 252 / 20000, which
    // would leave 0.0126 of a row; the tool must still write a thumbnail.
    const auto cases = std::to_array<Case>({
        {"wide-20000.png", 20000, 1, 0},
        {"tall-20000.jpg", 1, 20000, 0},
        {"wide-20001.jpg", 20001, 1, 3},
        {"tall-20001.png", 1, 20001, 3},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeImage(sandbox().path(c.name), c.width, c.height);
        // A destination of its own for each case keeps an earlier thumbnail from answering the
        // existence check.
        const fs::path destination = sandbox().path(std::string(c.name) + ".thumb.jpg");
        const auto result = shrink({sandbox().path(c.name).string(), destination.string(), "168"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out + result.err, "");
        EXPECT_EQ(fs::exists(destination), c.status == 0);
    }
}

} // namespace
} // namespace cvii::poster_shrinker
