/*
 * Opens menus from a pop-up button in code instead of by clicks and checks what happens in what
 * order. A path of item titles given to trackMenu plays the part of the user's choice. The
 * fixture's menu delegate and its tracking observer write into one shared log, so their calls can
 * be compared in sequence, while chosen items report to a recording target. Further tests cover
 * copying a menu, finding items by title path, and a menu opened and closed on the screen by
 * separate calls. Symbol images are tested at the end without the fixture.
 */
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UiImage.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuTracking.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

// Writes every call it gets into a shared log, as "<call> <menu title>".
class LoggingDelegate final : public MenuDelegate {
public:
    // Keeps a reference to the log, not a copy, so the vector must outlive the delegate.
    explicit LoggingDelegate(std::vector<std::string>& log)
        : log_(log)
    {
    }
    void menuNeedsUpdate(Menu& menu) override
    {
        // The entry is written before the hook runs, because the hook may install another menu;
        // nothing here touches the menu after that.
        log_.push_back("update " + menu.title());
        if (onUpdate) {
            onUpdate(menu);
        }
    }
    void menuWillOpen(Menu& menu) override { log_.push_back("open " + menu.title()); }
    void menuDidClose(Menu& menu) override { log_.push_back("close " + menu.title()); }

    // Empty unless a test sets it to act in the middle of an opening.
    std::function<void(Menu&)> onUpdate;

private:
    std::vector<std::string>& log_;
};

class MenuTrackingTest : public UiKitTest {
protected:
    MenuTrackingTest()
    {
        // One registration brings both callbacks, and they share the delegate's log so that
        // "began" and "ended" can be placed among the delegate's entries. The token is kept for
        // the test that removes the observer.
        token_ = kit().menuTracking().addObserver(
            [this](Menu& menu) { log_.push_back("began " + menu.title()); },
            [this](Menu& menu) { log_.push_back("ended " + menu.title()); });
        // The journal lines expected below name the button by this identifier.
        subtitles_->setIdentifier("movieSubtitles");
        window_.contentView().addSubview(subtitles_);
    }

    // "Subtitles" (the pull-down's title), "Off", "English" (marked, represented object 2), a separator, and
    // "Appearance" opening "Size" ("Small", "Large"); the submenus have the delegate.
    std::unique_ptr<Menu> subtitleMenu()
    {
        auto menu = std::make_unique<Menu>("Subtitles menu");
        // Automatic enabling is off so that a test can disable "Off" by hand, and so that the copy
        // test has a flag to find carried over.
        menu->setAutoenablesItems(false);
        menu->setDelegate(&delegate_);
        // Tests address items by the order they are added here: title 0, "Off" 1, "English" 2,
        // separator 3, "Appearance" 4. An item put in between would shift those indexes and the
        // expected count of 5.
        menu->addItem("Subtitles", "");
        menu->addItem("Off", "selectSubtitle:").setTarget(Target::object(target_));
        MenuItem& english = menu->addItem("English", "selectSubtitle:");
        english.setTarget(Target::object(target_));
        english.setRepresentedObject(2);
        english.setState(ControlState::On);
        menu->addSeparator();
        // Submenus are filled before std::move hands them to their items, since the local pointer
        // is null afterwards.
        auto appearance = std::make_unique<Menu>("Appearance");
        appearance->setDelegate(&delegate_);
        auto size = std::make_unique<Menu>("Size");
        size->setDelegate(&delegate_);
        size->addItem("Small", "selectAppearance:").setTarget(Target::object(target_));
        size->addItem("Large", "selectAppearance:").setTarget(Target::object(target_));
        appearance->addItem("Size", "").setSubmenu(std::move(size));
        menu->addItem("Appearance", "").setSubmenu(std::move(appearance));
        return menu;
    }

    // The order of these members matters. The delegate refers to the log, so the log comes first,
    // and members are destroyed in reverse, so the delegate and target outlive the window and
    // button whose menus point to them.
    std::vector<std::string> log_;
    LoggingDelegate delegate_{log_};
    RecordingTarget target_{{"selectSubtitle:", "selectAppearance:"}};
    MenuTracking::Token token_ = 0;
    Window window_{kit(), Rect(0, 0, 960, 560), WindowStyleMask{WindowStyle::Titled}};
    // The last argument makes a pull-down, whose first item serves as its title. The pop-up test
    // leaves it out.
    std::shared_ptr<PopUpButton> subtitles_ = std::make_shared<PopUpButton>(Rect(0, 0, 92, 22), true);
};

