// The menu bar the controller builds, how its keys are routed, and the menu self-test's verdict on it.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/entry/MenuSelfTest.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/ToolRun.h"

namespace cvii::entry {
namespace {

using platform::KeyModifier;
using platform::KeyModifiers;
using platform::Menu;
using platform::MenuItem;

// Tests either call build(), which only builds the menus, or launch() when they need the
// controller's window as well. The helpers read the menu bar from app() on each call, so they show
// its present state.
class MenuBarTest : public test::ShellKitTest {
protected:
    // Builds the menu bar of a run with these runtime values and this bundle.
    void build(bool freshInstallation, platform::Bundle bundle = {})
    {
        shell::RuntimeValues runtime;
        runtime.freshInstallation = freshInstallation;
        // The order matters: the kit gets its values and bundle first, and buildMenus then runs on
        // the controller of that kit.
        reopenKit(runtime, std::move(bundle));
        controller().buildMenus();
    }

    // A bundle whose resource folder holds `folders` (made in the sandbox).
    platform::Bundle bundleWith(const std::vector<std::string>& folders)
    {
        // Only the folder is made. The executable is just a path from which forExecutable works
        // out the bundle, and no file is written for it.
        const auto executable = sandbox().makeFolder("Corvane II.app/Contents/MacOS") / "CorvaneII";
        sandbox().makeFolder("Corvane II.app/Contents/Resources");
        for (const auto& folder : folders) {
            // An entry may be nested, such as "First Launch/Third Party Notices".
            sandbox().makeFolder("Corvane II.app/Contents/Resources/" + folder);
        }
        return platform::Bundle::forExecutable(executable);
    }

    // Finds a top-level menu by the title of its item in the bar. The bar must have been built,
    // since mainMenu() is used without a null check. A missing menu is reported as a failure
    // without ending the test, and the caller gets the empty noMenu_ so that it still holds a
    // valid reference.
    Menu& menu(std::string_view title)
    {
        MenuItem* item = app().mainMenu()->itemWithTitle(title);
        if (item == nullptr || item->submenu() == nullptr) {
            ADD_FAILURE() << "no menu " << title;
            return noMenu_;
        }
        return *item->submenu();
    }

    // One line per item: "title -> action [keys] target", "—" for a separator, the submenu's lines indented.
    std::vector<std::string> describe(const Menu& shown, const std::string& indent = {})
    {
        std::vector<std::string> lines;
        for (const MenuItem* item : shown.items()) {
            // A separator is finished here, so no title, action or target is written for it.
            if (item->isSeparator()) {
                lines.push_back(indent + "—");
                continue;
            }
            std::string line = indent + item->title();
            // An item that only opens a submenu has no action and loses the arrow, as in "Show
            // Library Folders (chain)".
            if (!item->action().empty()) {
                line += " -> " + item->action();
            }
            if (!item->keyEquivalent().empty()) {
                // The modifiers are written in a fixed order, whatever order they were set in:
                // Redo with Command and Shift on "z" gives "[shift-cmd-z]". Without a key the
                // whole bracket is left out, even if a modifier mask is set.
                const KeyModifiers keys = item->keyEquivalentModifierMask();
                line += std::string(" [") + (keys.includes(KeyModifier::Control) ? "ctrl-" : "") +
                    (keys.includes(KeyModifier::Option) ? "opt-" : "") +
                    (keys.includes(KeyModifier::Shift) ? "shift-" : "") +
                    (keys.includes(KeyModifier::Command) ? "cmd-" : "") + item->keyEquivalent() + "]";
            }
            // The target is written for each item that is not a separator, so a command that
            // should go to the controller but has been left on the responder chain changes the
            // line.
            line += " " + targetName(item->target());
            lines.push_back(line);
            // The submenu's lines follow their parent directly, two spaces deeper per level, so
            // the flat list still shows the nesting.
            if (item->submenu() != nullptr) {
                const auto inner = describe(*item->submenu(), indent + "  ");
                lines.insert(lines.end(), inner.begin(), inner.end());
            }
        }
        return lines;
    }

private:
    // A member rather than a local, because menu() returns a reference to it.
    Menu noMenu_;

