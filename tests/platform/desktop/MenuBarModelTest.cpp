/*
 * Checks the GMenu model and the action group that the bar derives from the kit's main menu,
 * without sending any input. A test changes the kit's menu, calls bar().update(app()) and compares
 * the bar's model, its text dump and the states in bar().actions(). A change of the enabled state
 * reaches only the action, while a new title, check mark or visible item replaces the model.
 * Actions are numbered by their place in the menu, so tests find them by their labels with
 * actionAt(). The last test covers the conversion of key equivalents by itself, with no window.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/internal/DesktopMenuModel.h"
#include "tests/platform/desktop/MenuBarFixture.h"

namespace cvii::platform::test_desktop {
namespace {

// A model the test holds on to, so that a rebuilt model can never reuse its address.
class HeldModel {
public:
    // Takes a reference of its own, so the model stays alive after the bar lets go of it; null is
    // accepted and stays null.
    explicit HeldModel(GMenuModel* model)
        : model_(model != nullptr ? G_MENU_MODEL(g_object_ref(model)) : nullptr)
    {
    }
    // The destructor drops exactly one reference, so a copy would drop it a second time.
    HeldModel(const HeldModel&) = delete;
    HeldModel& operator=(const HeldModel&) = delete;
    ~HeldModel()
    {
        if (model_ != nullptr) {
            g_object_unref(model_);
        }
    }
    GMenuModel* get() const { return model_; }

private:
    GMenuModel* model_;
};

TEST_F(MenuBarTest, TheBarShowsTheKitsMenusWithSectionsSubmenusAcceleratorsAndActions)
{
    // Numbers run depth first over the visible commands; menus and submenus take none, and neither
    // does the hidden "Secret". The kit's title "Show_Grid" appears with two underscores because
    // GTK reads a single one as the mark of a mnemonic.
    EXPECT_EQ(
        dumpModel(barModel()),
        "Corvane II {\n"
        "  About [mainmenu.item-0]\n"
        "  --\n"
        "  Hide Corvane II [mainmenu.item-1] <Control>h\n"
        "  --\n"
        "  Quit Corvane II [mainmenu.item-2] <Control>q\n"
        "File {\n"
        "  Show Library Folders {\n"
        "    Movies [mainmenu.item-3]\n"
        "    TV Shows [mainmenu.item-4]\n"
        "  --\n"
        "  Library & Metadata… [mainmenu.item-5]\n"
        "  --\n"
        "  Close Window [mainmenu.item-6] <Control>w\n"
        "View {\n"
        "  Show__Grid [mainmenu.item-7]\n"
        "  Zoom In [mainmenu.item-8] <Control><Alt>equal\n"
        "  Switched Off [mainmenu.item-9]\n"
        "  Nobody Handles [mainmenu.item-10] <Control>n\n"
        "Edit {\n"
        "  Undo [mainmenu.item-11] <Control>z\n"
        "  Redo [mainmenu.item-12] <Shift><Control>z\n"
        "Help {\n"
        "  Corvane II Help… [mainmenu.item-13] <Control>question\n");
    EXPECT_TRUE(gtk_widget_get_visible(barWidget()));
}

TEST_F(MenuBarTest, EachCommandsActionIsEnabledAsTheKitValidatesItAndCheckedAsItsState)
{
    struct Case {
        std::vector<std::string> labels;
        bool enabled;
        int checked; // -1: no check mark, 1: checked
    };
    const std::vector<Case> cases = {
        {{"Corvane II", "About"}, true, -1}, // the controller handles it
        {{"Corvane II", "Hide Corvane II"}, true, -1}, // the application along the responder chain
        {{"Corvane II", "Quit Corvane II"}, true, -1}, // aimed at the application
        {{"File", "Show Library Folders", "Movies"}, true, -1},
        {{"File", "Close Window"}, false, -1}, // no key window to close
        {{"View", "Show__Grid"}, true, 1},
        {{"View", "Zoom In"}, true, -1},
        {{"View", "Switched Off"}, false, -1}, // its own switch is off
        {{"View", "Nobody Handles"}, false, -1}, // no handler, automatic enabling
        {{"Edit", "Undo"}, false, -1},
        {{"Help", "Corvane II Help…"}, true, -1},
    };
    for (const Case& c : cases) {
        // Gives the name as the group knows it, such as "item-0"; the "mainmenu." prefix seen in
        // the dump belongs to the place where a widget looks the group up.
        const std::string action = actionAt(barModel(), c.labels);
        ASSERT_FALSE(action.empty()) << c.labels.back();
        EXPECT_EQ(g_action_group_get_action_enabled(bar().actions(), action.c_str()) != 0, c.enabled)
            << c.labels.back();
        // An action without a check mark has no state, and null comes back for it. Otherwise the
        // caller receives a reference, which is released below.
        GVariant* state = g_action_group_get_action_state(bar().actions(), action.c_str());
        EXPECT_EQ(state == nullptr ? -1 : static_cast<int>(g_variant_get_boolean(state)), c.checked) << c.labels.back();
        if (state != nullptr) {
            g_variant_unref(state);
        }
    }
}

TEST_F(MenuBarTest, AnUnchangedMenuIsNotRebuiltAndAnEnabledChangeOnlySwitchesTheAction)
{
    const HeldModel before(barModel());
    const std::string about = actionAt(barModel(), {"Corvane II", "About"});
    bar().update(app());
    EXPECT_EQ(barModel(), before.get());

    app().mainMenu()->itemWithTitle("Corvane II")->submenu()->itemWithTitle("About")->setEnabled(false);
    bar().update(app());
    // The same pointer means that nothing was rebuilt, so `about`, looked up before the change,
    // still names the right action.
    EXPECT_EQ(barModel(), before.get());
    EXPECT_FALSE(g_action_group_get_action_enabled(bar().actions(), about.c_str()));
}

TEST_F(MenuBarTest, ATitleACheckMarkAnAddedItemAndAShownItemRebuildTheBar)
{
    Menu& file = *app().mainMenu()->itemWithTitle("File")->submenu();
    Menu& view = *app().mainMenu()->itemWithTitle("View")->submenu();
    Menu& help = *app().mainMenu()->itemWithTitle("Help")->submenu();
    struct Step {
        std::string what;
        std::function<void()> change;
        std::string shown; // a line of the new dump
    };
    // The steps build on one another and must stay in this order: the second finds its item by the
    // title that the first one set. "What’s New" follows "item-13" and so becomes 14. "Secret"
    // then appears right after "Zoom In" (8) and takes 9, which moves each later command up by
    // one, "What’s New" to 15.
    const std::vector<Step> steps = {
        {"title",
         [&] { file.itemWithTitle("Library & Metadata…")->setTitle("Library…"); },
         "  Library… [mainmenu.item-5]\n"},
        {"attributed title",
         [&] { file.itemWithTitle("Library…")->setAttributedTitle(AttributedTitle{{"Lib"}, {"rary"}}); },
         "  Library [mainmenu.item-5]\n"},
        {"check mark off",
         [&] { view.itemWithTitle("Show_Grid")->setState(ControlState::Off); },
         "  Show__Grid [mainmenu.item-7]\n"},
        {"item added",
         [&] { addCommand(help, controller, "What’s New", "showHelp"); },
         "  What’s New [mainmenu.item-14]\n"},
        {"hidden item shown", [&] { view.itemWithTitle("Secret")->setHidden(false); }, "  Secret [mainmenu.item-9]\n"},
    };
    for (const Step& step : steps) {
        // Held afresh for each step, because every change must give a model that differs from the
        // one just before it.
        const HeldModel before(barModel());
        step.change();
        bar().update(app());
        EXPECT_NE(barModel(), before.get()) << step.what;
        EXPECT_NE(dumpModel(barModel()).find(step.shown), std::string::npos) << step.what << "\n"
                                                                             << dumpModel(barModel());
    }
    // Looked up after the steps, since numbers may have moved. With its check mark off the item
    // has no state at all, rather than a state of false.
    const std::string grid = actionAt(barModel(), {"View", "Show__Grid"});
    EXPECT_EQ(g_action_group_get_action_state(bar().actions(), grid.c_str()), nullptr);

    // The state is a boolean, so Mixed has to be shown as checked. Only the mark changes and no
    // item moves, so `grid` still names this action.
    view.itemWithTitle("Show_Grid")->setState(ControlState::Mixed);
    bar().update(app());
    GVariant* state = g_action_group_get_action_state(bar().actions(), grid.c_str());
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(g_variant_get_boolean(state));
    g_variant_unref(state);
}

TEST_F(MenuBarTest, WithoutAMainMenuTheBarIsHiddenWithNoActionsAndComesBackWithOne)
{
    app().setMainMenu(nullptr);
    bar().update(app());
    EXPECT_FALSE(gtk_widget_get_visible(barWidget()));
    EXPECT_EQ(g_menu_model_get_n_items(barModel()), 0);
    EXPECT_EQ(dumpModel(barModel()), "");
    // The list is a new array even when it holds no names, and g_strfreev() frees it together with
    // its strings.
    gchar** names = g_action_group_list_actions(bar().actions());
    EXPECT_EQ(g_strv_length(names), 0U);
    g_strfreev(names);

    app().setMainMenu(buildMenuBar(controller));
    bar().update(app());
    EXPECT_TRUE(gtk_widget_get_visible(barWidget()));
    // Numbering starts again from zero with the new menu, so the last command has the same number
    // as in the first dump.
    EXPECT_EQ(actionAt(barModel(), {"Help", "Corvane II Help…"}), "item-13");
}

TEST_F(MenuBarTest, ADetachedWindowLosesItsBarAndActionsAndAnotherWindowGetsItsOwn)
{
    bar().detach(window());
    // A widget is still found after the detach, but it is no longer a menu bar.
    EXPECT_NE(barWidget(), nullptr);
    EXPECT_FALSE(GTK_IS_POPOVER_MENU_BAR(barWidget()));
    // False is returned because the window no longer finds a "mainmenu" group that has this
    // action.
    EXPECT_FALSE(gtk_widget_activate_action(GTK_WIDGET(window()), "mainmenu.item-0", nullptr));
    bar().detach(window()); // harmless again

    GtkWindow* other = GTK_WINDOW(gtk_window_new());
    GtkBox* top = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_window_set_child(other, GTK_WIDGET(top));
    bar().attach(other, top);
    GtkWidget* otherBar = gtk_widget_get_first_child(GTK_WIDGET(top));
    ASSERT_TRUE(GTK_IS_POPOVER_MENU_BAR(otherBar));
    // The second bar shows the same kit menu, so its first command is "item-0" again, but in a
    // widget of its own.
    EXPECT_EQ(
        actionAt(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(otherBar)), {"Corvane II", "About"}),
        "item-0");
    gtk_window_destroy(other); // forgotten without detach(): a later update must not touch it
    // An unchanged menu is not rebuilt, so an item is added to make update() go all the way to a
    // rebuild after the window is destroyed.
    app().mainMenu()->itemWithTitle("Help")->submenu()->addItem("More", "showHelp");
    bar().update(app());
}

TEST(MenuShortcutTest, KeyEquivalentsBecomeGtkKeysWithCommandAsControl)
{
    struct Case {
        std::string key;
        KeyModifiers modifiers;
        guint keyval;
        unsigned mask;
    };
    // Command and Control both become GTK's Control. A capital letter is turned into the small one
    // plus Shift, so "Z" equals "z" with Shift, while "?" keeps its own keyval and gains no Shift.
    // A key that is empty, a control character or not UTF-8 gives 0 for both parts: the modifier
    // is dropped as well.
    const std::vector<Case> cases = {
        {"q", KeyModifier::Command, GDK_KEY_q, GDK_CONTROL_MASK},
        {"z", {KeyModifier::Shift, KeyModifier::Command}, GDK_KEY_z, GDK_SHIFT_MASK | GDK_CONTROL_MASK},
        {"Z", KeyModifier::Command, GDK_KEY_z, GDK_SHIFT_MASK | GDK_CONTROL_MASK},
        {"o", {KeyModifier::Option, KeyModifier::Command}, GDK_KEY_o, GDK_ALT_MASK | GDK_CONTROL_MASK},
        {"k", KeyModifier::Control, GDK_KEY_k, GDK_CONTROL_MASK},
        {"?", KeyModifier::Command, GDK_KEY_question, GDK_CONTROL_MASK},
        {",", KeyModifier::Command, GDK_KEY_comma, GDK_CONTROL_MASK},
        {"é", KeyModifier::Command, GDK_KEY_eacute, GDK_CONTROL_MASK},
        {" ", {}, GDK_KEY_space, 0},
        {"", KeyModifier::Command, 0, 0},
        {"\r", KeyModifier::Command, 0, 0},
        {"\xff", KeyModifier::Command, 0, 0}, // not UTF-8
    };
    for (const Case& c : cases) {
        // The mask is an enum type, so it is converted to unsigned below to be compared with the
        // table's plain numbers.
        const auto [keyval, mask] = desktop_menu::shortcutFor(c.key, c.modifiers);
        EXPECT_EQ(keyval, c.keyval) << c.key;
        EXPECT_EQ(static_cast<unsigned>(mask), c.mask) << c.key;
    }
}

} // namespace
} // namespace cvii::platform::test_desktop