TEST_F(MenuTrackingTest, ACopyIsDeepAndKeepsActionsTargetsObjectsMarksAndDelegates)
{
    const auto original = subtitleMenu();
    const auto copied = original->copy();

    ASSERT_EQ(copied->numberOfItems(), original->numberOfItems());
    EXPECT_EQ(copied->title(), "Subtitles menu");
    EXPECT_FALSE(copied->autoenablesItems());
    // The delegate is shared with the original rather than copied, at the top level and, further
    // down, in the submenus.
    EXPECT_EQ(copied->delegate(), &delegate_);
    const MenuItem* english = copied->itemAt(2);
    EXPECT_EQ(english->action(), "selectSubtitle:");
    EXPECT_EQ(english->target(), Target::object(target_));
    EXPECT_EQ(english->state(), ControlState::On);
    EXPECT_EQ(std::any_cast<int>(english->representedObject()), 2);
    EXPECT_TRUE(copied->itemAt(3)->isSeparator());
    // The copied item must name the copy as its menu; a link left on the original would lead back
    // to the wrong tree.
    EXPECT_EQ(english->menu(), copied.get());

    MenuItem* large = copied->itemAtTitlePath({"Appearance", "Size", "Large"});
    ASSERT_NE(large, nullptr);
    EXPECT_NE(large, original->itemAtTitlePath({"Appearance", "Size", "Large"}));
    EXPECT_EQ(large->menu()->delegate(), &delegate_);
    // Climbs from "Large" to its menu "Size", the item that opens it, the menu "Appearance"
    // holding that item, and so to item 4 of the copy. A parent link left on the original at
    // either level would fail here.
    EXPECT_EQ(large->menu()->supermenuItem()->menu()->supermenuItem(), copied->itemAt(4));

    // Changing the copy leaves the original alone.
    large->setState(ControlState::On);
    // One change is made at the top level and one two submenus down, so sharing at either depth
    // would show in the original.
    copied->itemAt(2)->setTitle("French");
    EXPECT_EQ(original->itemAtTitlePath({"Appearance", "Size", "Large"})->state(), ControlState::Off);
    EXPECT_EQ(original->itemAt(2)->title(), "English");
}

TEST_F(MenuTrackingTest, TitlePathsFindOnlyShownItems)
{
    const auto menu = subtitleMenu();
    menu->itemAt(1)->setHidden(true);
    // A path may end at an item that opens a submenu, as "Size" does. It may not skip a level:
    // "Large" lies under "Size", so looking for it directly under "Appearance" finds nothing.
    const std::vector<std::pair<std::vector<std::string>, const MenuItem*>> cases = {
        {{"English"}, menu->itemAt(2)},
        {{"Appearance", "Size"}, menu->itemAt(4)->submenu()->itemAt(0)},
        {{"Off"}, nullptr}, // hidden
        {{""}, nullptr}, // the separator has no title to match
        {{"English", "Small"}, nullptr}, // English opens no submenu
        {{"Appearance", "Large"}, nullptr},
        {{}, nullptr},
    };
    for (const auto& [path, expected] : cases) {
        // The check for an empty path is needed because back() on an empty vector is undefined.
        EXPECT_EQ(menu->itemAtTitlePath(path), expected) << (path.empty() ? "(empty)" : path.back());
    }
}

