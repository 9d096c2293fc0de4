// The frame passes read through zbar on drawn frames.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "main/camera/PackagingBarcodeDetection.h"
#include "tests/support/BarcodeImages.h"

namespace cvii::camera {
namespace {

namespace D = PackagingBarcodeDetection;

// Draws each code on a white 1920 × 1080 page with its top left corner at the given pixel, 4
// pixels to a module and 200 high. An EAN-13 has 95 modules, hence 95 × 4 = 380 pixels of width.
GreyFrame frameWith(std::initializer_list<std::pair<const char*, std::pair<int, int>>> codes)
{
    test::GreyImage page = test::whitePage(1920, 1080);
    for (const auto& [digits, at] : codes) {
        test::drawBars(page, test::ean13Modules(digits), at.first, at.second, 4, 200);
    }
    return {page.width, page.height, page.pixels};
}

class BarcodeScan : public ::testing::Test {
protected:
    std::unique_ptr<BarcodeReader> reader_ = platform::makeZbarBarcodeReader();
};

TEST_F(BarcodeScan, OneCodeGivesItsBoundsInTheWholeFrameInEveryPass)
{
    // 380 pixels wide from x 770, rows 440 to 640 from the top: inside even the narrow crop.
    const GreyFrame frame = frameWith({{"4006381333931", {770, 440}}});
    for (int pass = 0; pass < 3; ++pass) {
        // The pass number selects the crop, yet the bounds must come back as fractions of the
        // whole frame, so one set of expected values serves all three passes.
        const auto result = D::scan(*reader_, frame, pass);
        ASSERT_TRUE(result && result->bounds) << pass;
        EXPECT_EQ(result->code, "4006381333931");
        EXPECT_NEAR(result->bounds->x, 770.0 / 1920, 0.01) << pass;
        EXPECT_NEAR(result->bounds->maxX(), 1150.0 / 1920, 0.01) << pass;
        // Bounds count y from the bottom: the bars' lowest row, 640, gives (1080 - 640) / 1080,
        // about 0.41.
        EXPECT_NEAR(result->bounds->y, (1080.0 - 640) / 1080, 0.02) << pass;
        EXPECT_NEAR(result->bounds->maxY(), (1080.0 - 440) / 1080, 0.02) << pass;
    }
}

TEST_F(BarcodeScan, TwiceGivesTheCodeWithoutBoundsTwoCodesGiveNothing)
{
    const auto twice = D::scan(*reader_, frameWith({{"4006381333931", {200, 300}}, {"4006381333931", {1100, 300}}}), 0);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->code, "4006381333931");
    // The same digits in two places still name one product, but no single place; two different
    // codes leave the choice open, so neither is returned.
    EXPECT_EQ(twice->bounds, std::nullopt);
    EXPECT_EQ(
        D::scan(*reader_, frameWith({{"4006381333931", {200, 300}}, {"5901234123457", {1100, 300}}}), 0), std::nullopt);
    EXPECT_EQ(D::detect(*reader_, frameWith({}), 0), std::nullopt);
}

TEST_F(BarcodeScan, CropPassesMissCodesOutsideThem)
{
    // These bars cover x 20 to 400 and y 20 to 220, a corner that pass 0 reads and the crop of
    // pass 2 leaves out.
    const GreyFrame frame = frameWith({{"4006381333931", {20, 20}}});
    EXPECT_EQ(D::detect(*reader_, frame, 0), std::optional<std::string>("4006381333931"));
    EXPECT_EQ(D::detect(*reader_, frame, 2), std::nullopt);
}

} // namespace
} // namespace cvii::camera
