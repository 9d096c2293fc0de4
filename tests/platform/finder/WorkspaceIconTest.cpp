// Decoding pictures and setting and removing icons on real folders and files of the test disk.
#include "platform/finder/WorkspaceIcon.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/Digest.h"
#include "platform/finder/FinderAttributes.h"
#include "tests/platform/finder/IconFixtures.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform::finder {
namespace {

namespace fs = std::filesystem;
using icon_fixtures::customIconFlag;
using icon_fixtures::pngPixel;
using icon_fixtures::pngSize;
using icon_fixtures::solidImage;
using test::Sandbox;
using test::SandboxedTest;

// The carriage return is part of the file name, so a name without it would look at a different
// file.
constexpr const char* kIconFile = "Icon\r";

// Each read error turns into the fallback, which makes comparisons short but hides the reason.
// Tests that care why a read failed call readAttribute() and look at the code.
std::string readOr(const fs::path& path, std::string_view name, const std::string& fallback = "<none>")
{
    return readAttribute(path, name).value_or(fallback);
}

// What setIcon() answered: "set", or the error's domain and code.
std::string answerOf(const Status& status)
{
    return status ? "set" : status.error().domain + " " + std::to_string(status.error().code);
}

// Has the same form as answerOf(), so one string comparison checks the domain and the code
// together.
std::string finderRefusal(int code)
{
    return "Finder " + std::to_string(code);
}

std::string posixRefusal(int code)
{
    return "POSIX " + std::to_string(code);
}

// Looks at one level only and lists links by their own names, even dangling ones. A set makes the
// order of the directory irrelevant, and comparing it whole also reveals leftover temporary files.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Finder information with every byte set to something, the custom-icon bit of byte 8 as given.
std::string patternedFinderInfo(bool customIcon)
{
    std::string info;
    for (std::size_t i = 0; i < kFinderInfoSize; ++i) {
        // The values run 0x01, 0x12, 0x23 up to 0xef and then start again at 0x01. None is zero
        // before the flag is applied, so a byte that setIcon() cleared by mistake would show.
        info.push_back(static_cast<char>(0x11 * (i % 15) + 1));
    }
    auto flags = static_cast<unsigned char>(info[kCustomIconByte]);
    flags = customIcon ? (flags | kCustomIconBit) : (flags & static_cast<unsigned char>(~kCustomIconBit));
    info[kCustomIconByte] = static_cast<char>(flags);
    return info;
}

// Works on a copy and changes one bit, which gives the exact Finder information expected after
// setting or removing an icon. The string must reach past the flag byte.
std::string withFlag(std::string info, bool set)
{
    auto flags = static_cast<unsigned char>(info[kCustomIconByte]);
    flags = set ? (flags | kCustomIconBit) : (flags & static_cast<unsigned char>(~kCustomIconBit));
    info[kCustomIconByte] = static_cast<char>(flags);
    return info;
}

class LoadIconImageTest : public SandboxedTest {};

TEST_F(LoadIconImageTest, DecodesToPremultipliedArgbAndKeepsItsSize)
{
    const auto path = sandbox().path("half.png");
    icon_fixtures::writePng(path, solidImage(30, 20, 0x80ff0000));
    const Result<IconImage> image = loadIconImage(path);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 30);
    EXPECT_EQ(image->height, 20);
    EXPECT_EQ(image->stride, 120);
    ASSERT_EQ(image->pixels.size(), 120u * 20u);
    std::uint32_t pixel = 0;
    // Pixel 31 is the second one of the second row: 4 * 31 = 124 = 120 + 4. A wrong stride would
    // thus be noticed, not just a wrong first pixel.
    std::memcpy(&pixel, image->pixels.data() + 4 * 31, 4);
    EXPECT_EQ(pixel >> 24, 0x80u);
    // Alpha 0x80 turns red 0xff into about 0x80. The colour is un-premultiplied for the PNG and
    // multiplied again on loading, so one step of rounding is allowed.
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xff), 0x80, 1); // red, premultiplied by half
    EXPECT_EQ(pixel & 0xffff, 0u);
}

