// What the thumbnail holds (orientation, quality, metadata), how the destination is replaced, how the size limit
// is judged, and the built tool's silence.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/PosterShrinker/ImageFixtures.h"
#include "tools/PosterShrinker/PosterShrinker.h"

namespace cvii::poster_shrinker {
namespace {

namespace fs = std::filesystem;
using cvii::test::Sandbox;
using test::meanOver;
using test::readImageFacts;
using test::writeImage;

cvii::test::ToolResult shrink(const std::vector<std::string>& arguments)
{
    return cvii::test::runInProcess([&](Streams& streams) { return run(arguments, streams); });
}

// The position of the first marker `code` (0xFF, code) in a JPEG, or npos.
std::size_t findMarker(const std::string& jpeg, unsigned char code)
{
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == code) {
            return i;
        }
    }
    return std::string::npos;
}

// A JPEG whose frame header claims width x height but whose scan stops after a few bytes, where the end-of-image
// marker follows: the file is whole and damaged rather than cut short. Reading its header is cheap, decoding it
// means filling the whole claimed area.
std::string jpegClaiming(const std::string& small, int width, int height)
{
    std::string jpeg = small;
    const std::size_t frame = findMarker(jpeg, 0xC0);
    const std::size_t scan = findMarker(jpeg, 0xDA);
    EXPECT_NE(frame, std::string::npos);
    EXPECT_NE(scan, std::string::npos);
    // After the marker: length (2 bytes), precision (1), height (2), width (2), all big-endian.
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height & 0xFF);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width & 0xFF);
    const auto scanHeader =
        (static_cast<unsigned char>(jpeg[scan + 2]) << 8) | static_cast<unsigned char>(jpeg[scan + 3]);
    jpeg.resize(scan + 2 + static_cast<std::size_t>(scanHeader) + 8);
    jpeg += "\xFF\xD9";
    return jpeg;
}

TEST(PosterShrinkerSizeLimit, IsJudgedFromTheHeaderBeforeAnyDecoding)
{
    Sandbox sandbox;
    writeImage(sandbox.path("small.jpg"), 16, 16);
    const std::string small = Sandbox::readFile(sandbox.path("small.jpg"));
    struct Case {
        const char* name;
        int width;
        int height;
        int status;
    };
    // The same few hundred bytes each time: only the claimed size differs, so the 20,001-pixel refusals can come
    // from nothing but the header, while 20,000 pixels are decoded (the missing scan reads as grey).
    const auto cases = std::to_array<Case>({
        {"20000 x 20000", 20000, 20000, 0},
        {"20001 wide", 20001, 20000, 3},
        {"20001 high", 20000, 20001, 3},
        {"65535 x 65535", 65535, 65535, 3},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = sandbox.writeFile("claimed.jpg", jpegClaiming(small, c.width, c.height));
        const fs::path destination = sandbox.path("thumbnail.jpg");
        fs::remove(destination);
        const auto result = shrink({source.string(), destination.string(), "168"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out + result.err, "");
        if (c.status == 0) {
            const auto facts = readImageFacts(destination);
            ASSERT_TRUE(facts.has_value());
            EXPECT_EQ(facts->width, 252);
            EXPECT_EQ(facts->height, 252);
        } else {
            EXPECT_FALSE(fs::exists(destination));
        }
    }
}

TEST(PosterShrinkerOrientation, ARotatedSourceComesOutUprightWithoutAnOrientationTag)
{
    Sandbox sandbox;
    // Stored 40 x 60 with its top 20 rows white; orientation 6 shows the stored top row on the right-hand side.
    const fs::path source = sandbox.path("rotated.jpg");
    writeImage(source, 40, 60, 20, 6);
    ASSERT_EQ(readImageFacts(source)->orientation, 6);

    const fs::path destination = sandbox.path("upright.jpg");
    ASSERT_EQ(shrink({source.string(), destination.string(), "168"}).status, 0);

    const auto facts = readImageFacts(destination);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->width, 60);
    EXPECT_EQ(facts->height, 40);
    EXPECT_GT(meanOver(destination, 44, 0, 16, 40), 200.0) << "the white band is on the right";
    EXPECT_LT(meanOver(destination, 0, 0, 36, 40), 30.0);
    // A tag left in the thumbnail would make viewers turn the upright pixels once more.
    EXPECT_EQ(facts->orientation, 0);
    EXPECT_FALSE(facts->hasExif);
}

TEST(PosterShrinkerQuality, TheJpegIsEncodedAtQuality86)
{
    Sandbox sandbox;
    const fs::path source = sandbox.path("poster.png");
    writeImage(source, 100, 150, 40);
    const fs::path destination = sandbox.path("thumbnail.jpg");
    ASSERT_EQ(shrink({source.string(), destination.string(), "168"}).status, 0);

    // The standard luminance table (natural order), scaled the standard way for quality 86: (q * 28 + 50) / 100.
    constexpr std::array<int, 64> kLuminance = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    constexpr std::array<int, 64> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const std::string jpeg = Sandbox::readFile(destination);
    ASSERT_EQ(jpeg.rfind("\xFF\xD8\xFF", 0), 0U) << "a JPEG";
    const std::size_t table = findMarker(jpeg, 0xDB);
    ASSERT_NE(table, std::string::npos);
    ASSERT_GT(jpeg.size(), table + 5 + 64);
    ASSERT_EQ(jpeg[table + 4], 0) << "8-bit table 0 comes first";
    for (std::size_t k = 0; k < 64; ++k) {
        SCOPED_TRACE(k);
        const int expected = (kLuminance[kZigzag[k]] * 28 + 50) / 100;
        EXPECT_EQ(static_cast<unsigned char>(jpeg[table + 5 + k]), expected);
    }
}

TEST(PosterShrinkerDestination, IsReplacedWholeOrLeftAsItWas)
{
    Sandbox sandbox;
    const fs::path source = sandbox.path("poster.jpg");
    writeImage(source, 200, 300);
    const fs::path destination = sandbox.writeFile("thumbs/poster.jpg", "previous thumbnail");

    // Neither a refused source nor one whose pixels cannot be decoded (after a good header) touches the old file.
    sandbox.writeFile("broken.png", "\x89PNG\r\n\x1A\n broken");
    writeImage(sandbox.path("whole.webp"), 200, 300, 100);
    // Scrambles the compressed pixels of the "VP8 " chunk behind its 10-byte frame header.
    std::string webp = Sandbox::readFile(sandbox.path("whole.webp"));
    const std::size_t chunk = webp.find("VP8 ");
    ASSERT_NE(chunk, std::string::npos);
    const std::size_t chunkSize = static_cast<unsigned char>(webp[chunk + 4]) |
        (static_cast<std::size_t>(static_cast<unsigned char>(webp[chunk + 5])) << 8);
    for (std::size_t i = chunk + 8 + 10; i < chunk + 8 + chunkSize; ++i) {
        webp[i] = static_cast<char>(webp[i] ^ 0x55);
    }
    const fs::path damaged = sandbox.writeFile("damaged.webp", webp);
    ASSERT_EQ(readImageFacts(damaged)->width, 200) << "the header still reads";
    for (const char* name : {"broken.png", "damaged.webp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(shrink({sandbox.path(name).string(), destination.string(), "168"}).status, 3);
        EXPECT_EQ(Sandbox::readFile(destination), "previous thumbnail");
    }

    ASSERT_EQ(shrink({source.string(), destination.string(), "168"}).status, 0);
    EXPECT_EQ(readImageFacts(destination)->width, 168);
    struct stat status{};
    ASSERT_EQ(::stat(destination.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644U);
    // Nothing else is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.path("thumbs")), fs::directory_iterator()), 1);

    struct Case {
        const char* name;
        fs::path destination;
    };
    const fs::path folder = sandbox.makeFolder("thumbs/a folder.jpg");
    const auto cases = std::to_array<Case>({
        {"missing folder", sandbox.path("no such folder/poster.jpg")},
        {"a folder in the way", folder},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = shrink({source.string(), c.destination.string(), "168"});
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.out + result.err, "");
    }
    EXPECT_FALSE(fs::exists(sandbox.path("no such folder")));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.path("thumbs")), fs::directory_iterator()), 2);
}

