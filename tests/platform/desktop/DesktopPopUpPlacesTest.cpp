// A pop-up button opens its menu wherever its widget is drawn: in a window's views, in a window shown as a sheet
// on another window's content, and as an alert sheet's accessory; by a click or, once Tab gave it the keyboard
// focus, by Space. A title longer than the button is cut inside the button.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/internal/DesktopSnapshots.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiPopUpButton.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/WidgetSearch.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::platform::test_desktop {
namespace {

// Drives one pop-up button with real mouse and key input and checks what GTK shows and what the
// kit's PopUpButton reports as selected. SetUp builds the parent window and the button, show puts
// the button in one of the three places and returns its GTK widget, and openedPopover waits for
// the menu that a click or Space opened under that widget. The widget is looked up from the
// parent's GTK window in each place, since both kinds of sheet are drawn inside it. The last test
// writes that window to a picture and compares pixels around the button.
enum class Place {
    Window,
    WindowSheet,
    AlertAccessory
};

// SetUp leaves the pop-up outside any window; a test calls show to place it, so changes to its
// items made before show are in place when the widget is first drawn.
class DesktopPopUpPlacesTest : public DesktopKitTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ready());
        parent = std::make_unique<Window>(
            kit(), Rect(0, 0, 640, 480), WindowStyleMask{WindowStyle::Titled, WindowStyle::Closable});
        parent->setTitle("Movies");
        parent->makeKeyAndOrderFront();
        // With false the first item is a choice like the others, so item 0 starts selected and
        // "Beta Viewer" is index 1. The 280 by 26 size also holds for the alert case, where show
        // sets no frame.
        popUp = std::make_shared<PopUpButton>(Rect(0, 0, 280, 26), false);
        // The tooltip is the key by which show finds the button's widget, so this text and the one
        // searched for there must stay the same.
        popUp->setToolTip("Applications");
        for (const char* name : {"Alpha Player (Default)", "Beta Viewer", "Gamma"}) {
            popUp->addItem(name);
        }
        popUp->selectItem(0);
    }
    // Also called by the test bodies between places. The sheet pointer stays null until show takes
    // its WindowSheet branch, and until then there is nothing to end here.
    void TearDown() override
    {
        if (sheet) {
            parent->endSheet(*sheet);
            sheet->orderOut();
        }
    }

    // Shows the pop-up at `place`; its view widget once drawn, or nullptr.
    GtkWidget* show(Place place)
    {
        if (place == Place::Window) {
            popUp->setFrame(Rect(20, 400, 280, 26));
            parent->contentView().addSubview(popUp);
        } else if (place == Place::WindowSheet) {
            sheet = std::make_unique<Window>(
                kit(), Rect(0, 0, 600, 200), WindowStyleMask{WindowStyle::Titled}, BackingStore::Buffered, false);
            sheet->setTitle("Scan packaging barcode");
            popUp->setFrame(Rect(18, 140, 280, 26));
            sheet->contentView().addSubview(popUp);
            parent->beginSheet(*sheet);
        } else {
            alert = Alert::make(kit());
            alert->setMessageText("Open With");
            alert->setInformativeText("Alien.mkv");
            alert->setAccessoryView(popUp);
            alert->addButton("Open");
            alert->addButton("Cancel");
            // The response is kept so that a test can tell whether the sheet was answered; an
            // empty answer means this callback has not run.
            alert->beginSheetModal(*parent, [this](ModalResponse response) { answer = response; });
        }
        if (!runUntilDrawn(*parent)) {
            return nullptr;
        }
        GtkWidget* found = nullptr;
        // The search is repeated on each poll because the widget may not exist yet. It must be
        // mapped and have a width before its screen centre is worth aiming at.
        runUntil([&] {
            found = findByToolTip(GTK_WIDGET(gtkWindow(*parent)), "Applications");
            return found != nullptr && gtk_widget_get_mapped(found) && gtk_widget_get_width(found) > 0;
        });
        settle();
        return found;
    }

    static GtkWidget* findByToolTip(GtkWidget* root, const char* tip)
    {
        return findWidget(root, [tip](GtkWidget* widget) {
            const char* own = gtk_widget_get_tooltip_text(widget);
            // GTK gives null for a widget without a tooltip, and building a std::string from null
            // is undefined, so the null test must come first.
            return own != nullptr && std::string(own) == tip;
        });
    }

    // The popover the pop-up opened, once it is on the screen; nullptr when none opens.
    GtkWidget* openedPopover(GtkWidget* widget)
    {
        GtkWidget* popover = nullptr;
        // The menu's popover is a direct child of the button's widget, so only that one level is
        // searched. Being mapped is not enough: the wait goes on until it has a width.
        runUntil([&] {
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
                 child = gtk_widget_get_next_sibling(child)) {
                if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child)) {
                    popover = child;
                }
            }
            return popover != nullptr && gtk_widget_get_width(popover) > 0;
        });
        settle(); // placed on the screen before a person aims at its items
        return popover;
    }

    // The shown label of `popover`'s item titled `title`; nullptr for none.
    static GtkWidget* choice(GtkWidget* popover, const std::string& title) { return findLabel(popover, title); }

    // Members are destroyed in reverse order, so the parent, declared first, is still there when
    // the fixture lets go of the sheet and the alert shown on it.
    std::unique_ptr<Window> parent;
    std::unique_ptr<Window> sheet;
    std::shared_ptr<Alert> alert;
    std::shared_ptr<PopUpButton> popUp;
    std::optional<ModalResponse> answer;
};