// Code 1 stands for what cannot be read as a picture, code 2 for a picture over the size limit.
// Both loaders must give the same answers.
TEST_F(LoadIconImageTest, RefusesWhatIsNoPictureAndTooLargePicturesBeforeDecoding)
{
    sandbox().writeFile("text.png", "just some words, no picture\n");
    sandbox().writeFile("empty.png", "");
    sandbox().makeFolder("folder.png");
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that simply
    // opened it would hang here.
    sandbox().makeFifo("fifo.png");
    // A proper drawing, yet it must be refused with the same code as plain text.
    sandbox().writeFile(
        "drawing.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" "
        "height=\"10\"/></svg>");
    // The data behind these headers cannot be decoded, so code 2 shows that the size was judged
    // from the header; a decode first would end in code 1.
    sandbox().writeFile("wide.png", icon_fixtures::pngHeaderOnly(20001, 10));
    sandbox().writeFile("tall.png", icon_fixtures::pngHeaderOnly(10, 20001));
    // This one holds real pixels, so the size alone can be the reason for its refusal.
    icon_fixtures::writePng(sandbox().path("wide-real.png"), solidImage(20001, 1, 0xff00ff00));

    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"text.png", 1},
        {"empty.png", 1},
        {"folder.png", 1},
        {"fifo.png", 1},
        {"drawing.svg", 1},
        {"missing.png", 1},
        {"wide.png", 2},
        {"tall.png", 2},
        {"wide-real.png", 2},
    };
    for (const auto& c : cases) {
        for (const bool toFit : {false, true}) {
            const Result<IconImage> image =
                toFit ? loadIconImageToFit(sandbox().path(c.name), kIconSide) : loadIconImage(sandbox().path(c.name));
            ASSERT_FALSE(image) << c.name;
            EXPECT_EQ(image.error().domain, "Image") << c.name;
            EXPECT_EQ(image.error().code, c.code) << c.name << ": " << image.error().message;
        }
    }

    const auto small = sandbox().path("small.png");
    icon_fixtures::writePng(small, solidImage(100, 50, 0xff0000ff));
    // The second argument replaces the default limit, and the limit itself is allowed: a width of
    // 100 fails at 99 and passes at 100.
    EXPECT_EQ(loadIconImage(small, 99).error().code, 2);
    EXPECT_TRUE(loadIconImage(small, 100));
    // At the limit the header passes (the made-up data behind it may or may not decode).
    sandbox().writeFile("edge.png", icon_fixtures::pngHeaderOnly(20000, 1));
    const Result<IconImage> edge = loadIconImage(sandbox().path("edge.png"));
    EXPECT_TRUE(edge || edge.error().code == 1);
    // Unlike the header above, this is a complete picture at exactly the default limit, so here
    // success is required.
    icon_fixtures::writePng(sandbox().path("line.png"), solidImage(1, 20000, 0xff00ff00));
    EXPECT_TRUE(loadIconImage(sandbox().path("line.png")));
}

TEST_F(LoadIconImageTest, FittingShrinksButNeverEnlarges)
{
    const auto big = sandbox().path("big.png");
    icon_fixtures::writePng(big, solidImage(1000, 500, 0xff00ff00));
    const Result<IconImage> fitted = loadIconImageToFit(big, kIconSide);
    ASSERT_TRUE(fitted) << fitted.error().message;
    // The longer side sets the scale: 512 / 1000 = 0.512, and 500 * 0.512 = 256 keeps the
    // proportions.
    EXPECT_EQ(fitted->width, 512);
    EXPECT_EQ(fitted->height, 256);
    // Rows may carry padding, so the buffer is measured by the stride and not by width * 4.
    EXPECT_EQ(fitted->pixels.size(), static_cast<std::size_t>(fitted->stride) * 256u);

    const auto small = sandbox().path("small.png");
    icon_fixtures::writePng(small, solidImage(40, 60, 0xff00ff00));
    const Result<IconImage> kept = loadIconImageToFit(small, kIconSide);
    ASSERT_TRUE(kept);
    // Both sides are already below the limit, so the size must stay as it was.
    EXPECT_EQ(kept->width, 40);
    EXPECT_EQ(kept->height, 60);
}

class IconPngTest : public SandboxedTest {};

