// The Appearance menu: its items and marks, what a choice saves and reports, and what it leaves alone.
#include "main/player/LibrarySubtitleAppearanceController.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/UserDefaults.h"
#include "platform/ui/UiMenuItem.h"
#include "tests/support/Sandbox.h"

namespace cvii::player {
namespace {

using Appearance = LibrarySubtitleAppearance;
using platform::ControlState;
using platform::Menu;
using platform::MenuItem;

// The titles of a submenu's items that are marked.
std::vector<std::string> marked(const Menu& menu, std::string_view submenu)
{
    std::vector<std::string> titles;
    // The title must name an existing item that has a submenu, as neither lookup is checked for
    // null.
    for (const MenuItem* item : menu.itemWithTitle(submenu)->submenu()->items()) {
        if (item->state() == ControlState::On) {
            titles.push_back(item->title());
        }
    }
    return titles;
}

// Tests build their own controllers on this one store, so a second controller on the same defaults
// stands for a later run of the program.
class LibrarySubtitleAppearanceControllerTest : public test::SandboxedTest {
protected:
    platform::UserDefaults defaults{sandbox().path("config/corvane/corvanesuite.mac.json")};

    // Picks the item at `path` as a person would: its action sent to its target with the item as sender.
    static void choose(Menu& menu, const std::vector<std::string>& path)
    {
        MenuItem* item = menu.itemAtTitlePath(path);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->target().kind(), platform::Target::Kind::Object);
        ASSERT_TRUE(item->target().object()->respondsTo(item->action()));
        // Going through target and action instead of calling the controller directly also tests
        // the wiring of the item: a wrong target or an action name the target does not answer to
        // fails in the checks above.
        item->target().object()->perform(item->action(), item);
    }
};

TEST_F(LibrarySubtitleAppearanceControllerTest, TheMenuListsEveryValueInOrderAndMarksTheCurrentOnes)
{
    LibrarySubtitleAppearanceController controller(defaults);
    // Set before the menu is made, because the marks are expected to be right from the start,
    // without any update of the menu. All four values differ from the default, so a menu that
    // marked the defaults would fail in each submenu.
    controller.setAppearance(
        {Appearance::Size::Larger, Appearance::Color::Cyan, Appearance::Opacity::Medium, Appearance::Edge::Shadow});
    const auto menu = controller.makeMenu();
    EXPECT_EQ(menu->title(), "Appearance");
    // The top menu needs no delegate as its items carry no changing marks; the submenus have the
    // controller as theirs, which lets them refresh their marks.
    EXPECT_EQ(menu->delegate(), nullptr);
    std::vector<std::string> top;
    for (const MenuItem* item : menu->items()) {
        top.push_back(item->isSeparator() ? "-" : item->title());
    }
    EXPECT_EQ(top, (std::vector<std::string>{"Size", "Color", "Opacity", "Outline", "-", "Restore Defaults"}));
    const std::vector<std::pair<std::string, std::vector<std::string>>> submenus{
        {"Size", {"Smaller", "Original", "Larger", "Largest"}},
        {"Color", {"Original", "White", "Yellow", "Cyan", "Green"}},
        {"Opacity", {"100%", "85%", "70%", "50%"}},
        {"Outline", {"Original", "Add Black Outline", "Add Drop Shadow"}},
    };
    for (const auto& [title, expected] : submenus) {
        const MenuItem* parent = menu->itemWithTitle(title);
        ASSERT_NE(parent, nullptr);
        // A parent item only opens its submenu, so it has no action of its own.
        EXPECT_TRUE(parent->action().empty()) << title;
        const Menu* submenu = parent->submenu();
        ASSERT_NE(submenu, nullptr);
        EXPECT_EQ(submenu->title(), title);
        EXPECT_EQ(submenu->delegate(), &controller);
        std::vector<std::string> titles;
        for (const MenuItem* item : submenu->items()) {
            titles.push_back(item->title());
            // The items of all four submenus share one action, so the action name alone does not
            // tell which value was chosen.
            EXPECT_EQ(item->action(), "selectAppearance:");
            EXPECT_TRUE(item->keyEquivalent().empty());
        }
        EXPECT_EQ(titles, expected);
    }
    // Comparing the whole list of marked titles also proves that no second item in the submenu is
    // marked.
    EXPECT_EQ(marked(*menu, "Size"), std::vector<std::string>{"Larger"});
    EXPECT_EQ(marked(*menu, "Color"), std::vector<std::string>{"Cyan"});
    EXPECT_EQ(marked(*menu, "Opacity"), std::vector<std::string>{"70%"});
    EXPECT_EQ(marked(*menu, "Outline"), std::vector<std::string>{"Add Drop Shadow"});
    // This item is a command and not a value, so it stays unmarked whatever the appearance is.
    EXPECT_EQ(menu->itemWithTitle("Restore Defaults")->state(), ControlState::Off);
}

TEST_F(LibrarySubtitleAppearanceControllerTest, AChangeIsSavedReportedOnceAndMarkedAtOnce)
{
    LibrarySubtitleAppearanceController controller(defaults);
    std::vector<Appearance> reported;
    controller.onChange = [&](const Appearance& appearance) {
        reported.push_back(appearance);
    };
    const auto menu = controller.makeMenu();
    // Nothing has been stored yet, so the mark stands on the default size.
    EXPECT_EQ(marked(*menu, "Size"), std::vector<std::string>{"Original"});

    choose(*menu, {"Size", "Largest"});
    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_EQ(reported[0].size, Appearance::Size::Largest);
    EXPECT_EQ(controller.appearance().size, Appearance::Size::Largest);
    // The mark has moved in the menu that is already built, without a call to menuNeedsUpdate.
    EXPECT_EQ(marked(*menu, "Size"), std::vector<std::string>{"Largest"});
    // What is stored must be exactly the text json() gives, byte for byte.
    EXPECT_EQ(defaults.data(kSubtitleAppearanceKey), controller.appearance().json());
    // The next run starts from what was saved.
    EXPECT_EQ(LibrarySubtitleAppearanceController(defaults).appearance().size, Appearance::Size::Largest);
}

TEST_F(LibrarySubtitleAppearanceControllerTest, ChoosingWhatIsAlreadyCurrentWritesAndReportsNothing)
{
    // An extra key the decoder ignores shows whether the stored bytes were written again.
    const std::string stored = R"({"color":"Original","edge":"Original","extra":1,"opacity":100,"size":120})";
    // Stored before the controller is built, so that the controller starts from it: size 120 is
    // read as Larger. Writing the appearance back would drop the extra key and so change the
    // stored bytes.
    ASSERT_TRUE(defaults.setData(kSubtitleAppearanceKey, stored).has_value());
    LibrarySubtitleAppearanceController controller(defaults);
    ASSERT_EQ(controller.appearance().size, Appearance::Size::Larger);
    int changes = 0;
    controller.onChange = [&](const Appearance&) {
        ++changes;
    };
    const auto menu = controller.makeMenu();
    // Somebody moved the mark by hand: a choice that changes nothing leaves it too.
    menu->itemAtTitlePath({"Size", "Smaller"})->setState(ControlState::On);

    choose(*menu, {"Size", "Larger"});
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(defaults.data(kSubtitleAppearanceKey), stored);
    // Both marks remain: "Smaller" was set by hand and "Larger" is the real one. A refresh of the
    // submenu would have cleared the first, so this shows that the choice ended before any
    // marking.
    EXPECT_EQ(marked(*menu, "Size"), (std::vector<std::string>{"Smaller", "Larger"}));
}

TEST_F(LibrarySubtitleAppearanceControllerTest, RestoreDefaultsStoresTheDefaultOnlyWhenSomethingDiffers)
{
    LibrarySubtitleAppearanceController controller(defaults);
    int changes = 0;
    controller.onChange = [&](const Appearance&) {
        ++changes;
    };
    auto menu = controller.makeMenu();
    // The appearance is already the default, so the command ends without a report and without
    // creating a stored value.
    choose(*menu, {"Restore Defaults"});
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(defaults.data(kSubtitleAppearanceKey));

    choose(*menu, {"Color", "Yellow"});
    choose(*menu, {"Opacity", "50%"});
    // One report for each of the two choices; the restore that follows resets both values but adds
    // only one more.
    EXPECT_EQ(changes, 2);
    choose(*menu, {"Restore Defaults"});
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(controller.appearance().isDefault());
    // Restoring writes the default out in full and does not remove the key, so a store that was
    // changed and restored differs from one never touched.
    EXPECT_EQ(defaults.data(kSubtitleAppearanceKey), Appearance{}.json());
    EXPECT_EQ(menu->itemWithTitle("Restore Defaults")->state(), ControlState::Off);
    // The submenus catch up when they open next.
    EXPECT_EQ(marked(*menu, "Color"), std::vector<std::string>{"Yellow"});
    // The delegate is called by hand in place of a real opening, once for each submenu, since a
    // call covers only the menu it is given.
    for (const char* title : {"Color", "Opacity"}) {
        Menu& submenu = *menu->itemWithTitle(title)->submenu();
        submenu.delegate()->menuNeedsUpdate(submenu);
    }
    EXPECT_EQ(marked(*menu, "Color"), std::vector<std::string>{"Original"});
    EXPECT_EQ(marked(*menu, "Opacity"), std::vector<std::string>{"100%"});
}

TEST_F(LibrarySubtitleAppearanceControllerTest, AStoredValueOutsideTheListsGivesTheDefault)
{
    ASSERT_TRUE(
        defaults.setData(kSubtitleAppearanceKey, R"({"color":"Magenta","edge":"Original","opacity":100,"size":120})")
            .has_value());
    // The size of 120 is valid on its own, yet it is dropped with the unknown colour: a stored
    // value counts as a whole or not at all.
    EXPECT_TRUE(LibrarySubtitleAppearanceController(defaults).appearance().isDefault());
}

TEST_F(LibrarySubtitleAppearanceControllerTest, ACopiedMenuStillReachesTheController)
{
    // The subtitle pop-up installs a copy of the menu it is given.
    LibrarySubtitleAppearanceController controller(defaults);
    int changes = 0;
    controller.onChange = [&](const Appearance&) {
        ++changes;
    };
    // Only the copy is kept by the test, so the choice below has to reach the controller through
    // the target copied with the item.
    const auto copy = controller.makeMenu()->copy();
    choose(*copy, {"Outline", "Add Black Outline"});
    EXPECT_EQ(changes, 1);
    // The mark must move in the copy, which is the menu the choice was made in, and not only in
    // the menu the controller made.
    EXPECT_EQ(marked(*copy, "Outline"), std::vector<std::string>{"Add Black Outline"});
    // With the delegate copied as well, a submenu of the copy can still refresh its marks when it
    // opens.
    EXPECT_EQ(copy->itemWithTitle("Outline")->submenu()->delegate(), &controller);
}

} // namespace
} // namespace cvii::player