struct PlaceCase {
    const char* name;
    Place place;
};

const PlaceCase kPlaces[] = {
    {"in the window's views", Place::Window},
    {"in a window shown as a sheet", Place::WindowSheet},
    {"as an alert sheet's accessory", Place::AlertAccessory},
};

TEST_F(DesktopPopUpPlacesTest, AClickOpensTheMenuAndTheChoiceIsSelected)
{
    for (const PlaceCase& c : kPlaces) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so each pass starts by replacing that state.
        // TearDown goes first because it ends the sheet through the parent window, which SetUp
        // then replaces.
        TearDown();
        SetUp();
        GtkWidget* widget = show(c.place);
        ASSERT_NE(widget, nullptr);
        const auto [x, y] = screenCentre(widget);
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}));
        GtkWidget* popover = openedPopover(widget);
        ASSERT_NE(popover, nullptr) << "the click opened no menu";
        GtkWidget* beta = choice(popover, "Beta Viewer");
        ASSERT_NE(beta, nullptr);
        const auto [itemX, itemY] = screenCentre(beta);
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(itemX), std::to_string(itemY), "click", "1"}));
        // The choice arrives through the event loop some time after xdotool returns, so the index
        // is polled instead of read once.
        ASSERT_TRUE(runUntil([&] { return popUp->indexOfSelectedItem() == std::optional<std::size_t>(1); }));
        EXPECT_EQ(popUp->titleOfShownItem(), "Beta Viewer");
    }
}

TEST_F(DesktopPopUpPlacesTest, TabThenSpaceOpensTheMenuOfASheetsPopUp)
{
    for (const PlaceCase& c : kPlaces) {
        if (c.place == Place::Window) {
            continue;
        }
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        GtkWidget* widget = show(c.place);
        ASSERT_NE(widget, nullptr);
        const std::string id = std::to_string(xWindowId(gtkWindow(*parent)));
        // Keys sent by xdotool without a window go to whichever X window has the focus. The
        // parent's id serves for both sheets, as they are drawn in its window.
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", id}));
        // A person tabs until the pop-up has the focus (the sheet's buttons may come first).
        for (int tab = 0; tab < 6 && !gtk_widget_has_focus(widget); ++tab) {
            ASSERT_TRUE(xdotool({"key", "Tab"}));
            // Running out of this second is no failure: the focus may have gone to another button,
            // and the loop then sends the next Tab, up to six.
            runUntil([&] { return gtk_widget_has_focus(widget); }, 1s);
        }
        ASSERT_TRUE(gtk_widget_has_focus(widget)) << "Tab never reached the pop-up";
        ASSERT_TRUE(xdotool({"key", "space"}));
        GtkWidget* popover = openedPopover(widget);
        ASSERT_NE(popover, nullptr) << "Space opened no menu";
        // A closed menu's popover goes away: watch it without keeping it.
        g_object_add_weak_pointer(G_OBJECT(popover), reinterpret_cast<gpointer*>(&popover));
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        // GObject sets popover to null when the widget goes away, so null must be tested before
        // the mapped state is asked for.
        ASSERT_TRUE(runUntil([&] { return popover == nullptr || !gtk_widget_get_mapped(popover); }));
        if (popover != nullptr) {
            // A popover that outlives the wait would later write null to the address of this local
            // variable, so the weak pointer is taken back before the pass ends.
            g_object_remove_weak_pointer(G_OBJECT(popover), reinterpret_cast<gpointer*>(&popover));
        }
        EXPECT_EQ(popUp->indexOfSelectedItem(), std::optional<std::size_t>(0));
        EXPECT_FALSE(answer.has_value()) << "Escape closed the menu, not the sheet";
    }
}

