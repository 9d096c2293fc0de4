// An item's attributed title in the menu bar as a person sees it (the About item's "Update available" badge): the
// first run in the menu's own font and colour, the badge in the italic form, smaller, in the secondary label colour
// of the menus' appearance, light or dark; the item still performs on a click, and a plain title once the badge goes.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiAppearance.h"
#include "tests/platform/desktop/DrawnPicture.h"
#include "tests/platform/desktop/MenuBarFixture.h"
#include "tests/platform/desktop/WidgetSearch.h"

namespace cvii::platform::test_desktop {
namespace {

const std::string kBadged = "About  Update available";

// What the label draws at byte `index` of its text: italic or not, its scale, its colour (red, alpha) as text.
struct RunLook {
    bool italic = false;
    double scale = 1;
    std::string colour = "theme";
};

RunLook lookAt(GtkWidget* label, int index)
{
    RunLook look;
    PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(label));
    if (attributes == nullptr) {
        return look;
    }
    PangoAttrIterator* at = pango_attr_list_get_iterator(attributes);
    do {
        int start = 0;
        int end = 0;
        pango_attr_iterator_range(at, &start, &end);
        if (index < start || index >= end) {
            continue;
        }
        if (const auto* style = reinterpret_cast<const PangoAttrInt*>(pango_attr_iterator_get(at, PANGO_ATTR_STYLE))) {
            look.italic = style->value == PANGO_STYLE_ITALIC;
        }
        if (const auto* scale =
                reinterpret_cast<const PangoAttrFloat*>(pango_attr_iterator_get(at, PANGO_ATTR_SCALE))) {
            look.scale = scale->value;
        }
        const auto* colour =
            reinterpret_cast<const PangoAttrColor*>(pango_attr_iterator_get(at, PANGO_ATTR_FOREGROUND));
        const auto* alpha =
            reinterpret_cast<const PangoAttrInt*>(pango_attr_iterator_get(at, PANGO_ATTR_FOREGROUND_ALPHA));
        if (colour != nullptr && alpha != nullptr) {
            look.colour = std::to_string(colour->color.red >> 8) + "@" + std::to_string(alpha->value >> 8);
        }
    } while (pango_attr_iterator_next(at));
    pango_attr_iterator_destroy(at);
    return look;
}

std::string expectedSecondary(Appearance appearance)
{
    const auto ink = resolveColor(Color::secondaryLabel(), appearance).value();
    const auto byte = [](double value) {
        return std::to_string(static_cast<int>(std::lround(value * 65535)) >> 8);
    };
    return byte(ink.red) + "@" + byte(ink.alpha);
}

void badge(Application& application, bool shown)
{
    MenuItem* about = application.mainMenu()->itemAt(0)->submenu()->itemAt(0);
    if (shown) {
        about->setAttributedTitle(AttributedTitle{
            {"About", false, kMenuFontPointSize, "labelColor"},
            {"  Update available", true, kMenuFontPointSize - 2, "secondaryLabelColor"},
        });
    } else {
        about->setAttributedTitle(std::nullopt);
    }
}

class MenuBarBadgeTest : public MenuBarTest {
protected:
    // The menus drawn in `appearance`, the About item badged and the bar brought up to date: the badged label, once
    // GTK made it (nullptr when it never did).
    GtkWidget* badgedIn(Appearance appearance)
    {
        g_object_set(
            gtk_settings_get_default(), "gtk-application-prefer-dark-theme", appearance == Appearance::Dark, nullptr);
        badge(app(), true);
        bar().update(app());
        GtkWidget* label = nullptr;
        static_cast<void>(runUntil([&] { return (label = labelUnder(barWidget(), kBadged)) != nullptr; }));
        return label;
    }
    // The About item plain again.
    void unbadge()
    {
        badge(app(), false);
        bar().update(app());
    }
};

TEST_F(MenuBarBadgeTest, TheAboutBadgeIsItalicSmallerAndInTheSecondaryColourOfTheMenusAppearance)
{
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
        GtkWidget* label = badgedIn(appearance);
        ASSERT_NE(label, nullptr);
        const RunLook about = lookAt(label, 0);
        EXPECT_FALSE(about.italic);
        EXPECT_EQ(about.scale, 1);
        EXPECT_EQ(about.colour, "theme");
        const RunLook shown = lookAt(label, static_cast<int>(kBadged.find("Update")));
        EXPECT_TRUE(shown.italic);
        EXPECT_NEAR(shown.scale, 12.0 / 14.0, 0.001);
        EXPECT_EQ(shown.colour, expectedSecondary(appearance));
        unbadge();
    }
}

TEST_F(MenuBarBadgeTest, TheBadgedAboutItemIsDrawnInItsMenuReadablyAndStillPerforms)
{
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
        GtkWidget* label = badgedIn(appearance);
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(showWindow());
        GtkWidget* menu = gtk_widget_get_ancestor(label, GTK_TYPE_POPOVER);
        ASSERT_NE(menu, nullptr);
        gtk_popover_popup(GTK_POPOVER(menu));
        ASSERT_TRUE(runUntil([label] { return gtk_widget_get_mapped(label) != FALSE; }));
        ASSERT_TRUE(waitForPaint(GTK_NATIVE(menu)));

        // Both runs read against the menu; the badge is drawn apart from the title (smaller, in another colour).
        const DrawnPicture picture = DrawnPicture::of(menu);
        const Box box = boxOf(label, menu);
        PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
        int layoutX = 0;
        int layoutY = 0;
        gtk_label_get_layout_offsets(GTK_LABEL(label), &layoutX, &layoutY);
        PangoRectangle badgeStart{};
        pango_layout_index_to_pos(layout, static_cast<int>(kBadged.find("Update")), &badgeStart);
        const int split = box.x + PANGO_PIXELS(badgeStart.x);
        const test::TextColours title = test::textColours(picture.inside(Box{box.x, box.y, split - box.x, box.height}));
        const test::TextColours shown =
            test::textColours(picture.inside(Box{split, box.y, box.x + box.width - split, box.height}));
        EXPECT_GE(title.contrast, 4.5) << title.describe();
        EXPECT_GE(shown.contrast, 4.5) << shown.describe();
        EXPECT_LT(shown.contrast, title.contrast) << "the badge in the secondary colour";
        gtk_popover_popdown(GTK_POPOVER(menu));
        unbadge();
    }
    // A click still performs the item, and without the badge the title is plain again.
    badge(app(), true);
    EXPECT_TRUE(bar().click({"Corvane II", kBadged}));
    ASSERT_TRUE(runUntil([this] { return !controller.performed.empty(); }));
    EXPECT_EQ(controller.performed, std::vector<std::string>{"about"});
    unbadge();
    GtkWidget* plain = nullptr;
    ASSERT_TRUE(runUntil([&] { return (plain = labelUnder(barWidget(), "About")) != nullptr; }));
    EXPECT_FALSE(lookAt(plain, 0).italic);
    EXPECT_EQ(labelUnder(barWidget(), kBadged), nullptr);
}

} // namespace
} // namespace cvii::platform::test_desktop