TEST_F(IconPngTest, FitsThePictureCentredInA512Square)
{
    const Result<std::string> png = iconPng(solidImage(200, 100, 0xffff0000));
    ASSERT_TRUE(png) << png.error().message;
    EXPECT_EQ(pngSize(*png), (std::pair{512, 512}));
    // 200 x 100 grows by 2.56 to 512 x 256 and covers rows 128 to 383. Row 256 is therefore
    // picture, while rows 10 and 500 are margin.
    EXPECT_EQ(pngPixel(*png, 256, 256), 0xffff0000u);
    EXPECT_EQ(pngPixel(*png, 0, 256), 0xffff0000u); // the edges do not fade
    EXPECT_EQ(pngPixel(*png, 511, 256), 0xffff0000u);
    EXPECT_EQ(pngPixel(*png, 256, 10), 0u); // the margins above and below stay transparent
    EXPECT_EQ(pngPixel(*png, 256, 500), 0u);

    // A small picture is enlarged to fill the square.
    const Result<std::string> tall = iconPng(solidImage(10, 20, 0xff0000ff));
    ASSERT_TRUE(tall);
    // 10 x 20 grows by 25.6 to 256 x 512 and covers columns 128 to 383, so this time the margins
    // lie left and right and column 20 is empty.
    EXPECT_EQ(pngPixel(*tall, 256, 0), 0xff0000ffu);
    EXPECT_EQ(pngPixel(*tall, 20, 256), 0u);

    // The same picture always gives the same icon, so its record identifies it.
    EXPECT_EQ(iconPng(solidImage(200, 100, 0xffff0000)).value_or(""), *png);
    // Pins the record's exact text, including the last newline. The hash is taken over the
    // finished PNG, not over the source pixels.
    EXPECT_EQ(iconRecord(*png), "CVII-ICON 1\nformat png\nsize 512x512\nsha256 " + sha256Hex(*png) + "\n");
}

// Each image but the empty one has a single defect, so every check on the pixels has to work by
// itself.
TEST_F(IconPngTest, RefusesImagesWithoutUsablePixels)
{
    const auto folder = sandbox().makeFolder("f");
    IconImage shortBuffer = solidImage(10, 10, 0xffffffff);
    // Ten rows of 40 bytes need 400, so the buffer is one byte short.
    shortBuffer.pixels.resize(399);
    IconImage narrowStride = solidImage(10, 10, 0xffffffff);
    // Ten pixels need 40 bytes a row; 36 would make the rows overlap.
    narrowStride.stride = 36;
    IconImage oddStride = solidImage(10, 10, 0xffffffff);
    // 42 is wide enough but no multiple of the four-byte pixel. The buffer grows to 420 so that
    // its size is not the reason for the refusal.
    oddStride.stride = 42;
    oddStride.pixels.resize(420);
    IconImage huge;
    huge.width = 40000;
    huge.height = 1;
    huge.stride = 160000;
    // The buffer is complete for 40000 pixels, which leaves the width as the only thing to object
    // to.
    huge.pixels.resize(160000);
    for (const IconImage& image : {IconImage{}, shortBuffer, narrowStride, oddStride, huge}) {
        const Result<std::string> png = iconPng(image);
        ASSERT_FALSE(png);
        EXPECT_EQ(png.error().domain, "Image");
        EXPECT_EQ(png.error().code, 1);
        // setIcon() must refuse the same images before it touches the folder; the two checks after
        // the loop find neither a file nor Finder information.
        EXPECT_FALSE(setIcon(&image, folder));
    }
    EXPECT_TRUE(namesIn(folder).empty());
    EXPECT_EQ(readAttribute(folder, kFinderInfoAttribute).error().code, ENODATA);
}

class SetIconTest : public SandboxedTest {
protected:
    // What a reader finds in "Icon\r" of `folder`: its PNG must be the icon of `image` and carry its record.
    void expectFolderIcon(const fs::path& folder, const IconImage& image)
    {
        const fs::path iconFile = folder / kIconFile;
        // symlink_status() does not follow links, so a link left under this name fails even when
        // it leads to a regular file.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(iconFile))) << iconFile;
        const std::string png = Sandbox::readFile(iconFile);
        EXPECT_EQ(png, iconPng(image).value_or("?"));
        EXPECT_EQ(pngSize(png), (std::pair{512, 512}));
        // The record must describe the very bytes found in the file, so it is computed from them
        // and not from the image.
        EXPECT_EQ(readOr(iconFile, kResourceForkAttribute), iconRecord(png));
        const std::string iconInfo = readOr(iconFile, kFinderInfoAttribute);
        // The first eight bytes of Finder information are the file type and the creator, four
        // bytes each.
        EXPECT_EQ(iconInfo.substr(0, 8), "iconMACS");
        EXPECT_EQ(customIconFlag(folder), true);
        struct stat status{};
        ASSERT_EQ(::stat(iconFile.c_str(), &status), 0);
        // The mask drops the file type and keeps the permission bits, including the special ones.
        EXPECT_EQ(status.st_mode & 07777, 0644u);
    }
};

