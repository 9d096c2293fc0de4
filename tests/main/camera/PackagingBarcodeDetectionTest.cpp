/*
 * Checks the steps from a camera frame to a barcode: cutting out the crop of a pass, raising its
 * contrast, mapping found boxes back to the whole frame and settling on one code. Beside that path
 * it checks the two helpers that spot a bar pattern in the guide and join printed digits into
 * numbers. Pixel rows count from the top of memory, while normalized regions have their origin at
 * the lower left, so the two directions must not be mixed. The images are drawn by hand, many of
 * them close to a limit.
 */
#include "main/camera/PackagingBarcodeDetection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BarcodeImages.h"

namespace cvii::camera {
namespace {

namespace D = PackagingBarcodeDetection;

GreyFrame frameOf(const test::GreyImage& image)
{
    return {image.width, image.height, image.pixels};
}

GreyFrame blankFrame(int width, int height)
{
    return frameOf(test::whitePage(width, height));
}

TEST(FramePasses, CropsOfAFullHdFrame)
{
    const GreyFrame frame = blankFrame(1920, 1080);
    EXPECT_EQ(D::crop(frame, 0), (PixelRect{0, 0, 1920, 1080}));
    // Pass 1 keeps the middle 0.7 × 1920 = 1344 by 0.55 × 1080 = 594, so it starts at (1920 -
    // 1344) / 2 = 288 and (1080 - 594) / 2 = 243. Pass 2 keeps that height and narrows the width
    // to 0.45 × 1920 = 864.
    EXPECT_EQ(D::crop(frame, 1), (PixelRect{288, 243, 1344, 594}));
    EXPECT_EQ(D::crop(frame, 2), (PixelRect{528, 243, 864, 594}));
    // The pass number may grow without limit by the caller's count; the crops repeat after three.
    EXPECT_EQ(D::crop(frame, 3), D::crop(frame, 0));
    EXPECT_EQ(D::crop(frame, 4), D::crop(frame, 1));
}

TEST(FramePasses, CropBetweenPixelsIsWidenedAndStaysInside)
{
    // 101 × 51: the pass-2 crop is 45.45 × 28.05 around (50.5, 25.5).
    const GreyFrame frame = blankFrame(101, 51);
    const PixelRect c = D::crop(frame, 2);
    // Left and top are rounded down, right and bottom up: 27.775 to 73.225 becomes 27 to 74, and
    // 11.475 to 39.525 becomes 11 to 40. Rounding the size by itself could cut off an edge pixel.
    EXPECT_EQ(c, (PixelRect{27, 11, 47, 29}));
    const GreyFrame tiny = blankFrame(3, 3);
    // 0.45 to 2.55 across and 0.675 to 2.325 down both widen to 0 to 3, the whole frame and no
    // further.
    const PixelRect t = D::crop(tiny, 1);
    EXPECT_GE(t.x, 0);
    EXPECT_LE(t.maxX(), 3);
    EXPECT_LE(t.maxY(), 3);
}

TEST(FramePasses, PassImageIsTheCropWithRaisedContrast)
{
    test::GreyImage page = test::whitePage(100, 100, 100);
    page.fill(0, 0, 100, 50, 200); // top half lighter
    const GreyFrame frame = frameOf(page);
    const GreyFrame pass1 = D::image(frame, 1);
    ASSERT_EQ(pass1.width, 70);
    ASSERT_EQ(pass1.height, 56); // 22.5 to 77.5, widened to whole pixels
    EXPECT_EQ(pass1.at(0, 0), 236); // (200 - 127.5) × 1.5 + 127.5 = 236.25
    EXPECT_EQ(pass1.at(0, 55), 86); // (100 - 127.5) × 1.5 + 127.5 = 86.25
    // Pass 0 hands the pixels on unchanged, without the contrast step.
    EXPECT_EQ(D::image(frame, 0).pixels, frame.pixels);
}

TEST(FramePasses, BoxesComeBackInWholeFrameCoordinates)
{
    const GreyFrame frame = blankFrame(1920, 1080);
    // The box is scaled by the crop and shifted by its corner: x = (288 + 0.5 × 1344) / 1920 =
    // 0.5, width = 0.25 × 0.7 and height = 0.1 × 0.55.
    const NormalizedRect r = D::fullFrameRect({0.5, 0.5, 0.25, 0.1}, frame, 1);
    EXPECT_DOUBLE_EQ(r.x, 0.5);
    EXPECT_DOUBLE_EQ(r.y, 0.5);
    EXPECT_DOUBLE_EQ(r.width, 0.175);
    EXPECT_DOUBLE_EQ(r.height, 0.055);
    EXPECT_EQ(D::fullFrameRect({0.1, 0.2, 0.3, 0.4}, frame, 0), (NormalizedRect{0.1, 0.2, 0.3, 0.4}));
}

TEST(FramePasses, ObservationsMakeOneAgreedCode)
{
    const GreyFrame frame = blankFrame(1920, 1080);
    const NormalizedRect box{0.1, 0.2, 0.3, 0.1};
    const NormalizedRect other{0.6, 0.2, 0.3, 0.1};
    struct Case {
        const char* name;
        std::vector<BarcodeObservation> observations;
        std::optional<ScanResult> expected;
    };
    const Case cases[] = {
        {"one code", {{"4006381333931", box}}, ScanResult{"4006381333931", box}},
        {"the same code twice",
         {{"4006381333931", box}, {"4006381333931", other}},
         ScanResult{"4006381333931", std::nullopt}},
        {"two codes", {{"4006381333931", box}, {"036000291452", other}}, std::nullopt},
        {"a wrong check digit beside a valid code",
         {{"4006381333932", other}, {"4006381333931", box}},
         ScanResult{"4006381333931", box}},
        {"nothing", {}, std::nullopt},
        {"wrong lengths only", {{"12345", box}, {"123456789", other}}, std::nullopt},
        {"no payload", {{std::nullopt, box}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Missing payloads, wrong lengths and wrong check digits are dropped first; then exactly
        // one distinct number must remain. Two sightings of the same number still give the code,
        // but no bounds, because there are two boxes to choose from.
        EXPECT_EQ(D::scanObservations(c.observations, frame, 0), c.expected) << c.name;
    }
    // In a crop pass the bounds are given in the whole frame.
    const auto cropped = D::scanObservations({{"4006381333931", {0.5, 0.5, 0.25, 0.1}}}, frame, 1);
    ASSERT_TRUE(cropped && cropped->bounds);
    EXPECT_DOUBLE_EQ(cropped->bounds->width, 0.175);
}

// A 640 × 160 raster of vertical stripes, `period` pixels a light and dark pair.
std::vector<std::uint8_t> stripes(int period, bool vertical = true)
{
    std::vector<std::uint8_t> raster(640 * 160);
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int along = vertical ? x : y;
            // The first half of a period is dark and the second light. With vertical false the
            // stripes run across, so every row is one even shade.
            raster[y * 640 + x] = (along % period) < period / 2 ? 0 : 255;
        }
    }
    return raster;
}

TEST(BarPattern, SharpVerticalStripesInRangeOnly)
{
    // 640 / 32 = 20 pairs make 40 bars with 39 edges between them.
    EXPECT_TRUE(D::hasBarPattern(stripes(32), 640, 160)); // 39 transitions a row
    EXPECT_FALSE(D::hasBarPattern(stripes(32, false), 640, 160));
    EXPECT_FALSE(D::hasBarPattern(stripes(4), 640, 160)); // over 110 transitions
    // Two pairs of 320 pixels give only three transitions a row.
    EXPECT_FALSE(D::hasBarPattern(stripes(320), 640, 160)); // four wide bars
    EXPECT_FALSE(D::hasBarPattern(std::vector<std::uint8_t>(640 * 160, 128), 640, 160));
    std::vector<std::uint8_t> shaded(640 * 160);
    for (int i = 0; i < 640 * 160; ++i) {
        // A slow ramp from 100 to 115, one grey step every 40 pixels: the shade changes, but with
        // far too little contrast for bars.
        shaded[i] = static_cast<std::uint8_t>(100 + (i % 640) / 40);
    }
    EXPECT_FALSE(D::hasBarPattern(shaded, 640, 160));
}

TEST(BarPattern, RefusesSmallOrMismatchedRasters)
{
    EXPECT_FALSE(D::hasBarPattern(std::vector<std::uint8_t>(31 * 16), 31, 16));
    EXPECT_FALSE(D::hasBarPattern(std::vector<std::uint8_t>(32 * 15), 32, 15));
    const auto good = stripes(32);
    // The same stripes pass at full length, so it is the one missing byte that refuses them.
    // Reading on regardless would run past the end of the span.
    EXPECT_FALSE(D::hasBarPattern(std::span(good).first(good.size() - 1), 640, 160));
}

TEST(BarPattern, SlantedBarsFailTheEnergyRule)
{
    // Stripes slanted one pixel a row at a period of 32: each row differs from the next as much as along itself.
    std::vector<std::uint8_t> raster(640 * 160);
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 640; ++x) {
            // The shift of 16 a row is half the period, so every dark pixel has a light one below
            // it. Each row alone has the 39 transitions of the accepted stripes; the differences
            // between the rows are what refuse the raster.
            raster[y * 640 + x] = ((x + 16 * y) % 32) < 16 ? 0 : 255;
        }
    }
    EXPECT_FALSE(D::hasBarPattern(raster, 640, 160));
}

