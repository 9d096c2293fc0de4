/*
 * Draws folder icons in many configurations and checks single pixels against colours computed here
 * from a tier colour, so the drawing code is not compared with itself. A table of designs and
 * probe points feeds one shared checker, which is run both on icons drawn in-process and on
 * preview files written by the real program. Other tests cover custom colours, label corners, text
 * fitting, fonts and the choice between a logo and text, mostly at fixed points of the projector's
 * label. Points are in icon units with y growing upwards, so the top of a gradient has the larger
 * y.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/folder_livery/LiveryFixtures.h"
#include "tools/folder_livery/Icon.h"

namespace cvii::folder_livery {
namespace {

namespace fs = std::filesystem;
using test::describe;
using test::drawIcon;
using test::near;
using test::Pixel;
using test::pixelAt;
using test::pixelOf;

// Colours worked out here from the drawing rules, independently of the drawing code.
Rgba mix(const Rgba& a, double x, const Rgba& b)
{
    // x is the share of b: 0 gives a, 1 gives b. mix(t, 0.68, kBlackColor) therefore keeps 32% of
    // t. The result is opaque whatever alpha the inputs carry.
    return {a.red + (b.red - a.red) * x, a.green + (b.green - a.green) * x, a.blue + (b.blue - a.blue) * x, 1};
}
constexpr Rgba kBlackColor{0, 0, 0, 1};
constexpr Rgba kWhiteColor{1, 1, 1, 1};
constexpr Rgba kInk{0.075, 0.075, 0.075, 1};
Rgba deepOf(const Rgba& t)
{
    // The three shades below, together with t itself, are the stops from which most tier-coloured
    // gradients in the probe table are built. Changing one factor moves the expected colour of
    // many probes at once.
    return mix(t, 0.68, kBlackColor);
}
Rgba middleOf(const Rgba& t)
{
    return mix(t, 0.25, kBlackColor);
}
Rgba lightOf(const Rgba& t)
{
    return mix(t, 0.48, kWhiteColor);
}
// A vertical two-colour gradient from `top` at `topY` to `bottom` at `bottomY`, at the pixel row under `y`.
Rgba gradientAt(const Rgba& top, const Rgba& bottom, double topY, double bottomY, double y)
{
    // Rows are counted from the top while y grows upwards, hence the double subtraction. In a
    // 512-point icon, y 211 gives 512 - 301 - 0.5 = 210.5: a whole y selects the row just beneath
    // it. Without this step, steep gradients would be compared half a row or more off.
    const double centre = kIconSize - std::floor(kIconSize - y) - 0.5; // the pixel row's centre in icon points
    // The share of `bottom` grows from 0 at topY to 1 at bottomY. For the projector label, (267 -
    // 210.5) / (267 - 155) is about 0.504. It is not clamped, so y must lie between the two ends,
    // and the ends must differ.
    return mix(top, (topY - centre) / (topY - bottomY), bottom);
}
// The label box fill at height y for a box from bottomY to topY.
Rgba labelAt(const Rgba& t, double bottomY, double topY, double y)
{
    // gradientAt takes the top first, while this function takes bottomY first, so the two bounds
    // swap places here. Passing them through in the same order would turn the gradient upside
    // down.
    return gradientAt(mix(t, 0.77, kWhiteColor), mix(t, 0.53, kWhiteColor), topY, bottomY, y);
}

// One point of the drawing and the rule for its colour. The rule is a function rather than a value
// because the same table is checked against every tier.
struct Probe {
    std::string what;
    double x;
    double y;
    std::function<Rgba(const Rgba&)> expected; // from the tier colour; alpha 0 means "transparent"
};

// `design` is used as the value of the "design" setting, as part of the failure trace and as the
// stem of the preview test's file names, so it has to be usable in a file name.
struct DesignCase {
    std::string design;
    std::vector<Probe> probes;
};

// The third and topmost paper sheet of the folder: white 0.86 at its top (y 368) to 0.71 at its bottom (y 132).
Rgba topSheet()
{
    // Mixing black with white by x gives a grey of x. At y 362 the row centre is 361.5, so the
    // share is 6.5 / 236, about 0.028, and the expected grey is about 0.856.
    return gradientAt(mix(kBlackColor, 0.86, kWhiteColor), mix(kBlackColor, 0.71, kWhiteColor), 368, 132, 362);
}

std::vector<DesignCase> designCases()
{
    // The lambdas below capture this by value because they are called after this function has
    // returned; a reference capture would dangle. The remaining lambdas need only their parameter
    // and namespace-scope names.
    const Rgba transparent{0, 0, 0, 0};
    return {
        {"projector",
         {
             {"label box",
              85,
              211,
              [](const Rgba& t) {
                  // x 85 lies left of the content box, which begins at x 89 for this label, so the
                  // badge text cannot cover the probe.
                  return labelAt(t, 155, 267, 211);
              }},
             {"left reel pin",
              129,
              400,
              [](const Rgba&) {
                  return kInk;
              }},
             {"right reel pin",
              309,
              400,
              [](const Rgba&) {
                  return kInk;
              }},
             {"pilot light",
              345.5,
              289,
              [](const Rgba& t) {
                  return lightOf(t);
              }},
             {"body under its panel",
              200,
              140,
              [](const Rgba& t) {
                  // Two layers: the body gradient has reached a share of 189.5 / 226, about 0.84,
                  // towards the middle shade at this row, and the panel edge then darkens it by
                  // 20% of the deep shade.
                  return mix(gradientAt(lightOf(t), middleOf(t), 329, 103, 140), 0.2, deepOf(t));
              }},
             {"lens glass",
              455.5,
              212,
              [](const Rgba&) {
                  // A fixed colour that ignores the tier. The grey-tier test relies on this too,
                  // when it expects the glass to stay blue.
                  return Rgba{0.1025, 0.1725, 0.2125, 1};
              }},
             {"empty corner",
              3,
              500,
              [transparent](const Rgba&) {
                  return transparent;
              }},
         }},
        {"folder",
         {
             {"label box",
              127,
              220,
              [](const Rgba& t) {
                  return labelAt(t, 161, 279, 220);
              }},
             {"top sheet",
              256,
              362,
              [](const Rgba&) {
                  return topSheet();
              }},
             {"front",
              80,
              200,
              [](const Rgba& t) {
                  // The front fades to the plain tier colour, whereas the back in the next probe
                  // fades to the darker middle shade. That difference lets the two probes tell the
                  // sheets of the folder apart.
                  return gradientAt(lightOf(t), t, 350, 91, 200);
              }},
             {"back by the tab",
              100,
              410,
              [](const Rgba& t) {
                  return gradientAt(lightOf(t), middleOf(t), 423, 98, 410);
              }},
             {"empty corner",
              500,
              500,
              [transparent](const Rgba&) {
                  return transparent;
              }},
         }},
        {"clapper",
         {
             {"label box",
              113,
              220,
              [](const Rgba& t) {
                  return labelAt(t, 164, 277, 220);
              }},
             {"stripe",
              118,
              403,
              [](const Rgba&) {
                  // The share is 33.5 / 66, about 0.51, which gives a grey near 0.76. The stick
                  // probe at the same height expects 0.125, so a stripe shifted onto the wrong x
                  // fails clearly.
                  return gradientAt(
                      mix(kBlackColor, 0.93, kWhiteColor), mix(kBlackColor, 0.6, kWhiteColor), 436, 370, 403);
              }},
             {"stick between stripes",
              160,
              403,
              [](const Rgba&) {
                  // The stick reaches one point lower than the stripes, 369 instead of 370. Its
                  // share is therefore exactly 33.5 / 67 = 0.5, and the grey is 0.2 - 0.15 * 0.5 =
                  // 0.125.
                  return gradientAt(
                      mix(kBlackColor, 0.2, kWhiteColor), mix(kBlackColor, 0.05, kWhiteColor), 436, 369, 403);
              }},
             {"board",
              300,
              300,
              [](const Rgba& t) {
                  return gradientAt(mix(t, 0.18, kWhiteColor), middleOf(t), 349, 82, 300);
              }},
             {"empty corner",
              3,
              3,
              [transparent](const Rgba&) {
                  return transparent;
              }},
         }},
        {"reel",
         {
             {"label box",
              169,
              256,
              [](const Rgba& t) {
                  return labelAt(t, 211, 301, 256);
              }},
             {"hub",
              256,
              160,
              [](const Rgba& t) {
                  return gradientAt(lightOf(t), deepOf(t), 375, 137, 160);
              }},
             {"top hole",
              256,
              403,
              [](const Rgba& t) {
                  return gradientAt(deepOf(t), kInk, 441, 365, 403);
              }},
             {"empty corner",
              3,
              3,
              [transparent](const Rgba&) {
                  return transparent;
              }},
         }},
    };
}

void expectProbes(cairo_surface_t* icon, const DesignCase& design, int tier)
{
    // A failed ASSERT leaves only this function, not the test that called it, so the caller's loop
    // still goes on to the next design. The size check comes first because every probe assumes a
    // 512 by 512 image.
    ASSERT_EQ(cairo_image_surface_get_width(icon), 512);
    ASSERT_EQ(cairo_image_surface_get_height(icon), 512);
    // The expected colours start from the built-in palette, so the icon must have been drawn
    // without a "colors" setting. `tier` is used unchecked as an index and must be valid.
    const Rgba t = originalColors()[static_cast<std::size_t>(tier)];
    for (const Probe& probe : design.probes) {
        SCOPED_TRACE(design.design + ", tier " + std::to_string(tier) + ", " + probe.what);
        const Pixel actual = pixelAt(icon, probe.x, probe.y);
        const Rgba expected = probe.expected(t);
        if (expected.alpha == 0) {
            // Transparent points must match exactly, since nothing may be painted there. Painted
            // points get a tolerance of 4 instead, which leaves room for rounding in the blended
            // layers.
            EXPECT_EQ(actual.alpha, 0) << describe(actual);
        } else {
            EXPECT_TRUE(near(actual, pixelOf(expected), 4))
                << describe(actual) << " expected " << describe(pixelOf(expected));
        }
    }
}

TEST(FolderIconDrawing, EveryDesignInEveryTierPaintsItsShapesWhereTheyBelong)
{
    for (const DesignCase& design : designCases()) {
        for (int tier = 0; tier < kTierCount; ++tier) {
            const SurfacePtr icon = drawIcon(
                tier, "7.1", Json{{"design", design.design}}, test::programPath().parent_path() / "appearance-assets");
            expectProbes(icon.get(), design, tier);
        }
    }
}

class FolderIconPreviews : public cvii::test::SandboxedTest {};

// Runs the built program end to end: a request file goes in, a PNG comes out, and the same probes
// as for the in-process drawing are applied to it. This covers the request parsing and the PNG
// writing that the direct test bypasses.
TEST_F(FolderIconPreviews, ThePreviewFileOfEveryDesignShowsTheSameShapes)
{
    int tier = 1;
    for (const DesignCase& design : designCases()) {
        SCOPED_TRACE(design.design);
        const Json request = {{"video_tier", tier}, {"appearance", {{"design", design.design}}}};
        const fs::path requestFile = sandbox().writeFile(design.design + ".json", writeJson(request).value());
        const fs::path output = sandbox().path(design.design + ".png");
        const auto result =
            cvii::test::runBinary(test::programPath(), {requestFile.string(), "--preview", output.string()});
        // Stops before the output is read, and reports the program's error text. Otherwise a
        // failed run would show up merely as a PNG that cannot be loaded.
        ASSERT_EQ(result.status, 0) << result.err;
        const SurfacePtr preview = test::loadPng(output);
        ASSERT_TRUE(preview);
        expectProbes(preview.get(), design, tier);
        // Each design gets another tier, so the four designs use 1, 3, 5 and 7 and a program that
        // ignored video_tier would be noticed. A fifth design would ask for tier 9, which
        // expectProbes uses as an index.
        tier += 2;
    }
}

TEST(FolderIconDrawing, TierZeroIsGreyExceptTheFixedColours)
{
    const SurfacePtr icon = drawIcon(0, "7.1", Json::object(), {});
    for (const auto& [x, y] :
         {std::pair{85.0, 211.0}, {200.0, 140.0}, {129.0 + 44, 400.0}, {345.5, 289.0}, {200.0, 50.0}}) {
        const Pixel pixel = pixelAt(icon.get(), x, y);
        // Grey means equal channels. The gap between the largest and the smallest may be 1, to
        // allow for rounding when the channels are stored as bytes.
        EXPECT_LE(std::max({pixel.red, pixel.green, pixel.blue}) - std::min({pixel.red, pixel.green, pixel.blue}), 1)
            << x << "," << y << " " << describe(pixel);
    }
    const Pixel glass = pixelAt(icon.get(), 455.5, 212);
    // The expected glass colour has red 0.1025 and blue 0.2125, about 26 and 54 as bytes. The gap
    // of 28 leaves a margin over the 20 asked for.
    EXPECT_GT(glass.blue, glass.red + 20) << describe(glass);
}

TEST(FolderIconDrawing, ACustomTierColourChangesEveryShadeAndTheBadgeText)
{
    // The list is indexed by tier. Entry 3, the fourth, is pure green, and the icon below is drawn
    // for tier 3, so the expected shades are computed from green instead of the built-in colour.
    const Json custom = {
        {"colors", {"#4d4d4d", "#8e8e93", "#ff453a", "#00ff00", "#ffd60a", "#30d158", "#0a84ff", "#bf5af2"}}};
    const Rgba green{0, 1, 0, 1};
    const SurfacePtr icon = drawIcon(3, "7.1", custom, {});
    EXPECT_TRUE(near(pixelAt(icon.get(), 85, 211), pixelOf(labelAt(green, 155, 267, 211)), 4));
    EXPECT_TRUE(near(pixelAt(icon.get(), 345.5, 289), pixelOf(lightOf(green)), 4));
    // The darkest pixel of the content box is the core of a glyph: the badge colour, T blended 0.86 toward black.
    Pixel darkest{255, 255, 255, 255};
    // The scan stays just inside the content box, which spans x 89 to 335 and y 165 to 257. The
    // label's inner line lies outside that range and could otherwise be taken for the darkest
    // pixel.
    for (double x = 90; x < 334; ++x) {
        for (double y = 167; y < 256; ++y) {
            const Pixel pixel = pixelAt(icon.get(), x, y);
            if (pixel.red + pixel.green + pixel.blue < darkest.red + darkest.green + darkest.blue) {
                darkest = pixel;
            }
        }
    }
    // Blending 0.86 toward black leaves 0.14 of the green, about 36 of 255, with red and blue at
    // 0. Antialiased glyph edges are lighter, so the minimum lands on the full text colour.
    EXPECT_TRUE(near(darkest, pixelOf(mix(green, 0.86, kBlackColor)), 3)) << describe(darkest);
}

TEST(FolderIconDrawing, OnlyTheLowerCaseReelNameRoundsTheLabelMore)
{
    const SurfacePtr reel = drawIcon(6, "7.1", Json{{"design", "reel"}}, {});
    const SurfacePtr film = drawIcon(6, "7.1", Json{{"design", "film"}}, {});
    const SurfacePtr capital = drawIcon(6, "7.1", Json{{"design", "Reel"}}, {});
    const SurfacePtr empty = drawIcon(6, "7.1", Json{{"design", ""}}, {});
    const Rgba t = originalColors()[6];
    // Between the label's edge and its inner line, inside the corner of radius 11 but outside that of radius 20.
    for (const SurfacePtr* other : {&film, &capital, &empty}) {
        EXPECT_TRUE(near(pixelAt(other->get(), 170, 213), pixelOf(labelAt(t, 211, 301, 213)), 4))
            << describe(pixelAt(other->get(), 170, 213));
    }
    const Pixel rounder = pixelAt(reel.get(), 170, 213);
    // The tolerance is wide here because the check is negated: the pixel must differ clearly from
    // the label fill, not just by a rounding step.
    EXPECT_FALSE(near(rounder, pixelOf(labelAt(t, 211, 301, 213)), 20)) << describe(rounder);
    // Away from the corners the four labels are the same.
    EXPECT_TRUE(near(pixelAt(reel.get(), 256, 213), pixelAt(film.get(), 256, 213), 0));
    // The artwork is the same reel for all four.
    for (const SurfacePtr* other : {&film, &capital, &empty}) {
        // A tolerance of 0 asks for identical pixels. The hub and the top hole are compared, both
        // far from the label corners that are allowed to differ.
        EXPECT_TRUE(near(pixelAt(other->get(), 256, 160), pixelAt(reel.get(), 256, 160), 0));
        EXPECT_TRUE(near(pixelAt(other->get(), 256, 403), pixelAt(reel.get(), 256, 403), 0));
    }
}

TEST(FolderIconDrawing, ADesignThatIsNotAStringDrawsTheProjector)
{
    // A number in place of a name gives the same artwork as no setting at all. This differs from
    // an unknown string such as "film", which draws the reel. One reel pin is checked on each
    // icon.
    const SurfacePtr numbered = drawIcon(2, "7.1", Json{{"design", 5}}, {});
    EXPECT_TRUE(near(pixelAt(numbered.get(), 129, 400), pixelOf(kInk), 4));
    const SurfacePtr absent = drawIcon(2, "7.1", Json::object(), {});
    EXPECT_TRUE(near(pixelAt(absent.get(), 309, 400), pixelOf(kInk), 4));
}

TEST(FolderIconDrawing, BadgeTextSizes)
{
    // The box is the label inset by 12 on the left and right and by 10 at the top and bottom: 77 +
    // 12 = 89, 270 - 24 = 246, 155 + 10 = 165, 112 - 20 = 92.
    const Rect content = contentBoxOf({77, 155, 270, 112});
    EXPECT_EQ(content.x, 89);
    EXPECT_EQ(content.width, 246);
    EXPECT_EQ(content.y, 165);
    EXPECT_EQ(content.height, 92);
    struct SizeCase {
        std::string badge;
        int textScale;
        double base;
    };
    // The base size depends on the number of visible characters: 130 for one, 100 for two or
    // three, 70 for four or five, 60 for twelve. It is then multiplied by the scale, so "7.1" at
    // 150 percent starts at 150.
    const std::vector<SizeCase> cases = {
        {"8", 100, 130},
        {"e\u0301", 100, 130}, // one character of two scalars
        {"HD", 100, 100},
        {"7.1", 100, 100},
        {"ATMOS", 100, 70},
        {"5.1+", 100, 70},
        {"Extended Cut", 100, 60},
        {"7.1", 150, 150},
        {"8", 200, 260},
    };
    for (const SizeCase& size : cases) {
        SCOPED_TRACE(size.badge + " at " + std::to_string(size.textScale));
        AppearanceSettings settings;
        // The table holds percentages, as the JSON setting does, while AppearanceSettings holds a
        // factor: 150 becomes 1.5.
        settings.textScale = size.textScale / 100.0;
        const BadgeLayout layout = layoutBadge(size.badge, settings, content);
        EXPECT_DOUBLE_EQ(layout.baseSize, size.base);
        // The base size is the size before fitting, so it may be far too large for the box. The
        // fitted size may only be equal or smaller, and 0.01 absorbs floating-point error in the
        // measured extents.
        EXPECT_LE(layout.fittedSize, layout.baseSize);
        EXPECT_LE(layout.width, content.width + 0.01);
        EXPECT_LE(layout.height, content.height + 0.01);
        EXPECT_GT(layout.width, 0);
    }
    AppearanceSettings settings;
    // Twelve characters start at 60 and shrink to the content width.
    const BadgeLayout longBadge = layoutBadge("Extended Cut", settings, content);
    EXPECT_LT(longBadge.fittedSize, 60);
    // Together with the upper bound in the loop above, this shows that the text shrinks just
    // enough. A fit that overshot and left the badge tiny would pass the bound but fail here.
    EXPECT_NEAR(longBadge.width, content.width, 1);
    // A one-character badge at 260 shrinks to the content height.
    settings.textScale = 2;
    const BadgeLayout tall = layoutBadge("8", settings, content);
    EXPECT_LT(tall.fittedSize, 260);
    EXPECT_NEAR(tall.height, content.height, 1);
    // The fit never enlarges.
    settings.textScale = 0.1;
    // 130 * 0.1 = 13, although the box has room for much larger text.
    EXPECT_DOUBLE_EQ(layoutBadge("8", settings, content).fittedSize, 13);
}

TEST(FolderIconDrawing, TextStaysInsideTheContentBox)
{
    // Between the inner line and the content box only the label's own gradient shows, however large the text.
    const Rgba t = originalColors()[4];
    // The two badges press on different limits: twelve characters at 300 percent start at 180 and
    // are far too wide, and a single letter at 400 percent starts at 520 and is too tall.
    for (const auto& [badge, scale] : {std::pair{std::string("Extended Cut"), 300}, {std::string("W"), 400}}) {
        const SurfacePtr icon = drawIcon(4, badge, Json{{"text_scale", scale}}, {});
        for (double y = 170; y < 252; y += 4) {
            // Two columns on each side, just outside the content box edges at x 89 and 335. Glyphs
            // that spilled over would darken them.
            for (const double x : {83.0, 86.0, 337.0, 340.0}) {
                EXPECT_TRUE(near(pixelAt(icon.get(), x, y), pixelOf(labelAt(t, 155, 267, y)), 4))
                    << badge << " at " << x << "," << y << " " << describe(pixelAt(icon.get(), x, y));
            }
        }
        // And text was drawn: dark pixels in the middle of the content box.
        int dark = 0;
        // Without this count, an icon with no text at all would satisfy the checks above. Row 211
        // is the vertical middle of the box, 165 + 92 / 2.
        for (double x = 90; x < 334; ++x) {
            const Pixel pixel = pixelAt(icon.get(), x, 211);
            dark += pixel.red + pixel.green + pixel.blue < 200 ? 1 : 0;
        }
        EXPECT_GT(dark, 10) << badge;
    }
}

TEST(FolderIconDrawing, TheBadgeIsCentredInTheContentBox)
{
    const SurfacePtr icon = drawIcon(6, "888", Json::object(), {});
    // The bounds start reversed so that the first dark pixel sets both. If none is found, left
    // stays above right and the ASSERT_LT fails, rather than a meaningless midpoint being
    // compared.
    double left = 512;
    double right = 0;
    for (double x = 89; x < 335; ++x) {
        for (double y = 165; y < 257; ++y) {
            const Pixel pixel = pixelAt(icon.get(), x, y);
            if (pixel.red + pixel.green + pixel.blue < 150) {
                left = std::min(left, x);
                // A pixel covers x to x + 1, so the right edge is one past its index. The expected
                // middle is 89 + 246 / 2 = 212.
                right = std::max(right, x + 1);
            }
        }
    }
    ASSERT_LT(left, right);
    EXPECT_NEAR((left + right) / 2, 212, 3);
}

TEST(FolderIconDrawing, FontsArePinnedAndAnUnknownNameFallsBackToTheBoldSystemFont)
{
    // These names must resolve on the machine that runs the tests, so the DejaVu fonts are a
    // requirement of the test environment.
    EXPECT_TRUE(fontInstalled("DejaVu Sans Mono"));
    EXPECT_TRUE(fontInstalled("DejaVu Serif"));
    EXPECT_TRUE(fontInstalled("DejaVuSans-Bold")); // a PostScript name
    EXPECT_FALSE(fontInstalled("No Such Font 123"));
    EXPECT_FALSE(fontInstalled(""));

    const auto bytesOf = [](const Json& appearance) {
        const SurfacePtr icon = drawIcon(5, "HD", appearance, {});
        const unsigned char* data = cairo_image_surface_get_data(icon.get());
        // Copies the pixels, because the surface is released when the lambda returns. The explicit
        // length is needed since pixel data may contain zero bytes, and it assumes 512 rows of 512
        // four-byte pixels without padding.
        return std::string(reinterpret_cast<const char*>(data), 512 * 4 * 512);
    };
    const std::string system = bytesOf(Json{{"font", "System"}});
    EXPECT_EQ(bytesOf(Json{{"font", "No Such Font 123"}}), system);
    // Guards the fallback check above: if the font setting had no effect, all the images would be
    // equal and that check would prove nothing. It also shows that the default font is not the
    // system one.
    EXPECT_NE(bytesOf(Json::object()), system);
    EXPECT_NE(bytesOf(Json{{"font", "DejaVu Serif"}}), system);
    // The same request draws the same pixels every time.
    EXPECT_EQ(bytesOf(Json{{"font", "System"}}), system);
}

class FolderIconLogos : public cvii::test::SandboxedTest {
protected:
    fs::path assets() const { return test::programPath().parent_path() / "appearance-assets"; }

    // Whether the logo's colour shows at (x, y): the label multiplied by the logo's background.
    static bool logoAt(cairo_surface_t* icon, double x, double y, const Rgba& tier, const Rgba& background)
    {
        const Rgba label = labelAt(tier, 155, 267, y);
        // A multiply blend at 95% strength: 0.95 of the product and 0.05 of the untouched label. A
        // background channel of 0.15 thus scales the label by 0.1925, and one of 0.55 by 0.5725.
        const Rgba multiplied{
            label.red * (0.95 * background.red + 0.05),
            label.green * (0.95 * background.green + 0.05),
            label.blue * (0.95 * background.blue + 0.05),
            1};
        return near(pixelAt(icon, x, y), pixelOf(multiplied), 5);
    }
    static bool labelShowsAt(cairo_surface_t* icon, double x, double y, const Rgba& tier)
    {
        return near(pixelAt(icon, x, y), pixelOf(labelAt(tier, 155, 267, y)), 4);
    }

    // The expected background colours of the logo pictures in the assets folder. They are written
    // out here rather than read from the files, so replacing a picture means updating them.
    const Rgba atmosBackground{0.15, 0.25, 0.55, 1};
    const Rgba dtsBackground{0.55, 0.15, 0.15, 1};
};

TEST_F(FolderIconLogos, AtmosAndDtsXDrawTheirLogosCentredAndMultiplied)
{
    const Rgba t = originalColors()[6];
    // 576 x 250 into 246 x 92: scale 0.368, so 212 x 92 from x 106 to 318.
    const SurfacePtr atmos = drawIcon(6, "ATMOS", Json::object(), assets());
    // The probes sit 4 points inside and 4 points outside the logo's left and right edges, 106 and
    // 318, near opposite corners. A logo that is shifted, stretched or wrongly scaled misses at
    // least one of them.
    EXPECT_TRUE(logoAt(atmos.get(), 110, 168, t, atmosBackground)) << describe(pixelAt(atmos.get(), 110, 168));
    EXPECT_TRUE(logoAt(atmos.get(), 314, 254, t, atmosBackground)) << describe(pixelAt(atmos.get(), 314, 254));
    EXPECT_TRUE(labelShowsAt(atmos.get(), 102, 168, t));
    EXPECT_TRUE(labelShowsAt(atmos.get(), 322, 254, t));
    // 500 x 250: 184 x 92 from x 120 to 304.
    const SurfacePtr dts = drawIcon(6, "DTS:X", Json::object(), assets());
    EXPECT_TRUE(logoAt(dts.get(), 124, 168, t, dtsBackground)) << describe(pixelAt(dts.get(), 124, 168));
    EXPECT_TRUE(labelShowsAt(dts.get(), 116, 168, t));
}

TEST_F(FolderIconLogos, SymbolScaleShrinksTheLogoBox)
{
    const Rgba t = originalColors()[6];
    // Half scale: within 144 x 62.5, so 144 x 62.5 from (140, 179.75).
    const SurfacePtr icon = drawIcon(6, "ATMOS", Json{{"symbol_scale", 50}}, assets());
    // The logo ends at x 284 and y 242.25, and its centre is still (212, 211). The probes lie
    // about 3 points either side of its edges; at full scale the outside points would be covered
    // by the logo.
    EXPECT_TRUE(logoAt(icon.get(), 143, 183, t, atmosBackground)) << describe(pixelAt(icon.get(), 143, 183));
    EXPECT_TRUE(logoAt(icon.get(), 281, 239, t, atmosBackground));
    EXPECT_TRUE(labelShowsAt(icon.get(), 137, 183, t));
    EXPECT_TRUE(labelShowsAt(icon.get(), 143, 177, t));
    EXPECT_TRUE(labelShowsAt(icon.get(), 286, 239, t));
}

TEST_F(FolderIconLogos, OtherwiseTheBadgeIsText)
{
    const Rgba t = originalColors()[6];
    const auto broken = sandbox().makeFolder("broken-assets");
    sandbox().writeFile("broken-assets/Dolby Atmos source.png", "not a picture");
    const auto onlyAtmos = sandbox().makeFolder("only-atmos");
    // Only one of the two logos is copied, so the "DTS:X" case meets a folder that exists and
    // holds a good picture, but not the one it needs.
    fs::copy_file(assets() / "Dolby Atmos source.png", onlyAtmos / "Dolby Atmos source.png");
    // A PNG wider than any logo is allowed to be.
    {
        const SurfacePtr wide(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kMaxLogoSide + 1, 1));
        sandbox().makeFolder("wide");
        // Must succeed for the width check to mean anything: if the file were not written,
        // loadLogo would fail for being unable to read it, and the limit would go untested.
        ASSERT_EQ(
            cairo_surface_write_to_png(wide.get(), sandbox().path("wide/Dolby Atmos source.png").c_str()),
            CAIRO_STATUS_SUCCESS);
    }
    EXPECT_FALSE(loadLogo(sandbox().path("wide/Dolby Atmos source.png")));
    // The counterpart of the line above: a logo of normal size does load, so the refusal is not
    // simply loadLogo failing on everything.
    EXPECT_TRUE(loadLogo(assets() / "Dolby Atmos source.png"));

    struct TextCase {
        std::string name;
        std::string badge;
        Json appearance;
        fs::path assets;
    };
    const std::vector<TextCase> cases = {
        {"use_logo false", "ATMOS", Json{{"use_logo", false}}, assets()},
        {"lower case", "atmos", Json::object(), assets()},
        {"mixed case", "Atmos", Json::object(), assets()},
        {"no DTS-X file", "DTS:X", Json::object(), onlyAtmos},
        {"a broken logo file", "ATMOS", Json::object(), broken},
        {"a logo too wide", "ATMOS", Json::object(), sandbox().path("wide")},
        {"no assets folder", "ATMOS", Json::object(), sandbox().path("missing")},
    };
    for (const TextCase& text : cases) {
        SCOPED_TRACE(text.name);
        const SurfacePtr icon = drawIcon(6, text.badge, text.appearance, text.assets);
        // The corners of where a logo would be show the label, and the middle row crosses dark glyphs.
        EXPECT_TRUE(labelShowsAt(icon.get(), 110, 168, t)) << describe(pixelAt(icon.get(), 110, 168));
        // x 110 would lie inside the Atmos logo, which starts at 106, and x 124 inside the
        // narrower DTS:X logo, which starts at 120. Both points are clear of the text, so each
        // case can share them.
        EXPECT_TRUE(labelShowsAt(icon.get(), 124, 168, t));
        int dark = 0;
        for (double x = 90; x < 334; ++x) {
            const Pixel pixel = pixelAt(icon.get(), x, 205);
            dark += pixel.red + pixel.green + pixel.blue < 200 ? 1 : 0;
        }
        EXPECT_GT(dark, 10);
    }
    // "ATMOS" as text is set at 70 and fitted like any five-character badge.
    AppearanceSettings settings;
    EXPECT_DOUBLE_EQ(layoutBadge("ATMOS", settings, contentBoxOf({77, 155, 270, 112})).baseSize, 70);
}

TEST(FolderIconDrawing, TheIconHandedToTheWorkspaceIsTheDrawnImage)
{
    const SurfacePtr icon = drawIcon(1, "7.1", Json::object(), {});
    const auto image = iconImageOf(icon.get());
    EXPECT_EQ(image.width, 512);
    EXPECT_EQ(image.height, 512);
    EXPECT_EQ(image.stride, cairo_image_surface_get_stride(icon.get()));
    // Checked with an ASSERT because memcmp then reads this many bytes from both buffers. The size
    // counts whole strides, so any row padding is part of the comparison.
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.stride) * 512);
    EXPECT_EQ(0, std::memcmp(image.pixels.data(), cairo_image_surface_get_data(icon.get()), image.pixels.size()));
    const auto png = pngOf(icon.get());
    ASSERT_TRUE(png.has_value());
    // The PNG signature begins with byte 0x89 followed by the letters PNG. The hex escape ends at
    // P, which is not a hexadecimal digit.
    EXPECT_TRUE(png->starts_with("\x89PNG"));
}

} // namespace
} // namespace cvii::folder_livery
