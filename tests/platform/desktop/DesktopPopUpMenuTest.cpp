// A pop-up button's menu on the desktop as a person uses it with the mouse: the menu shows the kit's submenus,
// check marks, separators and disabled items and leaves out hidden ones; an item chosen two submenus down reaches
// its action through the kit's menu tracking, and the menu opened again shows the new mark.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/MainQueue.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiPopUpButton.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/WidgetSearch.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::platform::test_desktop {
namespace {

// Takes "pick:" from the menu's items: notes the item's title and marks it alone among its siblings.
class Picker final : public ActionTarget {
public:
    bool respondsTo(std::string_view action) const override { return action == "pick:"; }
    void perform(std::string_view /*action*/, const ActionSender& sender) override
    {
        MenuItem* item = std::get<MenuItem*>(sender);
        picked.push_back(item->title());
        for (MenuItem* sibling : item->menu()->items()) {
            sibling->setState(sibling == item ? ControlState::On : ControlState::Off);
        }
    }

    std::vector<std::string> picked;
};

class DesktopPopUpMenuTest : public DesktopKitTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ready());
        window = std::make_unique<Window>(kit(), Rect(0, 0, 640, 480), WindowStyleMask{WindowStyle::Titled});
        window->setTitle("Player");
        popUp = std::make_shared<PopUpButton>(Rect(20, 20, 160, 26), true);
        popUp->setMenu(makeMenu());
        window->contentView().addSubview(popUp);
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(runUntilDrawn(*window));
        settle();
    }

    MenuItem& add(Menu& menu, const std::string& title, ControlState state = ControlState::Off)
    {
        MenuItem& item = menu.addItem(title, "pick:");
        item.setTarget(Target::object(picker));
        item.setState(state);
        return item;
    }

    Menu& addSubmenu(Menu& menu, const std::string& title)
    {
        return menu.addItem(std::make_unique<MenuItem>(title)).setSubmenu(std::make_unique<Menu>(title));
    }

    // Shaped like the player's Subtitles menu: a title item, tracks, and the Appearance and Forced Only submenus.
    std::unique_ptr<Menu> makeMenu()
    {
        auto menu = std::make_unique<Menu>("Subtitles");
        menu->addItem(std::make_unique<MenuItem>("Subtitles"));
        add(*menu, "Off", ControlState::On);
        add(*menu, "English");
        add(*menu, "Commentary", ControlState::Mixed);
        add(*menu, "Damaged Track").setEnabled(false);
        add(*menu, "Secret Track").setHidden(true);
        menu->addSeparator();
        Menu& appearance = addSubmenu(*menu, "Appearance");
        Menu& size = addSubmenu(appearance, "Size");
        add(size, "Small");
        add(size, "Medium", ControlState::On);
        add(size, "Large");
        addSubmenu(appearance, "Color");
        Menu& forced = addSubmenu(*menu, "Forced Only");
        add(forced, "English (Forced)");
        return menu;
    }

    GtkWidget* popUpWidget() { return mirror(*window).widgetFor(*popUp); }

    // The popover of the pop-up's menu on the screen now; nullptr for none.
    GtkWidget* shownPopover()
    {
        for (GtkWidget* child = gtk_widget_get_first_child(popUpWidget()); child != nullptr;
             child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child) && gtk_widget_get_width(child) > 0) {
                return child;
            }
        }
        return nullptr;
    }

    // The popover the pop-up opened, once it is on the screen; nullptr when none opened.
    GtkWidget* openedPopover()
    {
        runUntil([&] { return shownPopover() != nullptr; });
        settle();
        return shownPopover();
    }

    GtkWidget* openByClick()
    {
        const auto [x, y] = screenCentre(popUpWidget());
        if (!xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"})) {
            return nullptr;
        }
        return openedPopover();
    }

    // Clicks the shown item titled `title` once it stands still (a submenu slides in); false when none is shown.
    bool clickItem(GtkWidget* popover, const std::string& title)
    {
        GtkWidget* label = nullptr;
        std::pair<int, int> place{-1, -1};
        const bool still = runUntil([&] {
            label = findLabel(popover, title);
            if (label == nullptr) {
                return false;
            }
            const auto now = screenCentre(label);
            settle();
            const bool same = now == place && now == screenCentre(label);
            place = now;
            return same;
        });
        return still &&
            xdotool({"mousemove", "--sync", std::to_string(place.first), std::to_string(place.second), "click", "1"});
    }

    // The menu item widget (GTK's model button) that shows `label`.
    static GtkWidget* itemOf(GtkWidget* label)
    {
        for (GtkWidget* widget = label; widget != nullptr; widget = gtk_widget_get_parent(widget)) {
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "role") != nullptr) {
                return widget;
            }
        }
        return nullptr;
    }

    enum class Mark {
        None,
        Unchecked,
        Checked,
        Dot,
    };
    // The mark the shown item titled `title` carries: its model button's role (check or radio) and whether on.
    static Mark markOf(GtkWidget* popover, const std::string& title)
    {
        GtkWidget* item = itemOf(findLabel(popover, title));
        if (item == nullptr) {
            return Mark::None;
        }
        int role = 0;
        gboolean active = FALSE;
        g_object_get(item, "role", &role, "active", &active, nullptr);
        // GTK's item roles are its own type: read by their names.
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(item), "role");
        auto* roles = static_cast<GEnumClass*>(g_type_class_ref(spec->value_type));
        const GEnumValue* value = g_enum_get_value(roles, role);
        const std::string name = value != nullptr ? value->value_nick : "";
        g_type_class_unref(roles);
        if (name == "check") {
            return active ? Mark::Checked : Mark::Unchecked;
        }
        if (name == "radio" && active) {
            return Mark::Dot;
        }
        return Mark::None;
    }

    static bool hasShownSeparator(GtkWidget* root)
    {
        return findWidget(root, [](GtkWidget* widget) {
                   return GTK_IS_SEPARATOR(widget) && gtk_widget_get_mapped(widget);
               }) != nullptr;
    }

    Picker picker;
    std::unique_ptr<Window> window;
    std::shared_ptr<PopUpButton> popUp;
};