TEST(BarPattern, TwoSampledRowsAreEnoughOneIsNot)
{
    // Sampled rows of 640 × 160: 53, 66, 79, 92, 105. Stripes are laid only on the rows given (and the row below
    // each, so that the vertical energy stays low).
    const auto only = [](std::initializer_list<int> rows) {
        std::vector<std::uint8_t> raster(640 * 160, 128);
        const auto bars = stripes(32);
        for (const int row : rows) {
            // Copies two rows at once, so a row given here must be at most 158. The stripes are
            // vertical, so the first two rows of bars fit at any height.
            std::copy_n(bars.begin(), 640 * 2, raster.begin() + row * 640);
        }
        return raster;
    };
    EXPECT_FALSE(D::hasBarPattern(only({53}), 640, 160));
    // Two of the five sampled rows carry stripes; the other three are flat grey and do not count
    // against them.
    EXPECT_TRUE(D::hasBarPattern(only({53, 92}), 640, 160));
}

TEST(BarPattern, APixelExactlyAtTheThresholdDoesNotSwitch)
{
    // lo 0 and hi 100 (d = 100): high = 60, low = 40. A row alternating 0 and 60 never leaves the dark state.
    std::vector<std::uint8_t> raster(640 * 160, 0);
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 640; ++x) {
            // Both halves have the same blocks of 8 pixels and differ by one grey step, so the
            // comparison with the threshold alone decides.
            raster[y * 640 + x] = (x / 8) % 2 == 0 ? 0 : (x < 320 ? 60 : 61);
        }
        for (int x = 560; x < 640; ++x) { // the top tenth: hi = 100
            raster[y * 640 + x] = 100;
        }
    }
    // Left half: 0/60 never switches; from 320 to 560, 0/61 switches 30 times: the row counts only through them.
    EXPECT_TRUE(D::hasBarPattern(raster, 640, 160));
    for (int y = 0; y < 160; ++y) {
        for (int x = 320; x < 560; ++x) {
            if (raster[y * 640 + x] == 61) {
                raster[y * 640 + x] = 60;
            }
        }
    }
    // With 60 in place of 61, the one switch left in a row is the step up to 100 at x 560.
    EXPECT_FALSE(D::hasBarPattern(raster, 640, 160));
}

