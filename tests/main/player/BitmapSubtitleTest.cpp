// Bitmap subtitle pictures: PNG decoding within limits, restyling (tint, outline, drop shadow), placement with the
// forced filter, the caches, and a few pixels of the drawn canvas.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Files.h"
#include "main/player/BitmapSubtitleCache.h"
#include "main/player/BitmapSubtitleCanvas.h"
#include "main/player/BitmapSubtitleImage.h"
#include "tests/support/Fixtures.h"

namespace cvii::player {
namespace {

using Appearance = LibrarySubtitleAppearance;
using platform::Rect;

// Channels are ints because a std::uint8_t goes to a stream as a character, which would make a
// failed comparison unreadable.
struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// Reads four bytes in the order red, green, blue, alpha. It checks no bounds itself, so x and y
// have to lie inside the image; for a restyled picture they count from the corner of the grown
// image.
Rgba at(const BitmapSubtitleImage& image, int x, int y)
{
    const std::uint8_t* p = image.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Builds the picture pixel by pixel, row after row without padding, which is why tests can reach a
// channel at (y * width + x) * 4. Channels have to be 0 to 255, since the cast drops higher bits.
BitmapSubtitleImage filled(int width, int height, Rgba colour)
{
    BitmapSubtitleImage image;
    image.width = width;
    image.height = height;
    for (int i = 0; i < width * height; ++i) {
        image.pixels.insert(
            image.pixels.end(),
            {static_cast<std::uint8_t>(colour.r),
             static_cast<std::uint8_t>(colour.g),
             static_cast<std::uint8_t>(colour.b),
             static_cast<std::uint8_t>(colour.a)});
    }
    return image;
}

std::string png(const BitmapSubtitleImage& image)
{
    auto bytes = encodeBitmapSubtitlePng(image);
    EXPECT_TRUE(bytes);
    // A failed encode is recorded above, and the empty string lets the test run on instead of
    // dereferencing an empty result.
    return bytes ? *bytes : std::string();
}

// The PNG with its header's width and height replaced (the header's checksum is then wrong, so only a check made
// before libpng reads the header can give the size error).
std::string withHeaderSize(std::string bytes, std::uint32_t width, std::uint32_t height)
{
    // A PNG starts with an 8-byte signature and the header chunk's 4-byte length and 4-byte type,
    // so the width is at bytes 16 to 19 and the height at 20 to 23, high byte first: 4097 is
    // written as 00 00 10 01. The input needs at least 24 bytes.
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xff);
        bytes[20 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xff);
    }
    return bytes;
}

Appearance look(Appearance::Color color, Appearance::Edge edge)
{
    Appearance appearance;
    appearance.color = color;
    appearance.edge = edge;
    return appearance;
}

TEST(BitmapSubtitleImageTest, DecodesAPngAndRefusesSizesOutsideTheLimitsBeforeDecoding)
{
    BitmapSubtitleImage image = filled(3, 2, {10, 20, 30, 40});
    // Pixel 5 is the last one, at (2, 1); its alpha now differs from the other 40s, so a reordered
    // or repeated pixel shows up in the comparison. The low alpha of the rest also checks that
    // colours come back unscaled by it.
    image.pixels[4 * 5 + 3] = 255;
    const auto decoded = decodeBitmapSubtitlePng(png(image));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    EXPECT_EQ(decoded->pixels, image.pixels);
    // 4096 is the largest side that is accepted; the cases below begin one past it.
    EXPECT_TRUE(decodeBitmapSubtitlePng(png(filled(4096, 1, {0, 0, 0, 255}))));

    const std::string small = png(filled(2, 2, {0, 0, 0, 255}));
    struct Case {
        std::string bytes;
        int code;
    };
    // Code 2 means the header names a side outside 1 to 4096, code 1 that the bytes are no
    // readable PNG. The closing chunk takes 12 bytes, so cutting 20 also damages the chunk before
    // it. 23 bytes end one short of the height field, so no size can be read.
    const std::vector<Case> cases = {
        {withHeaderSize(small, 4097, 2), 2},
        {withHeaderSize(small, 2, 4097), 2},
        {withHeaderSize(small, 0, 2), 2},
        {withHeaderSize(small, 2, 0), 2},
        {withHeaderSize(small, 0xffffffff, 0xffffffff), 2},
        {withHeaderSize(small, 3, 2), 1}, // within the limits: libpng finds the damage
        {small.substr(0, small.size() - 20), 1},
        {small.substr(0, 23), 1},
        {"GIF89a" + std::string(40, '\0'), 1},
        {"", 1},
    };
    for (const Case& c : cases) {
        const auto refused = decodeBitmapSubtitlePng(c.bytes);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().domain, kBitmapSubtitleImageErrorDomain);
        EXPECT_EQ(refused.error().code, c.code) << refused.error().message;
    }
}

