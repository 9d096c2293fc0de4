/*
 * Checks how a menu command finds its handler and what the journal records about menus. The
 * fixture installs a menu bar and shows a key window whose first responder is a text-editing view,
 * so commands without a fixed target start at that view. From there they pass to the window, its
 * delegate, the application and at last the application's delegate. The tests trigger items by
 * key, directly or by action name, without running the main queue, and read the outcome from the
 * recorders and the journal straight after the call.
 */
#include <memory>

#include "platform/ui/UiMenu.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowDelegate.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

// A view that edits text: it takes the edit commands while it is the first responder.
class EditingView final : public View {
public:
    bool acceptsFirstResponder() const override { return true; }
    // Leaves out cut:, so the Cut item of the test menu has no handler anywhere along the chain.
    bool respondsTo(std::string_view action) const override { return action == "undo:" || action == "redo:"; }
    void perform(std::string_view action, const ActionSender& /*sender*/) override { performed.emplace_back(action); }

    std::vector<std::string> performed;
};

// The application controller: the application's delegate and the target of its own menu items.
class RoutingController final
    : public ApplicationDelegate
    , public ActionTarget {
public:
    bool respondsTo(std::string_view action) const override
    {
        // The window and application commands, such as performClose: and terminate:, are missing
        // here on purpose of the routing: they must find their handlers elsewhere.
        return action == "showMetadata" || action == "showHelp" || action == "showShortcuts" || action == "about";
    }
    void perform(std::string_view action, const ActionSender& sender) override
    {
        performed.emplace_back(action);
        // Kept so that a test can see which item sent the action; a later action overwrites it.
        lastSender = sender;
    }

    std::vector<std::string> performed;
    ActionSender lastSender;
};

Menu& addMenu(Menu& bar, const std::string& title)
{
    // A top-level title is an item with an empty action whose submenu carries the same title. The
    // submenu belongs to that item, so the returned reference holds as long as the bar does.
    return bar.addItem(title, std::string()).setSubmenu(std::make_unique<Menu>(title));
}

// A menu bar with the shapes the application uses: items aimed at the controller, at the application object
// itself, and along the responder chain.
std::unique_ptr<Menu> buildMenuBar(RoutingController& controller)
{
    auto bar = std::make_unique<Menu>();
    Menu& app = addMenu(*bar, "Corvane II");
    app.addItem("About", "about").setTarget(Target::object(controller));
    app.addSeparator();
    // Without a target the command travels along the responder chain and ends at the application
    // object, while Quit below names that object directly.
    app.addItem("Hide Corvane II", "hide:", "h");
    app.addItem("Quit Corvane II", "terminate:", "q").setTarget(Target::application());
    Menu& file = addMenu(*bar, "File");
    file.addItem("Library & Metadata…", "showMetadata").setTarget(Target::object(controller));
    file.addSeparator();
    file.addItem("Close Window", "performClose:", "w");
    Menu& edit = addMenu(*bar, "Edit");
    edit.addItem("Undo", "undo:", "z");
    edit.addItem("Cut", "cut:", "x");
    // Shares the key z with Undo, so the modifiers alone tell them apart. It is built separately
    // to set its mask before it joins the menu.
    auto redo = std::make_unique<MenuItem>("Redo", "redo:", "z");
    redo->setKeyEquivalentModifierMask({KeyModifier::Shift, KeyModifier::Command});
    // Cut is already at index 1 and moves down: Undo, Cut becomes Undo, Redo, Cut.
    edit.insertItem(std::move(redo), 1);
    Menu& window = addMenu(*bar, "Window");
    window.addItem("Minimize", "performMiniaturize:", "m");
    Menu& help = addMenu(*bar, "Help");
    help.addItem("Corvane II Help…", "showHelp", "?").setTarget(Target::object(controller));
    help.addItem("Keyboard & Command Bar…", "showShortcuts", "/").setTarget(Target::object(controller));
    return bar;
}

