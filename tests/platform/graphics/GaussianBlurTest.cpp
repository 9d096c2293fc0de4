/*
 * Blurs a single bright pixel and measures its total weight, its standard deviation along each
 * axis and its symmetry, then checks the inputs that must change nothing.
 */
#include "platform/graphics/GaussianBlur.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::platform {
namespace {

TEST(GaussianBlurTest, SpreadsLikeAGaussianAndKeepsItsWeight)
{
    // The middle is 60, ten sigmas from the border at the largest sigma of 6, so practically no
    // weight reaches the edge.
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
                // With a total weight of about 1, the weighted squared distances add up to the
                // variance without a division; for sigma 2 the root may lie between 1.8 and 2.2.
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

TEST(GaussianBlurTest, NoSigmaOrNoPlaneLeavesThePlaneAsItIs)
{
    std::vector<float> plane{0, 1, 0, 0.5f};
    const std::vector<float> before = plane;
    gaussianBlur(plane, 2, 2, 0);
    EXPECT_EQ(plane, before);
    // Width 0 with a sigma of 3: the size passed in counts, not the vector's four elements.
    gaussianBlur(plane, 0, 2, 3);
    EXPECT_EQ(plane, before);
}

} // namespace
} // namespace cvii::platform