// The drawn window, right of the pop-up's box, shows only the sheet card's plain background: the title stops inside.
TEST_F(DesktopPopUpPlacesTest, ALongTitleIsCutInsideItsBox)
{
    popUp->removeAllItems();
    popUp->addItem("A Very Long Application Name That Its Maker Gave It Without Thinking Of Pop-Up Buttons At All");
    popUp->selectItem(0);
    GtkWidget* widget = show(Place::AlertAccessory);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(gtk_widget_get_width(widget), 280);
    GtkWidget* card = widget;
    // Climbs from the button to the nearest ancestor with the sheet's CSS class; past the root the
    // parent is null, which ends the loop.
    while (card != nullptr && !gtk_widget_has_css_class(card, "cvii-sheet")) {
        card = gtk_widget_get_parent(card);
    }
    ASSERT_NE(card, nullptr);
    GtkWidget* window = GTK_WIDGET(gtkWindow(*parent));
    graphene_point_t box;
    graphene_point_t cardCorner;
    const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    ASSERT_TRUE(gtk_widget_compute_point(widget, window, &origin, &box));
    ASSERT_TRUE(gtk_widget_compute_point(card, window, &origin, &cardCorner));

    const std::filesystem::path file = sandbox().path("sheet.png");
    ASSERT_TRUE(DesktopSnapshots::writePng(window, file));
    GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    ASSERT_NE(texture, nullptr);
    const int width = gdk_texture_get_width(texture);
    std::vector<guchar> pixels(static_cast<std::size_t>(width) * gdk_texture_get_height(texture) * 4);
    // The third argument is the row stride in bytes, four per pixel with no padding, matching the
    // size of the vector.
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    // The point must lie inside the picture. With a width of 640, pixel (10, 2) starts at byte (2
    // * 640 + 10) * 4 = 5160. The fourth byte is left out, and the channel order does not matter
    // because colours are only compared for equality.
    const auto pixel = [&](int x, int y) {
        const guchar* at = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        return std::vector<int>{at[0], at[1], at[2]};
    };
    const int top = static_cast<int>(box.y);
    const int left = static_cast<int>(box.x);
    // Three pixels clear of the box's right edge: a box at x = 100 ends at 380 and the scan starts
    // at 383. Widget coordinates serve directly as picture coordinates here, which needs one pixel
    // per unit.
    const int beyond = left + 280 + 3;
    const int cardRight = static_cast<int>(cardCorner.x) + gtk_widget_get_width(card) - 20;
    ASSERT_GT(cardRight, beyond + 10) << "the card leaves room right of the box";
    // The reference colour is taken at half the box's height of 26, just right of the box; the
    // whole scanned area must match it.
    const std::vector<int> plain = pixel(beyond, top + 13);
    int inked = 0;
    // Covers rows 2 to 23 of the box's 26, leaving out two at the top and two at the bottom.
    for (int y = top + 2; y < top + 24; ++y) {
        for (int x = beyond; x < cardRight; ++x) {
            ASSERT_EQ(pixel(x, y), plain) << "drawn at " << x << "," << y << ", right of the box";
        }
        for (int x = left + 8; x < left + 200; ++x) {
            // Each pixel is compared with one near the left edge of its own row, so a background
            // shaded from top to bottom does not count as ink.
            inked += pixel(x, y) != pixel(left + 4, y) ? 1 : 0;
        }
    }
    // Guards against passing with no title drawn at all, when the area right of the box would be
    // plain too. The count is out of 22 rows by 192 columns, 4224 pixels.
    EXPECT_GT(inked, 50) << "the title is drawn in the box";
}

} // namespace
} // namespace cvii::platform::test_desktop
