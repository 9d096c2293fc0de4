#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/folder_livery/LiveryFixtures.h"
#include "tools/folder_livery/Canvas.h"

namespace cvii::folder_livery {
namespace {

TEST(FolderIconShadows, TheBlurSpreadsLikeAGaussianAndKeepsItsWeight)
{
    constexpr int side = 121;
    constexpr int middle = side / 2;
    for (const double sigma : {2.0, 3.5, 6.0}) {
        SCOPED_TRACE(sigma);
        std::vector<float> plane(side * side, 0.0f);
        plane[middle * side + middle] = 1.0f;
        gaussianBlur(plane, side, side, sigma);
        double sum = 0;
        double spreadX = 0;
        double spreadY = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const double value = plane[static_cast<std::size_t>(y * side + x)];
                sum += value;
                spreadX += value * (x - middle) * (x - middle);
                spreadY += value * (y - middle) * (y - middle);
            }
        }
        EXPECT_NEAR(sum, 1, 1e-3);
        EXPECT_NEAR(std::sqrt(spreadX), sigma, sigma * 0.1);
        EXPECT_NEAR(std::sqrt(spreadY), sigma, sigma * 0.1);
        // Symmetric about the middle, largest there.
        EXPECT_NEAR(plane[middle * side + middle - 3], plane[middle * side + middle + 3], 1e-6);
        EXPECT_NEAR(plane[(middle - 3) * side + middle], plane[(middle + 3) * side + middle], 1e-6);
        EXPECT_GT(plane[middle * side + middle + 3], 1e-4);
        EXPECT_GT(plane[middle * side + middle], plane[middle * side + middle + 1]);
    }
}

TEST(FolderIconShadows, TheBodyShadowFallsStraightDown)
{
    // The reel's outer disc (radius 227 about the centre) casts the body shadow: blur 12, 7 points down.
    const SurfacePtr icon = test::drawIcon(6, "7.1", Json{{"design", "reel"}}, {});
    const test::Pixel below = test::pixelAt(icon.get(), 256, 22); // 7 below the disc: the shadow's own edge
    const test::Pixel above = test::pixelAt(icon.get(), 256, 490); // 7 above the disc: 14 beyond the shadow
    const test::Pixel left = test::pixelAt(icon.get(), 22, 256);
    const test::Pixel right = test::pixelAt(icon.get(), 489, 256); // the pixel as far from the disc as `left`
    EXPECT_GE(below.alpha, 35);
    EXPECT_LE(below.alpha, 65);
    EXPECT_EQ(below.red + below.green + below.blue, 0) << test::describe(below);
    EXPECT_LE(above.alpha, 3);
    EXPECT_NEAR(left.alpha, right.alpha, 1);
    EXPECT_GT(left.alpha, above.alpha);
    EXPECT_LT(left.alpha, below.alpha);
    // Far from every shape nothing is drawn.
    EXPECT_EQ(test::pixelAt(icon.get(), 2, 509).alpha, 0);
}

} // namespace
} // namespace cvii::folder_livery
