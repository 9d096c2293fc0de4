// A window's background colour as a person sees it: drawn behind its views where none covers it (a player's black
// around a notice, with its picture hidden), also with the dark appearance; the system's window colour stays the
// theme's.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/internal/DesktopSnapshots.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiVideoView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"

namespace cvii::platform::test_desktop {
namespace {

struct Pixel {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The pixel at `x`, `y` of a picture GTK wrote (ARGB32 as downloaded: blue first on this machine).
Pixel backgroundPixelAt(GdkTexture* texture, int x, int y)
{
    const int width = gdk_texture_get_width(texture);
    std::vector<guchar> pixels(static_cast<std::size_t>(width) * gdk_texture_get_height(texture) * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    const guchar* at = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return Pixel{at[2], at[1], at[0]};
}

struct BackgroundCase {
    std::string what;
    Color background;
    bool dark;
    // The pixel expected where no view covers the content; nullopt: the theme's, which is not black.
    std::optional<Pixel> expected;
};

void PrintTo(const BackgroundCase& wanted, std::ostream* out)
{
    *out << wanted.what;
}

class DesktopWindowBackgroundTest
    : public DesktopKitTest
    , public testing::WithParamInterface<BackgroundCase> {};

TEST_P(DesktopWindowBackgroundTest, TheContentShowsTheWindowsBackgroundWhereNoViewCoversIt)
{
    ASSERT_TRUE(ready());
    const BackgroundCase& wanted = GetParam();
    Window window(kit(), Rect(0, 0, 480, 270), {WindowStyle::Titled, WindowStyle::Resizable});
    window.setTitle("Player");
    window.setBackgroundColor(wanted.background);
    if (wanted.dark) {
        app().setAppearance(Appearance::Dark); // as the application sets it: GTK's dark window colour is grey
    }
    // A hidden picture filling the content and a notice in its middle, as while a movie loads.
    auto picture = std::make_shared<VideoView>(Rect(0, 0, 480, 270));
    picture->setHidden(true);
    window.contentView().addSubview(picture);
    auto notice = Label::make("Loading…");
    notice->setFrame(Rect(190, 125, 100, 20));
    notice->setTextColor(Color::white());
    window.contentView().addSubview(notice);
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));
    settle();

    const std::filesystem::path file = sandbox().path("window.png");
    ASSERT_TRUE(DesktopSnapshots::writePng(GTK_WIDGET(gtkWindow(window)), file));
    GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    ASSERT_NE(texture, nullptr);
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    // Near the content's bottom corners and below the notice: nothing but the background there.
    for (const auto& [x, y] :
         {std::pair{10, height - 10}, std::pair{width - 10, height - 10}, std::pair{width / 2, height - 40}}) {
        const Pixel seen = backgroundPixelAt(texture, x, y);
        if (wanted.expected) {
            EXPECT_NEAR(seen.red, wanted.expected->red, 1) << x << ',' << y;
            EXPECT_NEAR(seen.green, wanted.expected->green, 1) << x << ',' << y;
            EXPECT_NEAR(seen.blue, wanted.expected->blue, 1) << x << ',' << y;
        } else {
            EXPECT_GT(seen.red + seen.green + seen.blue, 3 * 16) << "the theme's window colour at " << x << ',' << y;
        }
    }
    g_object_unref(texture);
}

INSTANTIATE_TEST_SUITE_P(
    Colours,
    DesktopWindowBackgroundTest,
    testing::Values(
        BackgroundCase{"Black", Color::black(), false, Pixel{0, 0, 0}},
        BackgroundCase{"BlackInTheDarkAppearance", Color::black(), true, Pixel{0, 0, 0}},
        BackgroundCase{"AnRgbColour", Color::sRGB(0.2, 0.4, 0.6, 1), false, Pixel{51, 102, 153}},
        BackgroundCase{"TheSystemsWindowColour", Color::windowBackground(), false, std::nullopt}),
    [](const testing::TestParamInfo<BackgroundCase>& param) { return param.param.what; });

} // namespace
} // namespace cvii::platform::test_desktop