    // An object target is compared by address with the fixture's present controller, so a target
    // left on any other object reads "(other object)" and fails the comparison.
    std::string targetName(const platform::Target& target)
    {
        switch (target.kind()) {
        case platform::Target::Kind::ResponderChain:
            return "(chain)";
        case platform::Target::Kind::Application:
            return "(application)";
        case platform::Target::Kind::Object:
            return target.object() == &controller() ? "(controller)" : "(other object)";
        }
        // Reached only by a kind outside the three above.
        return "?";
    }
};

// A text view that has the keyboard: it takes the editing commands, and would take "terminate:" too if the Quit
// item went along the responder chain.
class EditingView final : public platform::View {
public:
    // Lets makeFirstResponder succeed, which KeysReachTheirCommands asserts before it sends any
    // key.
    bool acceptsFirstResponder() const override { return true; }
    bool respondsTo(std::string_view action) const override
    {
        return action == "undo:" || action == "redo:" || action == "terminate:";
    }
    void perform(std::string_view action, const platform::ActionSender& /*sender*/) override
    {
        performed.emplace_back(action);
    }
    // Holds copies in the order of arrival, since perform receives only a view of the action's
    // name.
    std::vector<std::string> performed;
};

// Compares the whole bar, so an item that is added, dropped, moved or given another key or target
// fails here. An intended menu change has to be made in the expected lists too.
TEST_F(MenuBarTest, HoldsEveryMenuItemWithItsActionKeyAndTarget)
{
    // An older installation with a notices folder is the run that shows the optional items: the
    // two version items under Corvane and the notices item under Help.
    build(false, bundleWith({"Open Source Notices"}));
    std::vector<std::string> titles;
    for (const MenuItem* top : app().mainMenu()->items()) {
        // Both titles are recorded because the bar item and its submenu each carry one; a bar item
        // without a submenu would read "none".
        titles.push_back(top->title() + "/" + (top->submenu() != nullptr ? top->submenu()->title() : "none"));
    }
    EXPECT_EQ(
        titles,
        (std::vector<std::string>{
            "Corvane II/Corvane II",
            "File/File",
            "Edit/Edit",
            "Corvane/Corvane",
            "Library/Library",
            "View/View",
            "Window/Window",
            "Help/Help"}));

    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"Corvane II",
         {"About -> about (controller)",
          "—",
          "Settings… -> preferences [cmd-,] (controller)",
          "—",
          "Hide Corvane II -> hide: [cmd-h] (chain)",
          "Show All -> unhideAllApplications: (chain)",
          "—",
          "Quit Corvane II -> terminate: [cmd-q] (application)"}},
        {"File",
         {"Show Library Folders (chain)",
          "  Movies -> openMovies (controller)",
          "  TV Shows -> openTV (controller)",
          "  Music -> openMusic (controller)",
          "  Movie Extras -> openExtras (controller)",
          "  Temporary Disc Rips -> openStaging (controller)",
          "—",
          "Library & Metadata… -> showMetadata (controller)",
          "—",
          "Close Window -> performClose: [cmd-w] (chain)"}},
        {"Edit",
         {"Undo -> undo: [cmd-z] (chain)",
          "Redo -> redo: [shift-cmd-z] (chain)",
          "Cut -> cut: [cmd-x] (chain)",
          "Copy -> copy: [cmd-c] (chain)",
          "Paste -> paste: [cmd-v] (chain)",
          "Select All -> selectAll: [cmd-a] (chain)"}},
        {"Corvane",
         {"Open / Close Tray -> toggleTray (controller)",
          "Pause / Resume New Discs -> togglePause (controller)",
          "—",
          "Capture & Automation Settings… -> settings (controller)",
          "Compression Settings… -> showCompression (controller)",
          "—",
          "Use Version II -> useV2 (controller)",
          "Restore Version I -> useV1 (controller)"}},
        {"Library",
         {"Movies… -> browseMovies (controller)",
          "TV Shows… -> browseTV (controller)",
          "—",
          "Collection Assistant… -> showCollectionAssistant (controller)",
          "Wishlist… -> showWishlist (controller)"}},
        {"View",
         {"Capture & Filing -> showDashboard (controller)",
          "—",
          "Refresh View -> refresh [cmd-r] (controller)",
          "—",
          "Job History & Reviews -> showHistory (controller)",
          "Awaiting Decryption -> showDecryption (controller)",
          "Saved Encrypted Backups -> showBackups (controller)"}},
        {"Window",
         {"Minimize -> performMiniaturize: [cmd-m] (chain)",
          "Zoom -> performZoom: (chain)",
          "—",
          "Bring All to Front -> arrangeInFront: (chain)"}},
        {"Help",
         {"Corvane II Help… -> showHelp [cmd-?] (controller)",
          "Setup Guide… -> setupGuide (controller)",
          "Help & Support -> openSupport (controller)",
          "Privacy -> openPrivacy (controller)",
          "Keyboard & Command Bar… -> showShortcuts [cmd-/] (controller)",
          "Open Source Notices… -> openSourceNotices (controller)"}},
    };
    for (const auto& [title, items] : expected) {
        SCOPED_TRACE(title);
        EXPECT_EQ(describe(menu(title)), items);
    }
    // Compares addresses: the application must have been given this very menu as its windows menu,
    // not one that merely has the same items.
    EXPECT_EQ(app().windowsMenu(), &menu("Window"));
}

