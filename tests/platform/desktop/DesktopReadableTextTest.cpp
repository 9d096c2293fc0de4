// Text a person can read: every label of the windows the programs build is drawn at 4.5:1 or better against what
// lies behind it, in the light and the dark appearance, the system colours resolved for the appearance the view is
// drawn in (a strip of its own dark appearance in a light application included); a pop-up button's title on its
// face too.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiAppearance.h"
#include "platform/ui/UiLabel.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"
#include "tests/platform/desktop/ProgramScenes.h"

namespace cvii::platform::test_desktop {
namespace {

class DesktopReadableTextTest : public SceneTest {};

TEST_P(DesktopReadableTextTest, EveryTextReadsAtFourAndAHalfToOneAgainstWhatIsBehindIt)
{
    ASSERT_TRUE(ready());
    Scene scene = showScene();
    GtkWindow* shown = gtkWindow(*scene.window);
    const DrawnPicture picture = DrawnPicture::of(shown);
    ASSERT_FALSE(picture.empty());
    for (const auto& text : scene.texts) {
        const Box box = boxOf(mirror(*scene.window).widgetFor(*text), shown);
        ASSERT_GT(box.width, 8) << "the text's box";
        ASSERT_GT(box.height, 8) << "the text's box";
        const test::TextColours seen = test::textColours(picture.inside(box));
        EXPECT_GE(seen.contrast, 4.5) << seen.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows,
    DesktopReadableTextTest,
    testing::Values(
        SceneCase{"SetupWindowLight", Appearance::Light, progressWindow},
        SceneCase{"SetupWindowDark", Appearance::Dark, progressWindow},
        SceneCase{"MainWindowFooterDark", Appearance::Dark, mainWindowFooter},
        SceneCase{"PlayerStripInALightApplication", Appearance::Light, playerStrip},
        SceneCase{"PlayerStripDark", Appearance::Dark, playerStrip},
        SceneCase{"CameraPickerLight", Appearance::Light, cameraPicker},
        SceneCase{"CameraPickerDark", Appearance::Dark, cameraPicker}),
    sceneCaseName);

// The rule every backend draws by: a view's own choice, else its superview's, window's, application's.
TEST_F(DesktopReadableTextTest, AViewIsDrawnInTheClosestAppearanceChosenAboveIt)
{
    ASSERT_TRUE(ready());
    Window window(kit(), Rect(0, 0, 300, 200), WindowStyleMask{WindowStyle::Titled});
    auto strip = std::make_shared<View>();
    auto label = Label::make("1:05");
    strip->addSubview(label);
    window.contentView().addSubview(strip);
    EXPECT_EQ(effectiveAppearance(*label), Appearance::Inherited);
    app().setAppearance(Appearance::Light);
    EXPECT_EQ(effectiveAppearance(*label), Appearance::Light);
    window.setAppearance(Appearance::Dark);
    EXPECT_EQ(effectiveAppearance(*label), Appearance::Dark);
    strip->setAppearance(Appearance::Light);
    EXPECT_EQ(effectiveAppearance(*label), Appearance::Light);
    EXPECT_EQ(resolveColor(Color::label(), Appearance::Dark), (ColorComponents{1, 1, 1, 0.85}));
    EXPECT_EQ(resolveColor(Color::label(), Appearance::Light), (ColorComponents{0, 0, 0, 0.85}));
    EXPECT_EQ(resolveColor(Color::clear(), Appearance::Dark), std::nullopt);
}

// A label whose appearance changes after it was drawn is drawn again in the new one.
TEST_F(DesktopReadableTextTest, ALabelIsDrawnAgainWhenItsApplicationChangesAppearance)
{
    ASSERT_TRUE(ready());
    app().setAppearance(Appearance::Light);
    Scene scene = progressWindow(kit());
    scene.window->makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(*scene.window));
    GtkWindow* shown = gtkWindow(*scene.window);
    const auto readable = [&] {
        settle();
        const DrawnPicture picture = DrawnPicture::of(shown);
        const test::TextColours seen =
            test::textColours(picture.inside(boxOf(mirror(*scene.window).widgetFor(*scene.texts.front()), shown)));
        return seen.contrast >= 4.5 && test::contrast(seen.background, test::Rgb{0, 0, 0}) < 4.5;
    };
    EXPECT_FALSE(readable()) << "light text before the change";
    app().setAppearance(Appearance::Dark);
    EXPECT_TRUE(runUntil(readable)) << "light text on the dark window after it";
}

} // namespace
} // namespace cvii::platform::test_desktop