TEST(Acquiring, ReadsTheRegionWithItsOriginAtTheLowerLeft)
{
    // Bars only in the lower quarter of the frame (the bottom rows of memory).
    test::GreyImage page = test::whitePage(800, 400);
    for (int x = 0; x < 800; x += 20) {
        page.fill(x, 300, 10, 100, 0);
    }
    const GreyFrame frame = frameOf(page);
    // Height 0 to 0.25 from the bottom is rows 300 to 399 from the top, just where the stripes
    // were drawn.
    EXPECT_TRUE(D::acquiring(frame, {0.0, 0.0, 1.0, 0.25}));
    EXPECT_FALSE(D::acquiring(frame, {0.0, 0.75, 1.0, 0.25})); // the same region flipped: the top rows
    // The default guide spans 0.34 to 0.66 of the height, which is rows 136 to 264 here.
    EXPECT_FALSE(D::acquiring(frame)); // the default guide lies above the bars
}

TEST(Acquiring, RegionBeyondTheFrameReadsNothing)
{
    const GreyFrame frame = blankFrame(200, 100);
    // The region starts past both edges, so nothing of it is left inside the frame to sample.
    EXPECT_FALSE(D::acquiring(frame, {1.5, 1.5, 0.2, 0.2}));
    // A frame without any pixels is answered with false too, even for a region that is valid in
    // itself.
    EXPECT_FALSE(D::acquiring(GreyFrame{}, D::guideRegion));
}

