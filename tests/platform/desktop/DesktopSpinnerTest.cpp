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

struct SpinnerCase {
    std::string what;
    Appearance application;
    std::function<Scene(UiKit&)> build;
    int diameter; // the spinner's size in points
};

void PrintTo(const SpinnerCase& wanted, std::ostream* out)
{
    *out << wanted.what;
}

class DesktopSpinnerTest
    : public DesktopKitTest
    , public testing::WithParamInterface<SpinnerCase> {
protected:
    // The spinner's box as drawn now.
    std::vector<Rgb> spinnerPicture(const Scene& scene, const Box& box)
    {
        return DrawnPicture::of(gtkWindow(*scene.window)).inside(box);
    }
};

TEST_P(DesktopSpinnerTest, TheSpinnerIsDrawnAtItsSizeStandsOutAndTurns)
{
    ASSERT_TRUE(ready());
    const SpinnerCase& wanted = GetParam();
    app().setAppearance(wanted.application);
    Scene scene = wanted.build(kit());
    scene.window->makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(*scene.window));
    settle();
    ProgressIndicator& spinner = *scene.spinners.front();
    const Box box = boxOf(mirror(*scene.window).widgetFor(spinner), gtkWindow(*scene.window));
    EXPECT_GE(box.width, wanted.diameter);
    EXPECT_GE(box.height, wanted.diameter);
    ASSERT_GT(box.width * box.height, 0);

    const std::vector<Rgb> first = spinnerPicture(scene, box);
    const TextColours seen = textColours(first);
    EXPECT_GE(seen.contrast, 3.0) << "the spokes against what lies behind: " << seen.describe();
    EXPECT_TRUE(runUntil([&] { return spinnerPicture(scene, box) != first; })) << "the spinner never turned";

    // Stopped (and displayed when stopped, or not), it is still.
    spinner.stopAnimation();
    settle();
    const std::vector<Rgb> stopped = spinnerPicture(scene, box);
    queue().runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(spinnerPicture(scene, box), stopped) << "a stopped spinner turned";
    if (!spinner.isDisplayedWhenStopped()) {
        EXPECT_LT(textColours(stopped).contrast, 1.1) << "a spinner not displayed when stopped is gone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views,
    DesktopSpinnerTest,
    testing::Values(
        SpinnerCase{"SetupWindowLight", Appearance::Light, progressWindow, 32},
        SpinnerCase{"SetupWindowDark", Appearance::Dark, progressWindow, 32},
        SpinnerCase{"PlayerLoadingInALightApplication", Appearance::Light, playerLoading, 16},
        SpinnerCase{"PlayerLoadingDark", Appearance::Dark, playerLoading, 16}),
    [](const testing::TestParamInfo<SpinnerCase>& param) { return param.param.what; });

} // namespace
} // namespace cvii::platform::test_desktop