// Starts from Finder information with the flag clear and tags beside it, then sets two icons in a
// row. Only the flag bit and the icon file may change.
TEST_F(SetIconTest, FolderGetsIconFileRecordAndFlagKeepingItsOtherFinderBytes)
{
    const auto folder = sandbox().makeFolder("Movies/Heat (1995)");
    sandbox().writeFile("Movies/Heat (1995)/Heat.mkv", "movie");
    const std::string before = patternedFinderInfo(false);
    ASSERT_TRUE(writeAttribute(folder, kFinderInfoAttribute, before));
    ASSERT_TRUE(writeAttribute(folder, kTagsAttribute, "tags"));

    const IconImage red = solidImage(300, 200, 0xffff0000);
    ASSERT_TRUE(setIcon(&red, folder));
    expectFolderIcon(folder, red);
    EXPECT_EQ(readOr(folder, kFinderInfoAttribute), withFlag(before, true));
    EXPECT_EQ(readOr(folder, kTagsAttribute), "tags");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"Heat.mkv", kIconFile}));
    EXPECT_EQ(Sandbox::readFile(folder / "Heat.mkv"), "movie");

    // A second icon replaces the first, leaving nothing else behind.
    const IconImage blue = solidImage(50, 80, 0xff0000ff);
    ASSERT_TRUE(setIcon(&blue, folder));
    expectFolderIcon(folder, blue);
    EXPECT_EQ(readOr(folder, kFinderInfoAttribute), withFlag(before, true));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"Heat.mkv", kIconFile}));
    // Makes sure the two pictures really give different icons; otherwise the replacement checked
    // above would prove nothing.
    EXPECT_NE(Sandbox::readFile(folder / kIconFile), iconPng(red).value_or(""));
}

TEST_F(SetIconTest, FolderWithoutFinderInformationGetsOnlyTheFlag)
{
    const auto folder = sandbox().makeFolder("plain");
    const IconImage image = solidImage(8, 8, 0xff123456);
    ASSERT_TRUE(setIcon(&image, folder));
    // With no earlier information the remaining bytes must be zero, and the attribute must have
    // its full size.
    std::string expected(kFinderInfoSize, '\0');
    expected[kCustomIconByte] = static_cast<char>(kCustomIconBit);
    EXPECT_EQ(readOr(folder, kFinderInfoAttribute), expected);

    // Removal leaves no empty Finder information behind.
    ASSERT_TRUE(setIcon(nullptr, folder));
    // Once the flag is cleared all bytes are zero, and the attribute has to go altogether:
    // ENODATA, not a block of zeros.
    EXPECT_EQ(readAttribute(folder, kFinderInfoAttribute).error().code, ENODATA);
    EXPECT_TRUE(namesIn(folder).empty());
}

// Covers a link to an existing file and one to a missing file. Opening the name for writing would
// overwrite the first target and create the second.
TEST_F(SetIconTest, LinkPlantedAsIconFileIsReplacedNeverWrittenThrough)
{
    const auto folder = sandbox().makeFolder("library");
    const auto victim = sandbox().writeFile("elsewhere/victim", "precious");
    sandbox().makeSymlink("library/Icon\r", victim);
    const auto dangling = sandbox().makeFolder("other");
    sandbox().makeSymlink("other/Icon\r", sandbox().path("elsewhere/not-yet"));

    const IconImage image = solidImage(64, 64, 0xff00ff00);
    ASSERT_TRUE(setIcon(&image, folder));
    expectFolderIcon(folder, image);
    EXPECT_EQ(Sandbox::readFile(victim), "precious");
    // The record must not reach the target through the link either.
    EXPECT_EQ(readAttribute(victim, kResourceForkAttribute).error().code, ENODATA);

    ASSERT_TRUE(setIcon(&image, dangling));
    expectFolderIcon(dangling, image);
    EXPECT_FALSE(fs::exists(sandbox().path("elsewhere/not-yet")));
    EXPECT_EQ(namesIn(sandbox().path("elsewhere")), (std::set<std::string>{"victim"}));
}