TEST(BitmapSubtitleImageTest, EveryColourTypeComesOutAsEightBitRgba)
{
    // The first and last pixels are opposite corners, so an error in row length or in the
    // interlacing order is likely to reach one of them.
    struct Case {
        std::string file;
        int width;
        int height;
        Rgba first;
        Rgba last;
    };
    const std::vector<Case> cases = {
        {"grey.png", 5, 2, {0, 0, 0, 255}, {255, 255, 255, 255}},
        {"palette-trns.png", 4, 2, {0, 0, 0, 0}, {255, 255, 255, 255}}, // index 0 transparent by tRNS
        {"rgb16-interlaced.png", 3, 3, {255, 255, 255, 255}, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = readRegularFile(test::fixturePath("subtitles/" + c.file), 4096, Links::Refuse);
        ASSERT_TRUE(bytes);
        const auto image = decodeBitmapSubtitlePng(*bytes);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(at(*image, 0, 0), c.first);
        EXPECT_EQ(at(*image, c.width - 1, c.height - 1), c.last);
    }
    const auto palette =
        decodeBitmapSubtitlePng(*readRegularFile(test::fixturePath("subtitles/palette-trns.png"), 4096, Links::Refuse));
    // A palette entry can be partly transparent too: the alpha of 128 stands beside a full red,
    // not multiplied into it.
    EXPECT_EQ(at(*palette, 1, 0), (Rgba{255, 0, 0, 128}));
}

TEST(BitmapSubtitleImageTest, TheTintIsTheColourTimesTheLuminanceWithTheAlphaKept)
{
    // Three pixels side by side: white, mid grey and half transparent red. The offsets 4 and 8 are
    // where the second and third begin.
    BitmapSubtitleImage image = filled(3, 1, {255, 255, 255, 255});
    image.pixels[4 + 0] = image.pixels[4 + 1] = image.pixels[4 + 2] = 128; // mid grey
    image.pixels[8 + 0] = 255; // pure red, half transparent
    image.pixels[8 + 1] = image.pixels[8 + 2] = 0;
    image.pixels[8 + 3] = 128;
    const auto yellow = restyleBitmapSubtitle(image, look(Appearance::Color::Yellow, Appearance::Edge::Original));
    EXPECT_EQ(yellow.extentX, 0);
    EXPECT_EQ(yellow.image.width, 3);
    // Opaque white becomes exactly the colour: 1.0, 0.89, 0.28 in eight bits.
    EXPECT_EQ(at(yellow.image, 0, 0), (Rgba{255, 227, 71, 255}));
    // Grey has equal channels, so its luminance is 128: times 1.0, 0.89 and 0.28 that gives 128,
    // 113.9 and 35.8, rounded to the nearest.
    EXPECT_EQ(at(yellow.image, 1, 0), (Rgba{128, 114, 36, 255}));
    // Red gives 0.2126 × 255 = 54.2, and from it 48.2 and 15.2. The alpha of 128 is carried over
    // and does not darken the colour.
    EXPECT_EQ(at(yellow.image, 2, 0), (Rgba{54, 48, 15, 128})); // luminance 0.2126
    // Nothing to do for the original colour and edge.
    EXPECT_EQ(restyleBitmapSubtitle(image, Appearance{}).image.pixels, image.pixels);
}

TEST(BitmapSubtitleImageTest, TheEdgeRadiusFollowsThePictureHeight)
{
    // These values fit the height divided by 42, held between 2 and 6: 168 gives 4, 420 would give
    // 10 and is cut to 6, and 10 would give less than 1 and is raised to 2.
    EXPECT_EQ(bitmapSubtitleEdgeRadius(84), 2);
    EXPECT_EQ(bitmapSubtitleEdgeRadius(168), 4);
    EXPECT_EQ(bitmapSubtitleEdgeRadius(420), 6);
    EXPECT_EQ(bitmapSubtitleEdgeRadius(10), 2);
    EXPECT_DOUBLE_EQ(bitmapSubtitleEdgeRadius(210), 5);
}

TEST(BitmapSubtitleImageTest, AnOutlineIsTheAlphaDilatedByADiscInBlack)
{
    // An opaque white block 20 × 84 (radius 2) in a transparent picture 40 × 84.
    BitmapSubtitleImage image = filled(40, 84, {0, 0, 0, 0});
    // The block fills columns 10 to 29 in every row, so it touches the top and bottom edges and
    // its outline there has to fall into the grown margin.
    for (int y = 0; y < 84; ++y) {
        for (int x = 10; x < 30; ++x) {
            std::uint8_t* p = image.pixels.data() + (y * 40 + x) * 4;
            p[0] = p[1] = p[2] = p[3] = 255;
        }
    }
    const auto styled = restyleBitmapSubtitle(image, look(Appearance::Color::Original, Appearance::Edge::Outline));
    EXPECT_EQ(styled.extentX, -8); // grown by 4 × 2 on every side
    EXPECT_EQ(styled.extentY, -8);
    // 40 + 2 × 8 and 84 + 2 × 8.
    EXPECT_EQ(styled.image.width, 56);
    EXPECT_EQ(styled.image.height, 100);
    // Takes coordinates of the original picture and moves them by the extent, so positions from -8
    // up are valid and the block's columns keep their numbers.
    const auto probe = [&](int x, int y) {
        return at(styled.image, x + 8, y + 8);
    };
    EXPECT_EQ(probe(20, 40), (Rgba{255, 255, 255, 255})); // the picture itself, on top
    EXPECT_EQ(probe(8, 40), (Rgba{0, 0, 0, 255})); // two pixels left of the block
    EXPECT_EQ(probe(7, 40).a, 0);
    // The block ends at column 29, so a radius of 2 covers 30 and 31 and stops before 32.
    EXPECT_EQ(probe(31, 40), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(probe(32, 40).a, 0);
    EXPECT_EQ(probe(20, -2), (Rgba{0, 0, 0, 255})); // above the picture's own top edge
    EXPECT_EQ(probe(20, -3).a, 0);
    // A disc, not a square: one pixel diagonally off the corner is inside, two are not.
    EXPECT_EQ(probe(9, -1).a, 255);
    // The nearest block pixel is (10, 0). From (9, -1) it is about 1.4 away, within the radius of
    // 2; from (8, -2) it is about 2.8.
    EXPECT_EQ(probe(8, -2).a, 0);
}

TEST(BitmapSubtitleImageTest, ADropShadowFallsRightAndDown)
{
    // The height of 126 gives radius 3, and the margin is again four times that, hence the 12 in
    // the extent and in the probe.
    BitmapSubtitleImage image = filled(126, 126, {0, 0, 0, 0}); // radius 3
    for (int y = 40; y < 80; ++y) {
        for (int x = 40; x < 80; ++x) {
            std::uint8_t* p = image.pixels.data() + (y * 126 + x) * 4;
            p[0] = p[1] = p[2] = p[3] = 255;
        }
    }
    const auto styled = restyleBitmapSubtitle(image, look(Appearance::Color::Green, Appearance::Edge::Shadow));
    EXPECT_EQ(styled.extentX, -12);
    const auto probe = [&](int x, int y) {
        return at(styled.image, x + 12, y + 12);
    };
    // Tinted on top.
    EXPECT_EQ(probe(60, 60), (Rgba{115, 255, 138, 255}));
    // Black below and right of the block, fainter above and left of it.
    const Rgba belowRight = probe(81, 81);
    // The block covers 40 to 79 both ways, so (81, 81) and (38, 38) are each two pixels off their
    // corner. At equal distance, only the shadow's offset can make the alphas differ. The pairs
    // below do the same with three pixels on each side.
    const Rgba aboveLeft = probe(38, 38);
    // No channel can be negative, so a sum of 0 means all three are 0.
    EXPECT_EQ(belowRight.r + belowRight.g + belowRight.b, 0);
    EXPECT_GT(belowRight.a, 64);
    EXPECT_LT(aboveLeft.a, belowRight.a / 4);
    EXPECT_GT(probe(60, 82).a, probe(60, 37).a);
    EXPECT_GT(probe(82, 60).a, probe(37, 60).a);
}

TEST(BitmapSubtitleImageTest, AStyledPictureIsDrawnOverItsExtent)
{
    BitmapSubtitleStyled styled;
    styled.image = filled(56, 100, {0, 0, 0, 255});
    styled.extentX = -8;
    styled.extentY = -8;
    // A 40 × 84 picture drawn at twice its size: the extent grows the rectangle by 16 points a side.
    const Rect where = styledBitmapSubtitleRect(Rect(100, 200, 80, 168), styled, 40, 84);
    // The scale is 80 / 40 = 2 across and 168 / 84 = 2 down: the corner moves by -8 × 2 to (84,
    // 184), and the 56 × 100 image becomes 112 × 200.
    EXPECT_EQ(where, Rect(84, 184, 112, 200));
}

// Builds a cue rectangle whose top is fixed at 900, so tests vary only the left edge, size, forced
// flag and image name.
LibrarySubtitleBitmap bitmap(std::int64_t x, std::int64_t width, std::int64_t height, bool force, std::string name)
{
    return LibrarySubtitleBitmap{x, 900, width, height, force, std::move(name)};
}

TEST(BitmapSubtitlePlacementTest, TheForcedFilterAndPicturesWithoutArea)
{
    LibrarySubtitleDisplay cue;
    cue.width = 1920;
    cue.height = 1080;
    // One picture without area is forced and the other is not, so each would show up under some
    // filter setting if the area check were missing.
    cue.rectangles = {
        bitmap(0, 960, 90, false, "plain"),
        bitmap(960, 480, 90, true, "forced"),
        bitmap(0, 0, 90, true, "no-width"),
        bitmap(0, 100, -5, false, "negative-height"),
    };
    const Rect video(0, 60, 960, 540);
    const auto names = [&](bool forcedOnly, bool trackForced) {
        std::vector<std::string> kept;
        for (const auto& [picture, rect] : bitmapSubtitlePlacement(cue, video, forcedOnly, trackForced)) {
            kept.push_back(picture->image);
        }
        return kept;
    };
    EXPECT_EQ(names(false, false), (std::vector<std::string>{"plain", "forced"}));
    EXPECT_EQ(names(true, false), (std::vector<std::string>{"forced"}));
    // When the whole track counts as forced, the filter lets pictures without their own flag
    // through as well.
    EXPECT_EQ(names(true, true), (std::vector<std::string>{"plain", "forced"}));
    // Stretched from the cue's canvas over the video.
    const auto placed = bitmapSubtitlePlacement(cue, video, false, false);
    // The video is half the cue's canvas each way and starts 60 down: x is 960 / 2, y is 60 + 900
    // / 2, and the size is 480 / 2 by 90 / 2.
    EXPECT_EQ(placed[1].second, Rect(480, 60 + 450, 240, 45));
    // A cue canvas without area clears the screen.
    cue.height = 0;
    EXPECT_TRUE(bitmapSubtitlePlacement(cue, video, false, false).empty());
}

// Holds a cue that shows "a.png" in two places and "b.png" in one, so sharing between places can
// be told from work done per place. The video rectangle equals the cue's canvas, which leaves
// positions unscaled.
class BitmapSubtitlePicturesTest : public ::testing::Test {
protected:
    BitmapSubtitlePicturesTest()
    {
        cue.width = 720;
        cue.height = 480;
        cue.rectangles = {
            bitmap(100, 200, 42, false, "a.png"),
            bitmap(300, 200, 42, false, "b.png"),
            bitmap(100, 200, 42, false, "a.png"),
        };
    }
    BitmapSubtitleFrame frame() { return pictures.frame(cue, Rect(0, 0, 720, 480), false, false); }

    LibrarySubtitleDisplay cue;
    BitmapSubtitlePictures pictures;
};

TEST_F(BitmapSubtitlePicturesTest, LoadsEachPictureOnceAndNeverAsksForAMissingOneAgain)
{
    auto first = frame();
    EXPECT_TRUE(first.pictures.empty());
    // A frame names what it lacks, each image once and in cue order; the answers go in through
    // pictureArrived, and the next frame() picks them up.
    EXPECT_EQ(first.toLoad, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_FALSE(first.clip);
    pictures.pictureArrived("a.png", png(filled(200, 42, {255, 255, 255, 255})));
    pictures.pictureArrived("b.png", Error{"URLError", -1001, "timed out"});
    auto second = frame();
    ASSERT_EQ(second.pictures.size(), 2u); // "a.png" twice, "b.png" missing
    EXPECT_TRUE(second.toLoad.empty());
    EXPECT_TRUE(pictures.isMissing("b.png"));
    EXPECT_EQ(second.pictures[0].rect, Rect(100, 900, 200, 42));
    // Undecodable data is missing too.
    cue.rectangles.push_back(bitmap(0, 10, 10, false, "c.png"));
    pictures.pictureArrived("c.png", std::string("not a png"));
    EXPECT_TRUE(frame().toLoad.empty());
    pictures.reset();
    // A reset forgets decoded and missing pictures alike, so all three names are asked for again.
    EXPECT_EQ(frame().toLoad.size(), 3u);
}

TEST_F(BitmapSubtitlePicturesTest, OpacityKeepsTheRestyledPicturesAndAColourRestylesFromTheDecodedOnes)
{
    pictures.pictureArrived("a.png", png(filled(200, 42, {255, 255, 255, 255})));
    pictures.pictureArrived("b.png", png(filled(200, 42, {255, 255, 255, 255})));
    pictures.setAppearance(look(Appearance::Color::Yellow, Appearance::Edge::Outline));
    auto styled = frame();
    ASSERT_EQ(styled.pictures.size(), 3u);
    // The count goes by image, not by place: two images for three rectangles.
    EXPECT_EQ(pictures.restyleCount(), 2u); // "a.png" once for both of its places
    EXPECT_EQ(styled.clip, Rect(0, 0, 720, 480));
    // A height of 42 gives the smallest radius, 2, and so a margin of 8: the place (100, 900, 200,
    // 42) grows to (92, 892, 216, 58).
    EXPECT_EQ(styled.pictures[0].rect, Rect(92, 892, 216, 58));

    Appearance fainter = pictures.appearance();
    fainter.opacity = Appearance::Opacity::Low;
    pictures.setAppearance(fainter);
    // Opacity is not part of a restyled picture, so changing it must leave both cached ones in
    // place and the count at 2.
    EXPECT_EQ(pictures.styled().size(), 2u);
    const auto again = frame();
    EXPECT_EQ(pictures.restyleCount(), 2u);
    EXPECT_TRUE(again.toLoad.empty());

    Appearance green = fainter;
    green.color = Appearance::Color::Green;
    pictures.setAppearance(green);
    // A new colour makes the restyled pictures useless and empties their cache at once; the next
    // frame builds two more, which takes the count from 2 to 4.
    EXPECT_EQ(pictures.styled().size(), 0u);
    const auto recoloured = frame();
    EXPECT_TRUE(recoloured.toLoad.empty()); // from the decoded pictures, nothing fetched
    EXPECT_EQ(pictures.restyleCount(), 4u);
    // With a margin of 8, (20, 20) lies inside the white picture and shows the plain tint. Tinting
    // the yellow version again would give another colour.
    EXPECT_EQ(at(*recoloured.pictures[0].image, 20, 20), (Rgba{115, 255, 138, 255}));
}

TEST(BitmapSubtitleCacheTest, DropsTheLeastRecentlyUsedBeyondItsCost)
{
    BitmapSubtitleCache<int> cache(100);
    cache.insert("a", std::make_shared<const int>(1), 40);
    cache.insert("b", std::make_shared<const int>(2), 40);
    EXPECT_TRUE(cache.find("a")); // "b" is now the least recently used
    // Brings the cost to 120, over the limit of 100, so "b" goes and 80 is left.
    cache.insert("c", std::make_shared<const int>(3), 40);
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_EQ(cache.cost(), 80u);
    // An entry dearer than the whole limit is not kept, and replacing an entry counts its new cost only.
    cache.insert("huge", std::make_shared<const int>(4), 101);
    EXPECT_FALSE(cache.contains("huge"));
    cache.insert("a", std::make_shared<const int>(5), 10);
    // The 40 of "c" plus the new 10 of "a". It also shows that the refused entry pushed nothing
    // out.
    EXPECT_EQ(cache.cost(), 50u);
    EXPECT_EQ(*cache.find("a"), 5);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.cost(), 0u);
}

TEST(BitmapSubtitleCanvasTest, DrawsEachPictureIntoItsRectangleAtTheCanvasAlpha)
{
    const auto red = std::make_shared<const BitmapSubtitleImage>(filled(10, 10, {255, 0, 0, 255}));
    const auto blue = std::make_shared<const BitmapSubtitleImage>(filled(10, 10, {0, 0, 255, 255}));
    const std::vector<BitmapSubtitlePicture> list{
        {"red", red, Rect(20, 30, 40, 20)}, {"blue", blue, Rect(50, 30, 20, 20)}, // over the red one's right end
    };
    const auto canvas = drawBitmapSubtitleCanvas(100, 80, list, std::nullopt, 0.5);
    ASSERT_EQ(canvas.width, 100);
    // Half of 255 rounds to 128, and the colour keeps its full 255 because it is not multiplied by
    // the alpha.
    EXPECT_EQ(at(canvas, 30, 40), (Rgba{255, 0, 0, 128}));
    // This point lies in both rectangles. The canvas alpha applies to the finished composition:
    // had each picture been blended at half strength, red would shine through and the alpha would
    // be about 191.
    EXPECT_EQ(at(canvas, 55, 40), (Rgba{0, 0, 255, 128}));
    EXPECT_EQ(at(canvas, 10, 10).a, 0);
    EXPECT_EQ(at(canvas, 30, 55).a, 0);
    // Clipped to the video rectangle.
    const auto clipped = drawBitmapSubtitleCanvas(100, 80, list, Rect(0, 0, 40, 80), 1.0);
    EXPECT_EQ(at(clipped, 30, 40), (Rgba{255, 0, 0, 255}));
    // Inside the red rectangle, which reaches to x = 60, but beyond the clip's right edge at 40.
    EXPECT_EQ(at(clipped, 45, 40).a, 0);
}

TEST(BitmapSubtitleCanvasTest, ARedrawClearsWhatTheLastDrawingLeft)
{
    const auto red = std::make_shared<const BitmapSubtitleImage>(filled(10, 10, {255, 0, 0, 255}));
    // One raster serves every draw in this test, so pixels kept from an earlier call would show.
    // Each result is checked before the next draw.
    BitmapSubtitleRaster raster;
    const auto& first = raster.draw(100, 80, {{"red", red, Rect(10, 10, 20, 20)}}, std::nullopt, 1.0);
    EXPECT_EQ(at(first, 15, 15), (Rgba{255, 0, 0, 255}));
    const auto& second = raster.draw(100, 80, {{"red", red, Rect(60, 40, 20, 20)}}, std::nullopt, 0.5);
    // The red square has moved away from here, so its old place must be transparent again.
    EXPECT_EQ(at(second, 15, 15).a, 0);
    EXPECT_EQ(at(second, 65, 45), (Rgba{255, 0, 0, 128}));
    // An empty list still has to clear the canvas, or the last subtitle would stay on screen.
    const auto& empty = raster.draw(100, 80, {}, std::nullopt, 1.0);
    EXPECT_EQ(at(empty, 65, 45).a, 0);
    // Another size starts afresh.
    const auto& larger = raster.draw(200, 100, {{"red", red, Rect(150, 50, 10, 10)}}, std::nullopt, 1.0);
    EXPECT_EQ(larger.width, 200);
    EXPECT_EQ(at(larger, 155, 55).a, 255);
}

} // namespace
} // namespace cvii::player