TEST_F(MenuTrackingTest, APullDownTellsObserversAndDelegatesInOrderThenPerformsTheChosenItem)
{
    subtitles_->setMenu(subtitleMenu());

    EXPECT_TRUE(subtitles_->trackMenu({"Appearance", "Size", "Large"}));

    // Menus update and open from the outside in and close from the inside out. The observer hears
    // just the outermost menu, before its first update and after its close, and nothing about the
    // submenus.
    EXPECT_EQ(
        log_,
        (std::vector<std::string>{
            "began Subtitles menu",
            "update Subtitles menu",
            "open Subtitles menu",
            "update Appearance",
            "open Appearance",
            "update Size",
            "open Size",
            "close Size",
            "close Appearance",
            "close Subtitles menu",
            "ended Subtitles menu",
        }));
    EXPECT_EQ(target_.performed, (std::vector<std::string>{"selectAppearance:"}));
    // The sender is the menu item itself, not the button; std::get throws if the variant holds
    // another kind of sender.
    EXPECT_EQ(
        std::get<MenuItem*>(target_.lastSender), subtitles_->menu().itemAtTitlePath({"Appearance", "Size", "Large"}));
    // A pull-down does not take on the choice: item 0, its title, stays selected and shown.
    EXPECT_EQ(subtitles_->indexOfSelectedItem(), 0U);
    EXPECT_EQ(subtitles_->titleOfShownItem(), "Subtitles");

    const auto lines = journalLines();
    // Guards the subtraction below, which would wrap around with fewer lines. The journal also
    // shows the action performed after tracking has ended.
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(
        lines[lines.size() - 3],
        R"({"event":"menu","action":"tracking-began","title":"Subtitles menu","identifier":"movieSubtitles"})");
    EXPECT_EQ(
        lines[lines.size() - 2],
        R"({"event":"menu","action":"tracking-ended","title":"Subtitles menu","identifier":"movieSubtitles"})");
    EXPECT_EQ(lines.back(), R"({"event":"menu","action":"performed","title":"Large","selector":"selectAppearance:"})");
}

TEST_F(MenuTrackingTest, OpeningWithoutAChoiceOrWithAnUnusableOneTracksButPerformsNothing)
{
    subtitles_->setMenu(subtitleMenu());
    subtitles_->menu().itemWithTitle("Off")->setEnabled(false);
    const std::vector<std::vector<std::string>> paths = {
        {}, // opened and dismissed
        {"Subtitles"}, // a pull-down's title item is no choice
        {"Off"}, // disabled
        {"Appearance"}, // opens a submenu
        {"German"}, // no such item
    };
    for (const auto& path : paths) {
        // Cleared for each path so that the first and last entries belong to this opening.
        log_.clear();
        EXPECT_FALSE(subtitles_->trackMenu(path));
        ASSERT_GE(log_.size(), 2U);
        EXPECT_EQ(log_.front(), "began Subtitles menu");
        EXPECT_EQ(log_.back(), "ended Subtitles menu");
    }
    EXPECT_TRUE(target_.performed.empty());
}

TEST_F(MenuTrackingTest, NothingOpensWhileTheButtonCannotBeUsed)
{
    // This button is never put into a window, which alone is enough to refuse tracking.
    auto outside = std::make_shared<PopUpButton>(Rect(0, 0, 92, 22), true);
    outside->setMenu(subtitleMenu());
    EXPECT_FALSE(outside->trackMenu({"English"}));

    subtitles_->setMenu(nullptr);
    EXPECT_FALSE(subtitles_->hasMenu());
    EXPECT_EQ(subtitles_->titleOfShownItem(), "");
    EXPECT_FALSE(subtitles_->trackMenu({"English"}));

    subtitles_->setMenu(subtitleMenu());
    EXPECT_TRUE(subtitles_->hasMenu());
    subtitles_->setHidden(true);
    EXPECT_FALSE(subtitles_->trackMenu({"English"}));
    // Shown again before it is disabled, so that the next refusal has one cause.
    subtitles_->setHidden(false);
    subtitles_->setEnabled(false);
    EXPECT_FALSE(subtitles_->trackMenu({"English"}));

    // Checked once for all the refusals above: not even "began" was heard, so no menu started to
    // open.
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(target_.performed.empty());
}

TEST_F(MenuTrackingTest, AMenuReplacedWhileOpenIsClosedSafelyAndItsChoiceDropped)
{
    subtitles_->setMenu(subtitleMenu());
    delegate_.onUpdate = [this](Menu& menu) {
        if (menu.title() == "Subtitles menu") {
            delegate_.onUpdate = nullptr;
            subtitles_->setMenu(subtitleMenu());
        }
    };

    // Both the old menu and its replacement hold an "English", so false shows that the choice is
    // not carried over to the new menu.
    EXPECT_FALSE(subtitles_->trackMenu({"English"}));

    EXPECT_EQ(log_.back(), "ended Subtitles menu");
    EXPECT_TRUE(target_.performed.empty());
    EXPECT_TRUE(subtitles_->hasMenu());
    // The replacement stays installed with all its items after the old menu has closed.
    EXPECT_EQ(subtitles_->menu().numberOfItems(), 5U);
}