// A link given as the item itself is followed, in contrast to a link found under the icon file's
// name. The icon lands on the target and the link stays a link.
TEST_F(SetIconTest, LinksToTheItemAreFollowed)
{
    const auto folder = sandbox().makeFolder("real");
    const auto link = sandbox().makeSymlink("shortcut", folder);
    const IconImage image = solidImage(16, 16, 0xffabcdef);
    ASSERT_TRUE(setIcon(&image, link));
    expectFolderIcon(folder, image);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));

    const auto file = sandbox().writeFile("movie.mkv", "frames");
    const auto fileLink = sandbox().makeSymlink("movie-link.mkv", file);
    ASSERT_TRUE(setIcon(&image, fileLink));
    EXPECT_EQ(customIconFlag(file), true);
}

TEST_F(SetIconTest, RegularFileGetsRecordAndFlagWithItsContentsUntouched)
{
    // Mode 0640 differs from the 0644 of an icon file, so an unwanted change of permissions would
    // show in the comparison below.
    const auto movie = sandbox().writeFile("Heat.mkv", "matroska bytes", 0640);
    const std::string before = patternedFinderInfo(false);
    ASSERT_TRUE(writeAttribute(movie, kFinderInfoAttribute, before));
    struct stat was{};
    // Taken after the attribute was prepared, so the later comparison covers setIcon() alone.
    ASSERT_EQ(::stat(movie.c_str(), &was), 0);

    const IconImage image = solidImage(120, 180, 0xff336699);
    ASSERT_TRUE(setIcon(&image, movie));
    EXPECT_EQ(readOr(movie, kResourceForkAttribute), iconRecord(iconPng(image).value_or("")));
    EXPECT_EQ(readOr(movie, kFinderInfoAttribute), withFlag(before, true));
    EXPECT_EQ(Sandbox::readFile(movie), "matroska bytes");
    struct stat now{};
    ASSERT_EQ(::stat(movie.c_str(), &now), 0);
    // Writing attributes leaves the modification time alone, while rewriting the contents would
    // move it. Seconds and nanoseconds are both compared, since a quick test may stay within one
    // second.
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_EQ(now.st_mode, was.st_mode);
    // A file's record lives in its own attribute, so no second file may appear beside it.
    EXPECT_EQ(namesIn(sandbox().root()), (std::set<std::string>{"Heat.mkv"}));

    // Setting another icon replaces the record of the first.
    const IconImage other = solidImage(120, 180, 0xff996633);
    ASSERT_TRUE(setIcon(&other, movie));
    EXPECT_EQ(readOr(movie, kResourceForkAttribute), iconRecord(iconPng(other).value_or("")));

    ASSERT_TRUE(setIcon(nullptr, movie));
    // The other bytes are not zero, so the Finder information stays and only the flag bit goes
    // back.
    EXPECT_EQ(readOr(movie, kFinderInfoAttribute), before);
    EXPECT_EQ(readAttribute(movie, kResourceForkAttribute).error().code, ENODATA);
    EXPECT_EQ(Sandbox::readFile(movie), "matroska bytes");
}

