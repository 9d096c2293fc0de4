// What an interlaced source may cost: judged from its header, and measured on the built tool in a child process.
#include <array>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/PictureBudget.h"
#include "tests/support/Fixtures.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/Sandbox.h"
#include "tests/tools/PosterShrinker/ImageFixtures.h"

namespace cvii::poster_shrinker {
namespace {

namespace fs = std::filesystem;
using cvii::test::Sandbox;

constexpr long kPeakLimitKiB = 300 * 1024;

// The same JPEG with the height in its progressive frame header (SOF2) changed.
std::string withProgressiveHeight(std::string jpeg, int height)
{
    for (std::size_t i = 2; i + 6 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xC2) {
            // After the marker: length (2 bytes), precision (1), height (2, big-endian).
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no progressive frame header";
    return jpeg;
}

TEST(PosterShrinkerDecodingBudget, AProgressiveJpegIsRefusedBeyondItAndStaysUnder300MegabytesAtIt)
{
    Sandbox sandbox;
    // 20,000 x 20,000 pixels, inside the side limit, 2.3 MB; made with libvips:
    // vips black "side-limit.jpg[interlace,strip]" 20000 20000 --bands 3. Decoded, it took 1.2 GB.
    const fs::path sideLimit =
        sandbox.writeFile("side-limit.jpg", cvii::test::gunzippedFixture("images/progressive-20000x20000.jpg.gz"));
    // The largest square 8-bit RGB progressive JPEG the budget allows, without chroma subsampling (the costliest
    // kind of three bands), and the same header claiming one row more.
    int side = 1000;
    while (fitsDecodeBudget(side + 1, side + 1, 3, 1, true)) {
        ++side;
    }
    ASSERT_FALSE(fitsDecodeBudget(side, side + 1, 3, 1, true));
    const fs::path atBudget = sandbox.path("at-budget.jpg");
    test::writeImage(fs::path(atBudget.string() + "[interlace,subsample_mode=off]"), side, side);
    const fs::path overBudget =
        sandbox.writeFile("over-budget.jpg", withProgressiveHeight(Sandbox::readFile(atBudget), side + 1));

    struct Case {
        const char* name;
        fs::path source;
        int status;
    };
    const auto cases = std::to_array<Case>({
        {"20,000 x 20,000", sideLimit, 3},
        {"at the budget", atBudget, 0},
        {"one row over the budget", overBudget, 3},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = sandbox.writeFile("thumbnail.jpg", "previous thumbnail");

        const auto run =
            cvii::test::runMeasuringPeak(CVII_POSTERSHRINKER_BIN, {c.source.string(), destination.string(), "3840"});

        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(test::readImageFacts(destination)->width, std::min(side, 3840));
        } else {
            EXPECT_EQ(Sandbox::readFile(destination), "previous thumbnail");
        }
        if (!cvii::test::underSanitizer()) {
            EXPECT_LT(run.peakKiB, kPeakLimitKiB);
        }
    }
}

} // namespace
} // namespace cvii::poster_shrinker