TEST_F(DesktopPopUpMenuTest, TheMenuShowsSubmenusMarksSeparatorsAndDisabledItems)
{
    // What keeps itself up while a menu is used hears of the menu from its opening to its closing.
    int began = 0;
    int ended = 0;
    const auto token = kit().menuTracking().addObserver([&](Menu&) { ++began; }, [&](Menu&) { ++ended; });
    GtkWidget* popover = openByClick();
    ASSERT_NE(popover, nullptr) << "the click opened no menu";
    EXPECT_EQ(began, 1);
    EXPECT_EQ(ended, 0);

    for (const char* shown : {"Off", "English", "Commentary", "Damaged Track", "Appearance", "Forced Only"}) {
        EXPECT_NE(findLabel(popover, shown), nullptr) << shown;
    }
    EXPECT_EQ(findLabel(popover, "Subtitles"), nullptr) << "a pull-down's title item is not a choice";
    EXPECT_EQ(findLabel(popover, "Secret Track"), nullptr) << "a hidden item is shown";
    EXPECT_EQ(findLabel(popover, "Small"), nullptr) << "a submenu's items are shown before it is opened";
    EXPECT_TRUE(hasShownSeparator(popover));

    EXPECT_EQ(markOf(popover, "Off"), Mark::Checked);
    EXPECT_EQ(markOf(popover, "English"), Mark::None);
    EXPECT_EQ(markOf(popover, "Commentary"), Mark::Dot);
    GtkWidget* damaged = itemOf(findLabel(popover, "Damaged Track"));
    ASSERT_NE(damaged, nullptr);
    EXPECT_FALSE(gtk_widget_is_sensitive(damaged));
    EXPECT_TRUE(gtk_widget_is_sensitive(itemOf(findLabel(popover, "English"))));

    // A click on the disabled item chooses nothing and leaves the menu open: the next click, on a submenu, still
    // lands in it and opens that submenu.
    ASSERT_TRUE(clickItem(popover, "Damaged Track"));
    ASSERT_TRUE(clickItem(popover, "Appearance"));
    EXPECT_TRUE(runUntil([&] { return findLabel(popover, "Size") != nullptr; })) << "the menu closed";
    EXPECT_EQ(ended, 0) << "the menu was heard closing while it was open";

    // Escape closes it: nothing chosen, and the observers hear it close.
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(runUntil([&] { return shownPopover() == nullptr && ended >= 1; }));
    EXPECT_TRUE(picker.picked.empty());
    EXPECT_EQ(began, ended) << "every opening heard has its closing";
    kit().menuTracking().removeObserver(token);
}