TEST_F(SetIconTest, RemovalClearsOnlyTheFlagAndTheIconFile)
{
    const auto folder = sandbox().makeFolder("f");
    const std::string before = patternedFinderInfo(false);
    ASSERT_TRUE(writeAttribute(folder, kFinderInfoAttribute, before));
    const IconImage image = solidImage(10, 10, 0xff000000);
    ASSERT_TRUE(setIcon(&image, folder));
    // Added after the icon was set, so removal has to pick out the icon file and not empty the
    // folder.
    sandbox().writeFile("f/keep.txt", "keep");

    ASSERT_TRUE(setIcon(nullptr, folder));
    EXPECT_EQ(readOr(folder, kFinderInfoAttribute), before);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"keep.txt"}));

    // Removing again, or from an item that never had an icon, changes nothing and succeeds.
    ASSERT_TRUE(setIcon(nullptr, folder));
    EXPECT_EQ(readOr(folder, kFinderInfoAttribute), before);
    const auto bare = sandbox().writeFile("bare.mkv", "x");
    ASSERT_TRUE(setIcon(nullptr, bare));
    // Clearing a flag that is not there must not create Finder information.
    EXPECT_EQ(readAttribute(bare, kFinderInfoAttribute).error().code, ENODATA);

    // A planted link named "Icon\r" goes; what it points at stays.
    const auto victim = sandbox().writeFile("victim", "precious");
    // The name is free again because the removals above took the icon file away.
    sandbox().makeSymlink("f/Icon\r", victim);
    ASSERT_TRUE(setIcon(nullptr, folder));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"keep.txt"}));
    EXPECT_EQ(Sandbox::readFile(victim), "precious");
}

TEST_F(SetIconTest, IconStateReadsBackWhatSetIconLeft)
{
    const auto folder = sandbox().makeFolder("Movies/Ran");
    const auto movie = sandbox().writeFile("Movies/Ran/Ran.mkv", "movie");
    const IconImage image = solidImage(40, 60, 0xff336699);
    // The expected size comes from the same two functions as the icon, so the test does not depend
    // on the record's length.
    const std::size_t recordBytes = iconRecord(iconPng(image).value_or("")).size();

    EXPECT_EQ(iconState(folder), IconState{});
    ASSERT_TRUE(setIcon(&image, folder));
    EXPECT_EQ(iconState(folder), (IconState{true, recordBytes}));
    ASSERT_TRUE(setIcon(&image, movie));
    // For a folder the record sits on the icon file inside it, for a file on the file itself;
    // iconState() must find the same size in both places.
    EXPECT_EQ(iconState(movie), (IconState{true, recordBytes}));
    // Through a link, as setIcon() itself goes.
    EXPECT_EQ(iconState(sandbox().makeSymlink("shortcut", folder)), (IconState{true, recordBytes}));

    ASSERT_TRUE(setIcon(nullptr, folder));
    EXPECT_EQ(iconState(folder), IconState{});
    // A flag in Finder information too short to hold the flags word does not count; neither does a missing item.
    ASSERT_TRUE(writeAttribute(folder, kFinderInfoAttribute, std::string("\0\0\0\0\0\0\0\0\x04", 9)));
    EXPECT_EQ(iconState(folder), IconState{});
    EXPECT_EQ(iconState(sandbox().path("missing")), IconState{});
}

// Two kinds of foreign data are tried: a resource fork without our record, and a folder standing
// where the icon file would go.
TEST_F(SetIconTest, SomebodyElsesDataIsNeverOverwritten)
{
    // A resource fork that is no record of ours.
    const auto movie = sandbox().writeFile("old.mov", "movie");
    ASSERT_TRUE(writeAttribute(movie, kResourceForkAttribute, "resources from elsewhere"));
    const IconImage image = solidImage(10, 10, 0xffffffff);
    const Status refused = setIcon(&image, movie);
    EXPECT_EQ(answerOf(refused), finderRefusal(kForeignResourceFork));
    // Asks for the message only after a refusal, as a successful status has no error to read.
    EXPECT_EQ(refused ? "" : refused.error().message, "the file's resource fork holds another program's data");
    EXPECT_EQ(readOr(movie, kResourceForkAttribute), "resources from elsewhere");
    // The refusal must come before the flag is written, so the file gains no Finder information.
    EXPECT_EQ(readAttribute(movie, kFinderInfoAttribute).error().code, ENODATA);
    // Removal keeps it too, while clearing a flag that is set.
    ASSERT_TRUE(writeAttribute(movie, kFinderInfoAttribute, withFlag(std::string(32, '\0'), true)));
    ASSERT_TRUE(setIcon(nullptr, movie));
    EXPECT_EQ(readOr(movie, kResourceForkAttribute), "resources from elsewhere");
    EXPECT_EQ(readAttribute(movie, kFinderInfoAttribute).error().code, ENODATA);

    // A folder named "Icon\r" is nobody's icon file.
    const auto folder = sandbox().makeFolder("f");
    // The path makes "Icon\r" a folder with a file in it.
    sandbox().writeFile("f/Icon\r/inside", "data");
    EXPECT_EQ(answerOf(setIcon(&image, folder)), finderRefusal(kIconNameTaken));
    // Removal is refused as well, since it would otherwise have to delete the folder and what is
    // inside.
    EXPECT_EQ(answerOf(setIcon(nullptr, folder)), finderRefusal(kIconNameTaken));
    EXPECT_EQ(Sandbox::readFile(folder / "Icon\r/inside"), "data");
    EXPECT_EQ(readAttribute(folder, kFinderInfoAttribute).error().code, ENODATA);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{kIconFile}));
}

