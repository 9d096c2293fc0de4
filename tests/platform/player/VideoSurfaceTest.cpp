// The picture's place in a surface: fitted with its aspect kept and centred.
#include "platform/player/VideoSurface.h"

#include <cmath>

#include <gtest/gtest.h>

namespace cvii::platform {
namespace {

// Runs a table of picture sizes and surfaces through fittedVideoRect and compares all four numbers
// of each result. In the first row the ratios are 960/1920 = 0.5 and 560/1080 = 0.519; the smaller
// gives 960 by 540, and the 20 left over in height are halved into y = 10.
TEST(VideoSurface, ThePictureIsFittedAndCentred)
{
    const struct {
        const char* name;
        VideoSize display;
        // The origin need not be zero: the row at 10, 20 expects the result to be moved by it.
        VideoRect bounds;
        VideoRect fitted;
    } cases[] = {
        {"wider picture: bars above and below", {1920, 1080}, {0, 0, 960, 560}, {0, 10, 960, 540}},
        {"taller picture: bars left and right",
         {1440, 1080},
         {0, 0, 960, 560},
         {106.66666666666667, 0, 746.6666666666666, 560}},
        {"wide picture", {1920, 800}, {0, 0, 960, 560}, {0, 80, 960, 400}},
        {"same aspect", {320, 240}, {10, 20, 640, 480}, {10, 20, 640, 480}},
        {"scaled up", {16, 9}, {0, 0, 1600, 900}, {0, 0, 1600, 900}},
        {"no picture", {0, 0}, {0, 0, 960, 560}, {}},
        {"empty surface", {1920, 1080}, {0, 0, 0, 560}, {}},
        {"not a number", {std::nan(""), 1080}, {0, 0, 960, 560}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoRect fitted = fittedVideoRect(c.display, c.bounds);
        // Near, not equal, because widths such as 746.67 are not exact in binary; a NaN in the
        // result fails too.
        EXPECT_NEAR(fitted.x, c.fitted.x, 1e-9);
        EXPECT_NEAR(fitted.y, c.fitted.y, 1e-9);
        EXPECT_NEAR(fitted.width, c.fitted.width, 1e-9);
        EXPECT_NEAR(fitted.height, c.fitted.height, 1e-9);
    }
}

} // namespace
} // namespace cvii::platform