TEST(PosterShrinkerDestination, IsLeftAsItWasWhenTheSourceIsCutShort)
{
    // A partial download: the header reads, the pixels stop half-way. JPEG viewers show the part that came, but
    // a thumbnail of it would stand for the poster grey below the cut, so JPEG and PNG are both refused.
    Sandbox sandbox;
    const fs::path destination = sandbox.writeFile("thumbs/poster.jpg", "previous thumbnail");
    for (const char* name : {"poster.png", "poster.jpg"}) {
        SCOPED_TRACE(name);
        writeImage(sandbox.path(name), 200, 300, 150);
        const std::string whole = Sandbox::readFile(sandbox.path(name));
        const fs::path half = sandbox.writeFile(std::string("half-") + name, whole.substr(0, whole.size() / 2));
        ASSERT_EQ(readImageFacts(half)->height, 300) << "the header still reads";

        const auto result = shrink({half.string(), destination.string(), "168"});

        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out + result.err, "");
        EXPECT_EQ(Sandbox::readFile(destination), "previous thumbnail");
    }
}

TEST(PosterShrinkerBinary, PrintsNothingAndAnswersByExitStatusAlone)
{
    Sandbox sandbox;
    sandbox.makeFolder("work");
    writeImage(sandbox.path("work/poster.webp"), 120, 180);
    writeImage(sandbox.path("small.jpg"), 16, 16);
    // A damaged source that libvips would warn about on standard error.
    sandbox.writeFile("work/damaged.jpg", jpegClaiming(Sandbox::readFile(sandbox.path("small.jpg")), 300, 450));
    const fs::path work = sandbox.path("work");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    };
    const auto cases = std::to_array<Case>({
        {"relative paths", {"poster.webp", "thumb.jpg", "360"}, 0},
        {"damaged but readable", {"damaged.jpg", "damaged-thumb.jpg", "168"}, 0},
        {"two arguments", {"poster.webp", "thumb.jpg"}, 2},
        {"bad size", {"poster.webp", "thumb.jpg", "361"}, 3},
        {"not an image", {"thumb.jpg.missing", "x.jpg", "168"}, 3},
        {"no destination folder", {"poster.webp", "missing/thumb.jpg", "168"}, 4},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = cvii::test::runBinary(CVII_POSTERSHRINKER_BIN, c.arguments, {}, work);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    const auto facts = readImageFacts(work / "thumb.jpg");
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->width, 120);
    EXPECT_EQ(facts->height, 180);
    EXPECT_EQ(readImageFacts(work / "damaged-thumb.jpg")->height, 252);
}

} // namespace
} // namespace cvii::poster_shrinker