TEST_F(DesktopPopUpMenuTest, AnItemTwoSubmenusDownIsChosenAndShowsItsMarkNextTime)
{
    GtkWidget* popover = openByClick();
    ASSERT_NE(popover, nullptr) << "the click opened no menu";
    ASSERT_TRUE(clickItem(popover, "Appearance"));
    ASSERT_TRUE(clickItem(popover, "Size"));
    ASSERT_TRUE(clickItem(popover, "Large"));
    ASSERT_TRUE(runUntil([&] { return !picker.picked.empty(); })) << "the submenu's item never reached its action";
    EXPECT_EQ(picker.picked, std::vector<std::string>{"Large"});
    EXPECT_EQ(popUp->menu().itemAtTitlePath({"Appearance", "Size", "Large"})->state(), ControlState::On);
    const std::vector<std::string> lines = journalLines();
    const auto tracked = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(R"("action":"tracking-began")") != std::string::npos;
    });
    EXPECT_EQ(tracked, 1) << "the menu was tracked once for the one choice";

    // Opened again, the submenu shows the new mark.
    ASSERT_TRUE(runUntil([&] { return shownPopover() == nullptr; })) << "the menu stayed open after the choice";
    popover = openByClick();
    ASSERT_NE(popover, nullptr) << "the menu did not open again";
    ASSERT_TRUE(clickItem(popover, "Appearance"));
    ASSERT_TRUE(clickItem(popover, "Size"));
    ASSERT_TRUE(runUntil([&] { return markOf(popover, "Large") == Mark::Checked; }));
    EXPECT_EQ(markOf(popover, "Medium"), Mark::None);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
}

// A player refills its menus as it learns its tracks: a menu replaced around a click, or while it is open, neither
// swallows the click nor closes the open menu.
TEST_F(DesktopPopUpMenuTest, AClickOpensTheMenuWhileTheMenuIsRefilled)
{
    int refills = 0;
    const TimerId refilling =
        kit().mainQueue().addTimer(std::chrono::milliseconds(20), TimerRepeat::Repeating, kCommonModes, [&] {
            popUp->setMenu(makeMenu());
            popUp->selectItem(0);
            popUp->setEnabled(true);
            popUp->setToolTip("Subtitles " + std::to_string(++refills));
        });
    for (int click = 0; click < 3; ++click) {
        GtkWidget* popover = openByClick();
        ASSERT_NE(popover, nullptr) << "click " << click << " opened no menu";
        const int before = refills;
        ASSERT_TRUE(runUntil([&] { return refills >= before + 3; }));
        settle();
        EXPECT_EQ(shownPopover(), popover) << "click " << click << ": a refill closed the open menu";
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        ASSERT_TRUE(runUntil([&] { return shownPopover() == nullptr; }));
    }
    kit().mainQueue().cancelTimer(refilling);
}

// A pop-up hidden while its menu is open (a player's strip hiding itself) closes the menu: the kit hears it close,
// the menu does not come back when the pop-up shows again, and the next click opens it.
TEST_F(DesktopPopUpMenuTest, APopUpHiddenWithItsMenuOpenClosesTheMenuAndOpensItAgainOnTheNextClick)
{
    int began = 0;
    int ended = 0;
    const auto token = kit().menuTracking().addObserver([&](Menu&) { ++began; }, [&](Menu&) { ++ended; });
    ASSERT_NE(openByClick(), nullptr) << "the first click opened no menu";
    // From a main-queue task, as a strip's hide timer does it.
    kit().mainQueue().post([this] { popUp->setHidden(true); }, kCommonModes);
    EXPECT_TRUE(runUntil([&] { return shownPopover() == nullptr && ended == 1; })) << "the hidden pop-up's menu stayed";
    kit().mainQueue().post([this] { popUp->setHidden(false); }, kCommonModes);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(popUpWidget()) != FALSE; }));
    settle();
    EXPECT_EQ(shownPopover(), nullptr) << "the menu came back with its pop-up";

    EXPECT_NE(openByClick(), nullptr) << "the click after the hide opened no menu";
    EXPECT_EQ(began, 2) << "the menu opened on the screen was heard opening once";
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(runUntil([&] { return shownPopover() == nullptr && ended == began; }))
        << "every opening heard has its closing";
    kit().menuTracking().removeObserver(token);
}

} // namespace
} // namespace cvii::platform::test_desktop