class MenuRoutingTest : public UiKitTest {
protected:
    MenuRoutingTest()
    {
        app().setDelegate(&controller_);
        // Installed before anything else happens to the window, which makes the menu summary the
        // first line of the journal.
        app().setMainMenu(buildMenuBar(controller_));
        window_.setTitle("Corvane II");
        // The view has to be in the window before it can become the first responder there.
        window_.contentView().addSubview(editor_);
        window_.makeKeyAndOrderFront();
        EXPECT_TRUE(window_.makeFirstResponder(editor_.get()));
    }
    // The application outlives this fixture's members, so it must let go of controller_ first.
    ~MenuRoutingTest() override { app().setDelegate(nullptr); }

    RoutingController controller_;
    std::shared_ptr<EditingView> editor_ = std::make_shared<EditingView>();
    // Declared last, so the window is destroyed before the editor and the controller it works
    // with.
    Window window_{
        kit(),
        Rect(0, 0, 1180, 900),
        {WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable}};
};

TEST_F(MenuRoutingTest, TheQuitItemTargetsTheApplicationObjectItself)
{
    const Menu& first = *app().mainMenu()->itemAt(0)->submenu();
    const MenuItem* quit = nullptr;
    for (const MenuItem* item : first.items()) {
        // Searched by key, so the test does not depend on the item's position in the menu.
        if (item->keyEquivalent() == "q") {
            quit = item;
            break;
        }
    }
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->title(), "Quit Corvane II");
    EXPECT_EQ(quit->target(), Target::application());
    EXPECT_EQ(quit->action(), "terminate:");

    EXPECT_TRUE(app().performKeyEquivalent("q", KeyModifier::Command));

    EXPECT_TRUE(app().isTerminated());
    const auto lines = journalLines();
    // The index size() - 2 below is unsigned and would wrap around with fewer than two lines.
    ASSERT_GE(lines.size(), 2U);
    // The click is written before its action runs; otherwise the terminated line would come first.
    EXPECT_EQ(
        lines[lines.size() - 2],
        R"({"event":"menu","action":"performed","title":"Quit Corvane II","selector":"terminate:"})");
    EXPECT_EQ(lines.back(), R"({"event":"application","action":"terminated"})");
}