// A pipe exists but has the wrong kind and gets a Finder code; a missing item, also behind a
// dangling link, gets the system's ENOENT. Nothing may be created in its place.
TEST_F(SetIconTest, ItemsThatAreNeitherFolderNorFileAreRefused)
{
    const IconImage image = solidImage(10, 10, 0xffffffff);
    const auto fifo = sandbox().makeFifo("pipe.mkv");
    EXPECT_EQ(answerOf(setIcon(&image, fifo)), finderRefusal(kNotFileOrFolder));
    EXPECT_EQ(answerOf(setIcon(&image, sandbox().path("missing"))), posixRefusal(ENOENT));
    EXPECT_EQ(answerOf(setIcon(nullptr, sandbox().path("missing"))), posixRefusal(ENOENT));
    EXPECT_EQ(
        answerOf(setIcon(&image, sandbox().makeSymlink("dangling", sandbox().path("missing")))), posixRefusal(ENOENT));
    EXPECT_FALSE(fs::exists(sandbox().path("missing")));
}

// Fills the item's attribute space until the kernel answers ENOSPC; false when it never does (a file system that
// keeps attribute values outside the inode).
bool fillAttributeSpace(const fs::path& path)
{
    // The index runs on across all sizes, so no name repeats and a later test can find the fillers
    // by counting.
    int index = 0;
    // Large values use up most of the space quickly; the smaller ones then close the gap that the
    // larger ones no longer fit into, down to a single byte.
    for (const std::size_t size : {1024u, 256u, 64u, 16u, 1u}) {
        for (int tries = 0; tries < 200; ++tries) {
            const std::string name = "user.fill" + std::to_string(index++);
            const std::string value(size, 'f');
            if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), XATTR_CREATE) != 0) {
                // Another error says nothing about the space being used up, so the file counts as
                // one that cannot be filled.
                if (errno != ENOSPC) {
                    return false;
                }
                break;
            }
            // When all 200 values of one size fit, the space is taken to be practically unlimited
            // and the caller skips its test.
            if (tries == 199) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(SetIconTest, AFolderWhoseFlagCannotBeWrittenKeepsItsEarlierIcon)
{
    const auto folder = sandbox().makeFolder("full");
    // The earlier icon is plain text with a made-up record, so both are easily told from anything
    // setIcon() would write.
    const auto earlier = sandbox().writeFile("full/Icon\r", "earlier icon");
    ASSERT_TRUE(writeAttribute(earlier, kResourceForkAttribute, "earlier record"));
    if (!fillAttributeSpace(folder)) {
        GTEST_SKIP() << "this file system does not run out of attribute space";
    }
    const IconImage image = solidImage(10, 10, 0xffffffff);
    // The icon file can still be made, because only the folder's own attributes are full. The flag
    // then fails, and the earlier file must still be there with its contents and its record.
    EXPECT_EQ(answerOf(setIcon(&image, folder)), posixRefusal(ENOSPC));
    EXPECT_EQ(Sandbox::readFile(earlier), "earlier icon");
    EXPECT_EQ(readOr(earlier, kResourceForkAttribute), "earlier record");
    EXPECT_EQ(readAttribute(folder, kFinderInfoAttribute).error().code, ENODATA);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{kIconFile}));

    // Without an earlier icon file, none is left behind.
    fs::remove(earlier);
    // The fillers are still on the folder, so the flag fails again, this time with no earlier file
    // to keep.
    EXPECT_EQ(answerOf(setIcon(&image, folder)), posixRefusal(ENOSPC));
    EXPECT_TRUE(namesIn(folder).empty());
}

