// The kit's symbol images on the desktop: every symbol the programs show names an icon the installed theme has,
// and a button showing it draws that icon, not the theme's missing-image picture.
#include "platform/desktop/DesktopSymbols.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiButton.h"
#include "platform/ui/UiImage.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"

namespace cvii::platform::test_desktop {
namespace {

using DesktopSymbolsTest = DesktopKitTest;

// The number of pixels that differ between two pictures of the same size.
std::size_t differingPixels(const DrawnPicture& one, const DrawnPicture& other)
{
    std::size_t differing = 0;
    for (std::size_t i = 0; i < one.pixels().size() && i < other.pixels().size(); ++i) {
        differing += one.pixels()[i] != other.pixels()[i] ? 1 : 0;
    }
    return differing;
}

// The number of pixels that differ from the picture's corner (the button's own background).
std::size_t inkedPixels(const DrawnPicture& picture)
{
    std::size_t inked = 0;
    for (const cvii::test::Rgb& pixel : picture.pixels()) {
        inked += pixel != picture.pixels().front() ? 1 : 0;
    }
    return inked;
}

TEST_F(DesktopSymbolsTest, EverySymbolNamesAnIconOfTheInstalledTheme)
{
    ASSERT_TRUE(ready());
    ASSERT_FALSE(desktopSymbols().empty());
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    for (const DesktopSymbol& symbol : desktopSymbols()) {
        const std::string icon(symbol.icon);
        SCOPED_TRACE(std::string(symbol.symbol) + " -> " + icon);
        EXPECT_EQ(desktopIconName(symbol.symbol), symbol.icon);
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon.c_str()));
        GtkIconPaintable* found =
            gtk_icon_theme_lookup_icon(theme, icon.c_str(), nullptr, 16, 1, GTK_TEXT_DIR_LTR, GtkIconLookupFlags{});
        ASSERT_NE(found, nullptr);
        EXPECT_STRNE(gtk_icon_paintable_get_icon_name(found), "image-missing");
        g_object_unref(found);
    }
    // A name not in the table goes to the theme as it is.
    EXPECT_EQ(desktopIconName("media-eject-symbolic"), "media-eject-symbolic");
}

TEST_F(DesktopSymbolsTest, AButtonDrawsEachSymbolsIconAndNotTheMissingPicture)
{
    ASSERT_TRUE(ready());
    Window window(kit(), Rect(0, 0, 640, 120), WindowStyleMask{WindowStyle::Titled});
    window.setTitle("Symbols");
    const auto place = [&window](const std::string& name, double x) {
        auto button = std::make_shared<Button>();
        button->setImage(Image::symbol(name, name));
        button->setBordered(false);
        button->setFrame(Rect(x, 40, 40, 32));
        window.contentView().addSubview(button);
        return button;
    };
    const std::shared_ptr<Button> missing = place("no.such.symbol", 10);
    std::vector<std::shared_ptr<Button>> shown;
    for (const DesktopSymbol& symbol : desktopSymbols()) {
        shown.push_back(place(std::string(symbol.symbol), 60 + 50 * static_cast<double>(shown.size())));
    }
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));
    settle();

    const DrawnPicture missingPicture = DrawnPicture::of(mirror(window).widgetFor(*missing));
    ASSERT_FALSE(missingPicture.empty());
    ASSERT_GT(inkedPixels(missingPicture), 0U) << "the theme draws no missing-image picture to tell apart";
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(std::string(desktopSymbols()[i].symbol));
        const DrawnPicture picture = DrawnPicture::of(mirror(window).widgetFor(*shown[i]));
        ASSERT_EQ(picture.pixels().size(), missingPicture.pixels().size());
        EXPECT_GT(inkedPixels(picture), 20U) << "nothing drawn";
        EXPECT_GT(differingPixels(picture, missingPicture), 20U) << "the missing-image picture";
    }
}

} // namespace
} // namespace cvii::platform::test_desktop
