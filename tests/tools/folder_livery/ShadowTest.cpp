#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/folder_livery/LiveryFixtures.h"
#include "tools/folder_livery/Canvas.h"

namespace cvii::folder_livery {
namespace {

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
