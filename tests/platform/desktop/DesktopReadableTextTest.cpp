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
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiStackView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"

namespace cvii::platform::test_desktop {
namespace {

// A window as a program builds it, and the views whose text must read.
struct Scene {
    std::unique_ptr<Window> window;
    std::vector<std::shared_ptr<View>> texts;
};

std::unique_ptr<Window> titledWindow(UiKit& kit, double width, double height, const std::string& title)
{
    auto window = std::make_unique<Window>(kit, Rect(0, 0, width, height), WindowStyleMask{WindowStyle::Titled});
    window->setTitle(title);
    return window;
}

// The width a label is given (the layout's share of a row is not what is looked at here).
void wide(View& view, double width)
{
    View::activate({LayoutConstraint::fixed(view, LayoutAttribute::Width, width)});
}

void pin(View& view, View& content, double leading, double trailing, double bottom)
{
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    View::activate({
        LayoutConstraint::equal(view, LayoutAttribute::Leading, content, leading),
        LayoutConstraint::equal(view, LayoutAttribute::Trailing, content, -trailing),
        LayoutConstraint::equal(view, LayoutAttribute::Bottom, content, -bottom),
    });
}

// The setup and upgrade windows: a spinner beside a heading and a secondary text, on the theme's window colour.
Scene progressWindow(UiKit& kit)
{
    Scene scene{titledWindow(kit, 520, 165, "Updating"), {}};
    auto heading = Label::make("Updating Corvane II…");
    heading->setFont(Font::system(16, FontWeight::Semibold));
    auto text = Label::makeWrapping("Your settings are kept.");
    text->setTextColor(Color::secondaryLabel());
    auto spinner = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
    spinner->startAnimation();
    auto lines = StackView::make(LayoutOrientation::Vertical, {heading, text});
    lines->setAlignment(LayoutAttribute::Leading);
    auto row = StackView::make(LayoutOrientation::Horizontal, {spinner, lines});
    row->setAlignment(LayoutAttribute::CenterY);
    row->setSpacing(20);
    View& content = scene.window->contentView();
    content.addSubview(row);
    pin(*row, content, 28, 28, 60);
    wide(*heading, 380);
    wide(*text, 380);
    scene.texts = {heading, text};
    return scene;
}

// The main window's footer: a small secondary note on the window's own near-black.
Scene mainWindowFooter(UiKit& kit)
{
    Scene scene{titledWindow(kit, 600, 200, "Corvane II"), {}};
    scene.window->setBackgroundColor(Color::calibratedRGB(0.067, 0.055, 0.063, 1.0));
    auto note = Label::makeWrapping("Movies stay where they are.");
    note->setFont(Font::system(10));
    note->setTextColor(Color::secondaryLabel());
    auto footer = StackView::make(LayoutOrientation::Horizontal, {note});
    footer->setEdgeInsets(EdgeInsets{9, 18, 9, 18});
    scene.window->contentView().addSubview(footer);
    pin(*footer, scene.window->contentView(), 0, 0, 0);
    scene.texts = {note};
    return scene;
}

// The player's control strip: its own dark appearance over nearly opaque black, on the black window.
Scene playerStrip(UiKit& kit)
{
    Scene scene{titledWindow(kit, 640, 300, "Player"), {}};
    scene.window->setBackgroundColor(Color::black());
    auto strip = std::make_shared<View>();
    strip->setAppearance(Appearance::Dark);
    strip->setWantsLayer(true);
    strip->layer()->backgroundColor = Color::sRGB(0, 0, 0, 0.84);
    auto elapsed = Label::make("1:05");
    auto remaining = Label::make("-1:41:05");
    for (const auto& time : {elapsed, remaining}) {
        time->setFont(Font::monospacedDigits(12));
        time->setTextColor(Color::secondaryLabel());
    }
    auto row = StackView::make(LayoutOrientation::Horizontal, {elapsed, remaining});
    row->setSpacing(300);
    strip->addSubview(row);
    scene.window->contentView().addSubview(strip);
    pin(*strip, scene.window->contentView(), 40, 40, 20);
    View::activate({LayoutConstraint::fixed(*strip, LayoutAttribute::Height, 60)});
    pin(*row, *strip, 16, 16, 20);
    wide(*elapsed, 80);
    wide(*remaining, 80);
    scene.texts = {elapsed, remaining};
    return scene;
}

// A pop-up button (the camera picker) with the name it shows, on the window's colour.
Scene cameraPicker(UiKit& kit)
{
    Scene scene{titledWindow(kit, 600, 200, "Scan packaging barcode"), {}};
    auto picker = std::make_shared<PopUpButton>();
    picker->addItem("Integrated Camera");
    picker->setFont(Font::system(14));
    scene.window->contentView().addSubview(picker);
    pin(*picker, scene.window->contentView(), 100, 100, 80);
    scene.texts = {picker};
    return scene;
}

struct ReadableCase {
    std::string what;
    Appearance application;
    std::function<Scene(UiKit&)> build;
};

void PrintTo(const ReadableCase& wanted, std::ostream* out)
{
    *out << wanted.what;
}

class DesktopReadableTextTest
    : public DesktopKitTest
    , public testing::WithParamInterface<ReadableCase> {};

TEST_P(DesktopReadableTextTest, EveryTextReadsAtFourAndAHalfToOneAgainstWhatIsBehindIt)
{
    ASSERT_TRUE(ready());
    const ReadableCase& wanted = GetParam();
    app().setAppearance(wanted.application);
    Scene scene = wanted.build(kit());
    scene.window->makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(*scene.window));
    settle();
    GtkWindow* shown = gtkWindow(*scene.window);
    const DrawnPicture picture = DrawnPicture::of(shown);
    ASSERT_FALSE(picture.empty());
    for (const auto& text : scene.texts) {
        const Box box = boxOf(mirror(*scene.window).widgetFor(*text), shown);
        ASSERT_GT(box.width, 8) << "the text's box";
        ASSERT_GT(box.height, 8) << "the text's box";
        const TextColours seen = textColours(picture.inside(box));
        EXPECT_GE(seen.contrast, 4.5) << seen.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows,
    DesktopReadableTextTest,
    testing::Values(
        ReadableCase{"SetupWindowLight", Appearance::Light, progressWindow},
        ReadableCase{"SetupWindowDark", Appearance::Dark, progressWindow},
        ReadableCase{"MainWindowFooterDark", Appearance::Dark, mainWindowFooter},
        ReadableCase{"PlayerStripInALightApplication", Appearance::Light, playerStrip},
        ReadableCase{"PlayerStripDark", Appearance::Dark, playerStrip},
        ReadableCase{"CameraPickerLight", Appearance::Light, cameraPicker},
        ReadableCase{"CameraPickerDark", Appearance::Dark, cameraPicker}),
    [](const testing::TestParamInfo<ReadableCase>& param) { return param.param.what; });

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
        const TextColours seen =
            textColours(picture.inside(boxOf(mirror(*scene.window).widgetFor(*scene.texts.front()), shown)));
        return seen.contrast >= 4.5 && contrast(seen.background, Rgb{0, 0, 0}) < 4.5;
    };
    EXPECT_FALSE(readable()) << "light text before the change";
    app().setAppearance(Appearance::Dark);
    EXPECT_TRUE(runUntil(readable)) << "light text on the dark window after it";
}

} // namespace
} // namespace cvii::platform::test_desktop