// The defaults describe one short group of digits, and 0.95 lies above the confidence limit, so a
// test names only what it is about.
RecognizedLine line(const char* text, double x, double y, double w = 0.05, double h = 0.03, float confidence = 0.95F)
{
    return {text, confidence, {x, y, w, h}};
}

TEST(PrintedNumbers, JoinsTheGroupsOfOneRowLeftToRight)
{
    // A UPC-A row "0 36000 29145 2" given out of order.
    const std::vector<RecognizedLine> lines = {
        line("29145", 0.50, 0.40), line("0", 0.30, 0.40), line("2", 0.60, 0.405), line("36000", 0.35, 0.395)};
    // The heights differ by up to 0.01 and still form one row; within it x alone sets the order,
    // since sorting by height would put 36000 first or last.
    EXPECT_EQ(D::printedNumbersFromLines(lines), (std::set<std::string>{"036000291452"}));
}

TEST(PrintedNumbers, RowsFarApartAreJudgedAlone)
{
    const std::vector<RecognizedLine> lines = {line("400638", 0.3, 0.40), line("1333931", 0.4, 0.30)};
    // 0.1 apart is two rows, and neither six nor seven digits make a number alone. At 0.01 apart,
    // below, the same two groups join to thirteen.
    EXPECT_EQ(D::printedNumbersFromLines(lines), std::set<std::string>{});
    const std::vector<RecognizedLine> close = {line("400638", 0.3, 0.40), line("1333931", 0.4, 0.41)};
    EXPECT_EQ(D::printedNumbersFromLines(close), (std::set<std::string>{"4006381333931"}));
}

TEST(PrintedNumbers, IgnoresLinesBelowNineTenthsConfidence)
{
    EXPECT_EQ(D::printedNumbersFromLines({line("4006381333931", 0.3, 0.4, 0.2, 0.03, 0.89F)}), std::set<std::string>{});
    // The limit itself is accepted. 0.9F is slightly less than the double 0.9, so comparing it
    // with a double limit would refuse this line.
    EXPECT_EQ(
        D::printedNumbersFromLines({line("4006381333931", 0.3, 0.4, 0.2, 0.03, 0.9F)}),
        (std::set<std::string>{"4006381333931"}));
}

TEST(PrintedNumbers, LabelBeforeTheRowAndPriceAfterIt)
{
    EXPECT_EQ(
        D::printedNumbersFromLines({line("UPC", 0.2, 0.4), line("036000", 0.3, 0.4), line("291452", 0.4, 0.4)}),
        (std::set<std::string>{"036000291452"}));
    // A label to the left is skipped, but text to the right of the digits spoils the row: it gives
    // no number instead of one with its end cut off.
    EXPECT_EQ(
        D::printedNumbersFromLines({line("036000", 0.3, 0.4), line("291452", 0.4, 0.4), line("$9.99", 0.5, 0.4)}),
        std::set<std::string>{});
    // Rows 0.4 apart are judged one by one, and both numbers are returned; choosing between them
    // is left to the caller.
    EXPECT_EQ(
        D::printedNumbersFromLines({line("4006381333931", 0.3, 0.6, 0.2), line("036000291452", 0.3, 0.2, 0.2)}),
        (std::set<std::string>{"4006381333931", "036000291452"}));
}

} // namespace
} // namespace cvii::camera
