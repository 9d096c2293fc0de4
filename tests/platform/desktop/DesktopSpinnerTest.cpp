// A spinner a person can see: in the setup and upgrade window and in the player's loading notice it is drawn at its
// size beside or above its text, in a colour that stands out from what lies behind it (a spinner of the dark
// appearance over the black player in a light application included), and it turns: its pictures change from frame
// to frame while it animates, and stay still once it stops; one not displayed when stopped leaves nothing.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"
#include "tests/platform/desktop/ProgramScenes.h"

namespace cvii::platform::test_desktop {
namespace {

class DesktopSpinnerTest : public SceneTest {
protected:
    // The spinner's box as drawn now.
    std::vector<test::Rgb> spinnerPicture(const Scene& scene, const Box& box)
    {
        return DrawnPicture::of(gtkWindow(*scene.window)).inside(box);
    }
};

TEST_P(DesktopSpinnerTest, TheSpinnerIsDrawnAtItsSizeStandsOutAndTurns)
{
    ASSERT_TRUE(ready());
    const int diameter = GetParam().spinnerDiameter;
    Scene scene = showScene();
    ProgressIndicator& spinner = *scene.spinners.front();
    const Box box = boxOf(mirror(*scene.window).widgetFor(spinner), gtkWindow(*scene.window));
    EXPECT_GE(box.width, diameter);
    EXPECT_GE(box.height, diameter);
    ASSERT_GT(box.width * box.height, 0);

    const std::vector<test::Rgb> first = spinnerPicture(scene, box);
    const test::TextColours seen = test::textColours(first);
    EXPECT_GE(seen.contrast, 3.0) << "the spokes against what lies behind: " << seen.describe();
    EXPECT_TRUE(runUntil([&] { return spinnerPicture(scene, box) != first; })) << "the spinner never turned";

    // Stopped (and displayed when stopped, or not), it is still.
    spinner.stopAnimation();
    settle();
    const std::vector<test::Rgb> stopped = spinnerPicture(scene, box);
    queue().runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(spinnerPicture(scene, box), stopped) << "a stopped spinner turned";
    if (!spinner.isDisplayedWhenStopped()) {
        EXPECT_LT(test::textColours(stopped).contrast, 1.1) << "a spinner not displayed when stopped is gone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views,
    DesktopSpinnerTest,
    testing::Values(
        SceneCase{"SetupWindowLight", Appearance::Light, progressWindow, 32},
        SceneCase{"SetupWindowDark", Appearance::Dark, progressWindow, 32},
        SceneCase{"PlayerLoadingInALightApplication", Appearance::Light, playerLoading, 16},
        SceneCase{"PlayerLoadingDark", Appearance::Dark, playerLoading, 16}),
    sceneCaseName);

} // namespace
} // namespace cvii::platform::test_desktop