// Needs a file whose attribute space holds the record but not the flag as well, so that setIcon()
// fails halfway and has to take the record back.
TEST_F(SetIconTest, AFileWhoseFlagCannotBeWrittenKeepsNoRecord)
{
    const auto movie = sandbox().writeFile("movie.mkv", "movie");
    if (!fillAttributeSpace(movie)) {
        GTEST_SKIP() << "this file system does not run out of attribute space";
    }
    // Make room for the record alone: the flag, written after it, then no longer fits.
    const std::string record = iconRecord(iconPng(solidImage(10, 10, 0xffffffff)).value_or(""));
    std::vector<std::string> freed;
    // Frees the 64-byte fillers one by one until the record fits. The fillers number at most 5 *
    // 200 = 1000, so the loop reaches all of them.
    for (int index = 0; index < 2000; ++index) {
        const std::string name = "user.fill" + std::to_string(index);
        char probe[2048];
        // A name that does not exist gives -1, which is not 64, so gaps in the numbering are
        // passed over.
        const ssize_t size = ::getxattr(movie.c_str(), name.c_str(), probe, sizeof probe);
        if (size == 64) {
            ASSERT_EQ(::removexattr(movie.c_str(), name.c_str()), 0);
            freed.push_back(name);
            const std::string rf = linuxAttributeName(kResourceForkAttribute);
            // Tries the record with the system call itself, under the name the attribute has on
            // Linux, so the probe does not rely on setIcon().
            if (::setxattr(movie.c_str(), rf.c_str(), record.data(), record.size(), XATTR_CREATE) == 0) {
                const std::string fi = linuxAttributeName(kFinderInfoAttribute);
                const std::string info(kFinderInfoSize, '\0');
                // With the record in place, tries whether Finder information would fit too. Both
                // trials are removed afterwards, so setIcon() meets a file with neither.
                const bool flagFits = ::setxattr(movie.c_str(), fi.c_str(), info.data(), info.size(), 0) == 0;
                ::removexattr(movie.c_str(), fi.c_str());
                ::removexattr(movie.c_str(), rf.c_str());
                // If both fit, the halfway failure cannot be brought about here, so the test is
                // skipped and not passed.
                if (flagFits) {
                    GTEST_SKIP() << "the record and the flag fit together";
                }
                break;
            }
        }
    }
    const IconImage image = solidImage(10, 10, 0xffffffff);
    EXPECT_EQ(answerOf(setIcon(&image, movie)), posixRefusal(ENOSPC));
    // The record must be gone again after the failed flag, or the file would carry a record for an
    // icon it does not show.
    EXPECT_EQ(readAttribute(movie, kResourceForkAttribute).error().code, ENODATA);
    EXPECT_EQ(readAttribute(movie, kFinderInfoAttribute).error().code, ENODATA);
    EXPECT_EQ(Sandbox::readFile(movie), "movie");
}

// A plain TEST without the sandbox, because the folder must lie on another file system. The test
// therefore has to remove the folder itself.
TEST(SetIconWithoutAttributesTest, FailsAndLeavesNothingBehind)
{
    const fs::path folder = icon_fixtures::folderWithoutUserAttributes();
    if (folder.empty()) {
        GTEST_SKIP() << "every writable file system at hand keeps user attributes";
    }
    const auto file = folder / "movie.mkv";
    {
        std::ofstream(file) << "movie";
    }
    const IconImage image = solidImage(10, 10, 0xffffffff);
    // The folder case fails on attributes after a file could have been created, so the listing
    // below must show the movie alone and no icon file.
    EXPECT_EQ(answerOf(setIcon(&image, folder)), posixRefusal(ENOTSUP));
    EXPECT_EQ(answerOf(setIcon(&image, file)), posixRefusal(ENOTSUP));
    // Confirms that the refusal comes from the file system for any attribute write, not from a
    // check in setIcon().
    EXPECT_EQ(writeAttribute(file, kFinderInfoAttribute, "x").error().code, ENOTSUP);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"movie.mkv"}));
    EXPECT_EQ(Sandbox::readFile(file), "movie");
    std::error_code ignored;
    // The checks since the folder was made are all EXPECTs, which go on after a failure, so this
    // cleanup is still reached. The error code keeps a failed removal from throwing.
    fs::remove_all(folder, ignored);
}

} // namespace
} // namespace cvii::platform::finder