TEST_F(MenuTrackingTest, APopUpSelectsTheChosenChoiceAndSendsItsOwnAction)
{
    auto choices = std::make_shared<PopUpButton>(Rect(0, 0, 280, 26));
    window_.contentView().addSubview(choices);
    RecordingTarget chooser({"chosen:"});
    choices->setAction("chosen:");
    choices->setTarget(Target::object(chooser));
    // These choices are given no action of their own, so what the chooser receives is the button's
    // action.
    choices->addItem("Viewer");
    choices->addItem("Editor");

    EXPECT_TRUE(choices->trackMenu({"Editor"}));

    EXPECT_EQ(choices->indexOfSelectedItem(), 1U);
    EXPECT_EQ(choices->titleOfShownItem(), "Editor");
    EXPECT_EQ(chooser.performed, (std::vector<std::string>{"chosen:"}));
    // For a pop-up the sender is the button, held as a View pointer, whereas the pull-down test
    // finds the menu item there.
    EXPECT_EQ(std::get<View*>(chooser.lastSender), choices.get());
}

// A menu open on the screen between clicks: the observers hear it open and close once each, a choice tracked
// meanwhile goes as usual, and the menu that opened is the one that closes, alive, even after another was installed.
TEST_F(MenuTrackingTest, AMenuOpenOnTheScreenIsHeardFromOpeningToClosing)
{
    subtitles_->setMenu(subtitleMenu());
    subtitles_->menuOpenedOnScreen();
    subtitles_->menuOpenedOnScreen(); // already open: nothing more
    EXPECT_EQ(log_, std::vector<std::string>{"began Subtitles menu"});

    auto replacement = subtitleMenu();
    // A different title lets the log tell the menu that was opened from the one installed now.
    replacement->setTitle("New menu");
    subtitles_->setMenu(std::move(replacement));
    EXPECT_TRUE(subtitles_->trackMenu({"Off"}));
    EXPECT_EQ(target_.performed, std::vector<std::string>{"selectSubtitle:"});
    // Drops what tracking "Off" wrote, leaving just what closing adds.
    log_.clear();
    subtitles_->menuClosedOnScreen();
    subtitles_->menuClosedOnScreen(); // already closed: nothing more
    EXPECT_EQ(log_, std::vector<std::string>{"ended Subtitles menu"});
    log_.clear();

    // Outside a window nothing opens; a button that goes with its menu open closes it first.
    auto outside = std::make_shared<PopUpButton>(Rect(0, 0, 92, 22), true);
    outside->setMenu(subtitleMenu());
    outside->menuOpenedOnScreen();
    subtitles_->menuOpenedOnScreen();
    // The superview and the fixture both hold the button, so both references are given up before
    // the log is compared.
    subtitles_->removeFromSuperview();
    subtitles_.reset();
    EXPECT_EQ(log_, (std::vector<std::string>{"began New menu", "ended New menu"}));
}

TEST_F(MenuTrackingTest, ARemovedObserverHearsNothingMore)
{
    subtitles_->setMenu(subtitleMenu());
    kit().menuTracking().removeObserver(token_);
    subtitles_->setMenu(nullptr);
    // This menu has no delegate, so an entry in the log could come only from the removed observer.
    auto plain = std::make_unique<Menu>("Audio tracks");
    plain->addItem("Audio", "");
    subtitles_->setMenu(std::move(plain));

    EXPECT_FALSE(subtitles_->trackMenu({}));

    EXPECT_TRUE(log_.empty());
}

TEST(SymbolImageTest, ASymbolIsKeptAsItsNameWithItsDescription)
{
    const Image play = Image::symbol("play.fill", "Play");
    EXPECT_EQ(play.symbolName(), "play.fill");
    EXPECT_EQ(play.accessibilityDescription(), "Play");
    EXPECT_TRUE(play.pngBytes().empty());
    // The name is the same in both, so the description takes part in comparing images.
    EXPECT_NE(play, Image::symbol("play.fill", "Pause"));
}

} // namespace
} // namespace cvii::platform::test_ui