TEST_F(MenuBarTest, AFreshInstallationHasNoVersionItems)
{
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh" : "older installation");
        build(fresh);
        const std::vector<MenuItem*> items = menu("Corvane").items();
        // An older installation has two commands, a separator, two settings items, a separator and
        // two version items, which makes 8; a fresh one lacks the last two and has 6. The
        // assertion must come first, as it ends the test before items[6] and items[7] could be
        // read past the end.
        ASSERT_EQ(items.size(), fresh ? 6U : 8U);
        if (fresh) {
            // With the version items gone, the separator that stood before them is the last item.
            EXPECT_TRUE(items.back()->isSeparator());
        } else {
            EXPECT_EQ(items[6]->title(), "Use Version II");
            EXPECT_EQ(items[7]->title(), "Restore Version I");
        }
    }
}

TEST_F(MenuBarTest, OffersTheOpenSourceNoticesOnlyWhenTheBundleCarriesThem)
{
    struct Case {
        std::string name;
        // A function rather than a ready bundle, because its folders must be made after the loop
        // has removed those of the case before. Bundles built with the table would all share one
        // folder and mix their contents.
        std::function<platform::Bundle()> bundle;
        // The notices item comes last in Help when it is present; otherwise the shortcuts item
        // does. The last title is therefore enough to tell the two outcomes apart.
        std::string lastItem;
    };
    const std::vector<Case> cases = {
        {"no notices folder", [&] { return bundleWith({}); }, "Keyboard & Command Bar…"},
        {"Open Source Notices", [&] { return bundleWith({"Open Source Notices"}); }, "Open Source Notices…"},
        {"First Launch/Third Party Notices",
         [&] { return bundleWith({"First Launch/Third Party Notices"}); },
         "Open Source Notices…"},
        {"only First Launch", [&] { return bundleWith({"First Launch"}); }, "Keyboard & Command Bar…"},
        {"a file named Open Source Notices",
         [&] {
             // bundleWith comes first because it makes the Resources folder that the file goes
             // into. The case shows that the name alone is not enough: the notices must be a
             // folder.
             auto bundle = bundleWith({});
             sandbox().writeFile("Corvane II.app/Contents/Resources/Open Source Notices", "notices");
             return bundle;
         },
         "Keyboard & Command Bar…"},
        {"not in a bundle",
         [&] { return platform::Bundle::forExecutable(sandbox().path("bin/CorvaneII")); },
         "Keyboard & Command Bar…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses the same "Corvane II.app" in the sandbox, so a notices folder left by one
        // case would make the next one offer the item.
        std::filesystem::remove_all(sandbox().path("Corvane II.app"));
        build(false, c.bundle());
        // Guards the back() below, which is undefined on an empty list.
        ASSERT_GT(menu("Help").numberOfItems(), 0U);
        EXPECT_EQ(menu("Help").items().back()->title(), c.lastItem);
    }
}

TEST_F(MenuBarTest, KeysReachTheirCommands)
{
    // A launch is needed here, not just build(), because the editor goes into the controller's
    // window.
    launch();
    // The test keeps its own shared pointer, so it can still read performed after Command-Q.
    auto editor = std::make_shared<EditingView>();
    controller().window()->contentView().addSubview(editor);
    ASSERT_TRUE(controller().window()->makeFirstResponder(editor.get()));

    EXPECT_TRUE(app().performKeyEquivalent("z", {KeyModifier::Shift, KeyModifier::Command}));
    EXPECT_TRUE(app().performKeyEquivalent("z", KeyModifier::Command));
    // The same letter reaches two commands, told apart by Shift alone. The list also proves the
    // order: Shift-Command-Z was sent first and arrives as "redo:".
    EXPECT_EQ(editor->performed, (std::vector<std::string>{"redo:", "undo:"}));

    // Each key's command is seen by what it does: Preferences and Shortcuts ask the dashboard (which waits for its
    // page), Refresh polls, Help opens the help window.
    EXPECT_TRUE(app().performKeyEquivalent(",", KeyModifier::Command));
    EXPECT_EQ(controller().pendingDashboardAction(), "openCorvanePanel('preferences')");
    // The local variable hides the fixture's method of the same name, hence this-> here and below.
    // The count is taken just before the key, so only the difference of one matters and not how
    // often the launch polled.
    const int polls = this->polls();
    EXPECT_TRUE(app().performKeyEquivalent("r", KeyModifier::Command));
    EXPECT_EQ(this->polls(), polls + 1);
    EXPECT_TRUE(app().performKeyEquivalent("?", KeyModifier::Command));
    EXPECT_EQ(controller().libraryWindows().count("help"), 1U);
    EXPECT_TRUE(app().performKeyEquivalent("/", KeyModifier::Command));
    // The shortcuts request has taken the place of the preferences request checked above, so the
    // later key wins while the page is awaited.
    EXPECT_EQ(controller().pendingDashboardAction(), "openCorvanePanel('shortcuts')");

    // Command-Q goes to the application itself, not to the view that has the keyboard.
    EXPECT_TRUE(app().performKeyEquivalent("q", KeyModifier::Command));
    EXPECT_TRUE(app().isTerminated());
    // Still the two earlier commands. The editor answers yes for "terminate:", so a Quit item sent
    // along the responder chain would have added a third entry here.
    EXPECT_EQ(editor->performed, (std::vector<std::string>{"redo:", "undo:"}));
}

// Each case builds a correct menu, spoils one thing and expects the check to fail with status 1,
// one line on err and nothing on out. The unaltered first case shows that the failures come from
// the alterations.
TEST_F(MenuBarTest, TheMenuSelfTestPassesTheBuiltMenuAndNamesWhatIsWrong)
{
    // One message covers all the Quit faults, whether the target, the title or the key is wrong;
    // the other faults share menusLine.
    const std::string quitLine = "The Quit menu must target the application directly.\n";
    const std::string menusLine =
        "Native menus must preserve standard shortcuts and route each command to its intended screen.\n";
    struct Case {
        std::string name;
        std::function<void()> alter;
        int status;
        std::string out;
        std::string err;
    };
    // Looks the item up on each call, because build() runs again for every case and a pointer
    // taken once would belong to an earlier menu.
    const auto quitItem = [this] {
        return menu("Corvane II").itemWithTitle("Quit Corvane II");
    };
    // The alterations run later, inside the loop. In the last one, removeItem(5) counts from 0:
    // Corvane II is 0, File 1, Edit 2, Corvane 3, Library 4 and View 5.
    const std::vector<Case> cases = {
        {"as built", [] {}, 0, "Native Quit menu has the full app name and directly targets the application.\n", ""},
        {"Quit targets the controller",
         [&] { quitItem()->setTarget(platform::Target::object(controller())); },
         1,
         "",
         quitLine},
        {"Quit goes along the responder chain", [&] { quitItem()->setTarget({}); }, 1, "", quitLine},
        {"Quit without the full name", [&] { quitItem()->setTitle("Quit"); }, 1, "", quitLine},
        {"Quit without its key", [&] { quitItem()->setKeyEquivalent(""); }, 1, "", quitLine},
        {"an About item under Help",
         [&] { menu("Help").addItem("About", "about").setTarget(platform::Target::object(controller())); },
         1,
         "",
         menusLine},
        {"Redo with Command only",
         [&] { menu("Edit").itemWithTitle("Redo")->setKeyEquivalentModifierMask(KeyModifier::Command); },
         1,
         "",
         menusLine},
        {"a duplicates item in Library",
         [&] { menu("Library").addItem("Duplicates…", "browseDuplicates"); },
         1,
         "",
         menusLine},
        {"Close Window without its key",
         [&] { menu("File").itemWithTitle("Close Window")->setKeyEquivalent(""); },
         1,
         "",
         menusLine},
        {"no View menu", [&] { app().mainMenu()->removeItem(5); }, 1, "", menusLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding must come before alter(), so that no case inherits the fault of the one
        // before.
        build(false);
        c.alter();
        const auto result = test::runInProcess([&](Streams& streams) { return checkMenuBar(app(), streams); });
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(MenuBarTest, TheMenuSelfTestBuildsTheMenuOfAControllerThatIsNotLaunched)
{
    // The self-test is given the kit's services and not the fixture's controller, and build() is
    // not called, so the menu it passes is one it has built itself.
    const auto result =
        test::runInProcess([&](Streams& streams) { return runMenuSelfTest(shellKit().services(), streams); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Native Quit menu has the full app name and directly targets the application.\n");
    EXPECT_EQ(result.err, "");
    // No window may be left behind, which shows that the menu can be checked without launching.
    EXPECT_TRUE(app().windows().empty());
    EXPECT_EQ(app().mainMenu(), nullptr); // its items targeted the controller, which is gone
}

} // namespace
} // namespace cvii::entry