TEST_F(MenuRoutingTest, KeyEquivalentsReachTheirHandlers)
{
    struct Case {
        const char* name;
        const char* key;
        KeyModifiers modifiers;
        std::vector<std::string> editor; // actions the first responder got
        std::vector<std::string> controller; // actions the controller got
    };
    // The three z cases show that the modifiers must match exactly: Command gives undo:, Shift
    // with Command gives redo:, and Option alone gives nothing, although an item with that key
    // exists.
    const Case cases[] = {
        {"Command-Z is Undo, along the responder chain", "z", KeyModifier::Command, {"undo:"}, {}},
        {"Shift-Command-Z is Redo", "z", {KeyModifier::Shift, KeyModifier::Command}, {"redo:"}, {}},
        {"Command-? goes to the controller", "?", KeyModifier::Command, {}, {"showHelp"}},
        {"Command-/ goes to the controller", "/", KeyModifier::Command, {}, {"showShortcuts"}},
        {"Option-Z matches nothing", "z", KeyModifier::Option, {}, {}},
        {"a key without an item", "k", KeyModifier::Command, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both recorders are shared by all cases, so each case starts with empty lists.
        editor_->performed.clear();
        controller_.performed.clear();

        const bool handled = app().performKeyEquivalent(c.key, c.modifiers);

        // A key counts as handled exactly when one of the two lists expects an action; an
        // unmatched key must return false.
        EXPECT_EQ(handled, !c.editor.empty() || !c.controller.empty());
        EXPECT_EQ(editor_->performed, c.editor);
        EXPECT_EQ(controller_.performed, c.controller);
    }
}

TEST_F(MenuRoutingTest, AnItemSendsItselfAsTheSender)
{
    MenuItem* item = app().mainMenu()->itemWithTitle("File")->submenu()->itemWithTitle("Library & Metadata…");
    ASSERT_NE(item, nullptr);

    EXPECT_TRUE(app().performMenuItem(*item));

    EXPECT_EQ(controller_.performed, std::vector<std::string>{"showMetadata"});
    // Stops the test here if the sender is of another kind, since std::get would throw on the next
    // line.
    ASSERT_TRUE(std::holds_alternative<MenuItem*>(controller_.lastSender));
    EXPECT_EQ(std::get<MenuItem*>(controller_.lastSender), item);
    EXPECT_EQ(
        journalLines().back(),
        R"({"event":"menu","action":"performed","title":"Library & Metadata…","selector":"showMetadata"})");
}

TEST_F(MenuRoutingTest, WindowCommandsGoToTheKeyWindow)
{
    // The Minimize item has no target, and neither the editor nor its superviews need to know the
    // command: it reaches the key window along the chain.
    EXPECT_TRUE(app().performKeyEquivalent("m", KeyModifier::Command));
    EXPECT_TRUE(window_.isMiniaturized());

    // Restored first, so that the close below acts on an open window and not on a miniaturized
    // one.
    window_.deminiaturize();
    EXPECT_TRUE(app().performKeyEquivalent("w", KeyModifier::Command));
    EXPECT_FALSE(window_.isVisible());
    // A miniaturized window is not visible either, so this check is what shows that the window was
    // closed.
    EXPECT_FALSE(window_.isMiniaturized());
}

TEST_F(MenuRoutingTest, AnItemWithoutAHandlerIsDisabledAndItsKeyIsNotTaken)
{
    MenuItem* cut = app().mainMenu()->itemWithTitle("Edit")->submenu()->itemWithTitle("Cut");
    ASSERT_NE(cut, nullptr);
    const auto linesBefore = journalLines().size();

    EXPECT_FALSE(app().isItemEnabled(*cut));
    // The item with key x exists, but an item without a handler does not take its key, so the
    // caller is free to use the key otherwise.
    EXPECT_FALSE(app().performKeyEquivalent("x", KeyModifier::Command));
    EXPECT_EQ(journalLines().size(), linesBefore);

    // Without a key window the window's commands have no handler either.
    window_.orderOut();
    MenuItem* close = app().mainMenu()->itemWithTitle("File")->submenu()->itemWithTitle("Close Window");
    // performClose: is answered by the key window, so ordering out the only window takes the
    // handler away and disables the item.
    EXPECT_FALSE(app().isItemEnabled(*close));
}

TEST_F(MenuRoutingTest, TheResponderChainEndsWithTheWindowDelegateThenTheApplicationDelegate)
{
    class WindowController final
        : public WindowDelegate
        , public ActionTarget {
    public:
        // Responds to an action the application's controller handles as well, so whoever receives
        // it shows which of the two comes first in the chain.
        bool respondsTo(std::string_view action) const override { return action == "showMetadata"; }
        void perform(std::string_view action, const ActionSender& /*sender*/) override
        {
            performed.emplace_back(action);
        }
        std::vector<std::string> performed;
    } windowController;

    // No window delegate is set yet, so the action passes the window and ends at the application's
    // delegate.
    EXPECT_TRUE(app().sendAction("showMetadata", Target::responderChain(), {}));
    EXPECT_EQ(controller_.performed, std::vector<std::string>{"showMetadata"});

    window_.setDelegate(&windowController);
    EXPECT_TRUE(app().sendAction("showMetadata", Target::responderChain(), {}));
    EXPECT_EQ(windowController.performed, std::vector<std::string>{"showMetadata"});
    // Still the one action from the first call: the window's delegate took the second, and an
    // action goes to a single handler.
    EXPECT_EQ(controller_.performed.size(), 1U);
    // windowController is local to this test, while window_ lives on into the fixture's teardown.
    window_.setDelegate(nullptr);

    // The application object itself comes before its delegate.
    EXPECT_EQ(app().targetForAction("hide:"), &app());
}

TEST_F(MenuRoutingTest, RedoIsInsertedAfterUndoWithCommandAndShift)
{
    const Menu& edit = *app().mainMenu()->itemWithTitle("Edit")->submenu();
    std::vector<std::string> titles;
    for (const MenuItem* item : edit.items()) {
        titles.push_back(item->title());
    }

    EXPECT_EQ(titles, (std::vector<std::string>{"Undo", "Redo", "Cut"}));
    const MenuItem* redo = edit.itemWithTitle("Redo");
    // The mask was built as Shift, Command and is compared with Command, Shift: the order of the
    // modifiers does not count.
    EXPECT_EQ(redo->keyEquivalentModifierMask(), (KeyModifiers{KeyModifier::Command, KeyModifier::Shift}));
    EXPECT_NE(redo->keyEquivalentModifierMask(), KeyModifiers(KeyModifier::Command));
    EXPECT_EQ(redo->menu(), &edit);
    // Inserting the item and attaching the submenu must both set the link back to the parent. Edit
    // is the third top-level menu, after Corvane II and File, hence index 2.
    EXPECT_EQ(edit.supermenuItem(), app().mainMenu()->itemAt(2));
}

TEST_F(MenuRoutingTest, InstallingTheMainMenuRecordsItsSummary)
{
    const auto lines = journalLines();
    ASSERT_FALSE(lines.empty());

    // The adjacent literals join into one journal line. A separator appears as "-", and the items
    // are listed by title in menu order.
    EXPECT_EQ(
        lines.front(),
        R"({"event":"menu","action":"main-menu","menus":[)"
        R"({"title":"Corvane II","items":["About","-","Hide Corvane II","Quit Corvane II"]},)"
        R"({"title":"File","items":["Library & Metadata…","-","Close Window"]},)"
        R"({"title":"Edit","items":["Undo","Redo","Cut"]},)"
        R"({"title":"Window","items":["Minimize"]},)"
        R"({"title":"Help","items":["Corvane II Help…","Keyboard & Command Bar…"]}]})");
}

TEST_F(MenuRoutingTest, ChangesOfAnInstalledItemsShownTextAreRecorded)
{
    // The fixture has already written lines, so the comparison below starts after them.
    const auto before = journalLines().size();
    MenuItem& about = *app().mainMenu()->itemAt(0)->submenu()->itemWithTitle("About");

    // The shown text is the two runs joined, "About" and "  Update available", while the plain
    // title stays "About". The journal carries both.
    about.setAttributedTitle(AttributedTitle{{"About"}, {"  Update available", true, 12, "secondaryLabelColor"}});
    about.setAttributedTitle(AttributedTitle{{"About  Update available"}}); // same text shown: nothing recorded
    // Without an attributed title the item shows its plain title again, which is a change of the
    // shown text and so gives a line.
    about.setAttributedTitle(std::nullopt);
    about.setTitle("About"); // unchanged
    about.setTitle("About Corvane II");
    MenuItem detached("Loose");
    detached.setTitle("Still loose"); // in no installed menu

    const auto lines = journalLines();
    // Five calls on the installed item leave three lines: the two that did not change the shown
    // text are absent, as is the detached item. The cast is there because iterator offsets are
    // signed.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
        (std::vector<std::string>{
            R"({"event":"menu","action":"title","title":"About","shown":"About  Update available"})",
            R"({"event":"menu","action":"title","title":"About","shown":"About"})",
            R"({"event":"menu","action":"title","title":"About Corvane II","shown":"About Corvane II"})"}));
}

} // namespace
} // namespace cvii::platform::test_ui
