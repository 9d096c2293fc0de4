// A person's input on the real window (the X server's own pointer and keyboard, driven by xdotool) reaches the
// kit through the main queue: clicks and keys as the kit's events in content coordinates, a button's click as its
// action, a slider's drag through the kit's own tracking loop, a pop-up button's menu as the kit's trackMenu.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiButton.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiSlider.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/WidgetSearch.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::platform::test_desktop {
namespace {

// A window that keeps every event given to it, then dispatches as usual.
class RecordingWindow final : public Window {
public:
    using Window::Window;
    // The copy goes into the list before the base class dispatches it, so an event counts as
    // received even while its own dispatch is still running or has led to an action.
    void sendEvent(const InputEvent& event) override
    {
        events.push_back(event);
        Window::sendEvent(event);
    }
    // Scans everything recorded since the list was last cleared, so an event from an earlier step
    // also satisfies it; a test with several steps clears `events` in between.
    bool received(EventType type) const
    {
        for (const InputEvent& event : events) {
            if (event.type == type) {
                return true;
            }
        }
        return false;
    }
    // In order of arrival, and open to the tests, which filter it by type and empty it between
    // steps.
    std::vector<InputEvent> events;
};

// An action target that notes action names in the order they were performed. Tests give their
// controls different names where it matters, so the list tells which control acted and how often.
class Recorder final : public ActionTarget {
public:
    // Accepts whatever name is not empty, so a control that sends the wrong action is recorded and
    // shows up in the comparison instead of being dropped.
    bool respondsTo(std::string_view action) const override { return !action.empty(); }
    // The view is copied into a string of its own, because the characters behind it need not
    // outlive the call.
    void perform(std::string_view action, const ActionSender& /*sender*/) override { performed.emplace_back(action); }
    std::vector<std::string> performed;
};

class DesktopInputTest : public DesktopKitTest {
protected:
    // Needs `ready()` to have been checked first, since `kit()` dereferences a pointer that stays
    // null when the backend did not start. The content is 400 wide and 300 high, which the
    // expected coordinates rely on.
    std::unique_ptr<RecordingWindow> showWindow()
    {
        auto window = std::make_unique<RecordingWindow>(
            kit(), Rect(0, 0, 400, 300), WindowStyleMask{WindowStyle::Titled, WindowStyle::Closable});
        window->setTitle("Input");
        window->makeKeyAndOrderFront();
        return window;
    }
    // `mirror` dereferences what the backend finds for the window, so the tests call this only
    // after `runUntilDrawn` has succeeded.
    GtkWidget* host(const Window& window) { return mirror(window).host(); }
};

TEST_F(DesktopInputTest, AClickReachesTheKitAsEventsInContentCoordinatesThroughTheMainQueue)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    ASSERT_TRUE(runUntilDrawn(*window));
    const auto [x, y] = screenPoint(host(*window), 100, 50); // 250 points above the content's bottom edge
    // `--sync` holds the click back until the pointer has arrived; without it the button could go
    // down at the old position.
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}));
    // The click has already been made on the X server, but the main queue has not run since, so
    // the list must still be empty.
    EXPECT_TRUE(window->events.empty()) << "nothing reaches the kit outside the main queue's work";
    // The release comes after the press, so once it is recorded both are in the list.
    ASSERT_TRUE(runUntil([&] { return window->received(EventType::LeftMouseUp); }));

    std::vector<InputEvent> presses;
    // Other events, such as the pointer's motion, may be recorded too; only the press and the
    // release are compared.
    for (const InputEvent& event : window->events) {
        if (event.type == EventType::LeftMouseDown || event.type == EventType::LeftMouseUp) {
            presses.push_back(event);
        }
    }
    ASSERT_EQ(presses.size(), 2U);
    EXPECT_EQ(presses[0].type, EventType::LeftMouseDown);
    // GTK counts y down from the top and the kit counts it up from the bottom: 50 below the top of
    // a content 300 high is 300 - 50 = 250.
    EXPECT_EQ(presses[0].locationInWindow, (Point{100, 250}));
    EXPECT_EQ(presses[1].locationInWindow, (Point{100, 250}));
}

TEST_F(DesktopInputTest, AKeyPressOnTheFocusedWindowReachesTheKitWithTheKitsKeyCode)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    ASSERT_TRUE(runUntilDrawn(*window));
    const std::string id = std::to_string(xWindowId(gtkWindow(*window)));
    // The window is given the keyboard explicitly, since keys sent by xdotool go to whichever
    // window has the X focus.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", id, "key", "space", "ctrl+Right"}));
    // A key-up alone could be that of Space. Space gives two events, down and up, so a third is
    // awaited to take in the second key as well.
    ASSERT_TRUE(runUntil([&] { return window->received(EventType::KeyUp) && window->events.size() >= 3; }));

    std::vector<InputEvent> downs;
    for (const InputEvent& event : window->events) {
        if (event.type == EventType::KeyDown) {
            downs.push_back(event);
        }
    }
    // Exactly two: pressing Control must not count as a key-down of its own, it only appears as a
    // modifier of the arrow. The assertion also guards the indexing below.
    ASSERT_EQ(downs.size(), 2U);
    EXPECT_EQ(downs[0].keyCode, key_code::kSpace);
    EXPECT_TRUE(downs[0].modifiers.empty());
    EXPECT_FALSE(downs[0].isRepeat);
    EXPECT_EQ(downs[1].keyCode, key_code::kRightArrow);
    EXPECT_EQ(downs[1].modifiers, KeyModifiers{KeyModifier::Command}) << "Control stands for Command";
}

TEST_F(DesktopInputTest, AButtonClickedOnScreenSendsItsActionAndADisabledOneDoesNot)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    Recorder recorder;
    auto button = Button::make("Import", "import:", Target::object(recorder));
    button->setFrame(Rect(20, 20, 120, 32));
    window->contentView().addSubview(button);
    ASSERT_TRUE(runUntilDrawn(*window));
    GtkWidget* gtkButton = mirror(*window).contentWidgetFor(*button);
    ASSERT_NE(gtkButton, nullptr);

    const auto [x, y] = screenCentre(gtkButton);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}));
    ASSERT_TRUE(runUntil([&] { return recorder.performed.size() == 1; }));

    button->setEnabled(false);
    // The disabled state has to reach the GTK widget before the next click, which the sync inside
    // `settle` sees to.
    settle();
    // No move is needed, as the pointer still rests on the button from the first click.
    ASSERT_TRUE(xdotool({"click", "1"}));
    // An action that must not come cannot be waited for, so the queue runs for a fixed time in
    // which a wrong one would show.
    queue().runFor(200ms);
    EXPECT_EQ(recorder.performed.size(), 1U);
}

TEST_F(DesktopInputTest, ReturnPressesTheDefaultButtonEvenAfterTabMovedTheFocus)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    Recorder recorder;
    // Its action differs from the other button's, so the recorded name shows which of the two
    // Return pressed.
    auto cancel = Button::make("Cancel", "seek:", Target::object(recorder));
    cancel->setFrame(Rect(20, 20, 100, 32));
    auto ok = Button::make("Import", "import:", Target::object(recorder));
    // The Return key equivalent is what makes this the default button; nothing else in the test
    // marks it as such.
    ok->setKeyEquivalent(std::string(kReturnKey));
    ok->setFrame(Rect(140, 20, 100, 32));
    window->contentView().addSubview(cancel);
    window->contentView().addSubview(ok);
    ASSERT_TRUE(runUntilDrawn(*window));

    const std::string id = std::to_string(xWindowId(gtkWindow(*window)));
    // Tab first, as a person moving the keyboard focus would: a GTK button that took it would take Return too.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", id, "key", "Tab", "Return"}));
    ASSERT_TRUE(runUntil([&] { return !recorder.performed.empty(); }));
    // The whole list is compared, so a press of Cancel, or a second press of Import, fails as
    // well.
    EXPECT_EQ(recorder.performed, std::vector<std::string>{"import:"});
}

TEST_F(DesktopInputTest, EscapePressesTheShownEnabledButtonWhoseKeyIsEscapeTheSheetsFirst)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    Recorder recorder;
    // Builds a button with the Escape key and its own action name, and puts it into the window.
    // The shared pointer is returned so that the caller can hide or disable it afterwards.
    const auto escapeButton = [&](const char* action, Rect frame) {
        auto button = Button::make("Cancel", action, Target::object(recorder));
        button->setKeyEquivalent(std::string(kEscapeKey));
        button->setFrame(frame);
        window->contentView().addSubview(button);
        return button;
    };
    // The hidden and the disabled button both carry the Escape key, so a search that matched the
    // key alone would press one of them and record its name.
    auto hidden = escapeButton("hidden:", Rect(20, 20, 100, 32));
    hidden->setHidden(true);
    auto disabled = escapeButton("disabled:", Rect(140, 20, 100, 32));
    disabled->setEnabled(false);
    ASSERT_TRUE(runUntilDrawn(*window));
    const std::string id = std::to_string(xWindowId(gtkWindow(*window)));

    // No button to press: the key goes on to the kit as any other key.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", id, "key", "Escape"}));
    // The recorded key-down shows that Escape was passed on to the window, so the empty action
    // list below is not merely a key that has yet to arrive.
    ASSERT_TRUE(runUntil([&] { return window->received(EventType::KeyDown); }));
    EXPECT_TRUE(recorder.performed.empty());

    // The window's own cancel button.
    escapeButton("cancel:", Rect(260, 20, 100, 32));
    // The new button must be synced to GTK before the key is sent, or Escape would still find no
    // button to press.
    settle();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", id, "key", "Escape"}));
    ASSERT_TRUE(runUntil([&] { return !recorder.performed.empty(); }));
    EXPECT_EQ(recorder.performed, std::vector<std::string>{"cancel:"});

    // A sheet in front with a cancel button of its own: that one.
    Window sheet(kit(), Rect(0, 0, 300, 120), WindowStyleMask{WindowStyle::Titled});
    auto sheetCancel = Button::make("Cancel", "sheetCancel:", Target::object(recorder));
    sheetCancel->setKeyEquivalent(std::string(kEscapeKey));
    sheetCancel->setFrame(Rect(180, 20, 100, 32));
    sheet.contentView().addSubview(sheetCancel);
    window->beginSheet(sheet);
    // The sheet has a mirror of its own, and its button can be pressed only once a widget for it
    // exists there.
    ASSERT_TRUE(runUntil([&] { return mirror(sheet).widgetFor(*sheetCancel) != nullptr; }));
    settle();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", id, "key", "Escape"}));
    // The count includes the earlier "cancel:", so the sheet's press is the second entry. The
    // window's cancel button is still shown and enabled, which makes this a test of precedence.
    ASSERT_TRUE(runUntil([&] { return recorder.performed.size() == 2; }));
    EXPECT_EQ(recorder.performed.back(), "sheetCancel:");
    // The sheet is a local object, so it is ended before it goes out of scope, while both windows
    // still exist.
    window->endSheet(sheet);
    settle();
}

// A pop-up of `widget`'s tree that is on the screen (the menu bar's open menu).
bool popoverShown(GtkWidget* widget)
{
    // Being mapped is what counts: a closed popover can stay in the widget tree without being on
    // the screen.
    if (GTK_IS_POPOVER(widget) && gtk_widget_get_mapped(widget)) {
        return true;
    }
    // In GTK 4 a popover is a child of the widget it belongs to although it has a surface of its
    // own, so a depth-first walk over the children reaches it.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (popoverShown(child)) {
            return true;
        }
    }
    return false;
}

TEST_F(DesktopInputTest, PlainKeysReachTheKitNotTheMenuBarNorAClickedButtonAndF10OpensTheBar)
{
    ASSERT_TRUE(ready());
    auto bar = std::make_unique<Menu>();
    // The bar owns the item and the item owns the submenu; `file` only refers into that tree and
    // is used before the bar is handed over.
    Menu& file = bar->addItem(std::make_unique<MenuItem>("File")).setSubmenu(std::make_unique<Menu>("File"));
    file.addItem("Close Window", "performClose:", "w");
    app().setMainMenu(std::move(bar));
    auto window = showWindow();
    Recorder recorder;
    auto mute = Button::make("Mute", "import:", Target::object(recorder));
    mute->setFrame(Rect(20, 20, 120, 32));
    window->contentView().addSubview(mute);
    ASSERT_TRUE(runUntilDrawn(*window));
    GtkWidget* shown = GTK_WIDGET(gtkWindow(*window));
    const std::string id = std::to_string(xWindowId(GTK_WINDOW(shown)));

    // Waits until at least as many key-downs as expected have come, then compares codes and order
    // exactly. The list is emptied on the way out, so the next check starts afresh.
    const auto keysReached = [&](const std::vector<std::uint16_t>& codes) {
        std::vector<std::uint16_t> downs;
        EXPECT_TRUE(runUntil([&] {
            // Each poll counts the list from its start, so without this the same keys would be
            // added again and again.
            downs.clear();
            for (const InputEvent& event : window->events) {
                if (event.type == EventType::KeyDown) {
                    downs.push_back(event.keyCode);
                }
            }
            // With four codes expected, three arrivals keep the wait going. A fifth ends it at
            // once and then fails the comparison, where `==` could run into the time limit.
            return downs.size() >= codes.size();
        }));
        window->events.clear();
        return downs == codes;
    };
    struct Step {
        std::string name;
        std::vector<std::string> before; // what the person does first (xdotool's words)
    };
    const auto [muteX, muteY] = screenCentre(mirror(*window).contentWidgetFor(*mute));
    // The click step comes second, so the first one checks a window in which nothing has been
    // clicked yet.
    const Step steps[] = {
        {"a newly shown window", {"windowfocus", "--sync", id}},
        {"after a click on a button",
         {"mousemove", "--sync", std::to_string(muteX), std::to_string(muteY), "click", "1"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(xdotool(step.before));
        settle();
        // Drops what the preparation itself caused, such as the events of the click, so that only
        // the keys below are compared.
        window->events.clear();
        // Taken after the preparation, because the click on Mute performs an action of its own. A
        // Space that pressed the button would then raise the count by one.
        const std::size_t presses = recorder.performed.size();
        ASSERT_TRUE(xdotool({"key", "Right", "space", "Left", "Home"}));
        EXPECT_TRUE(keysReached({key_code::kRightArrow, key_code::kSpace, key_code::kLeftArrow, key_code::kHome}));
        // The keys have reached the kit by now; this gives a menu or a button press that should
        // not happen the time to show itself.
        settle();
        EXPECT_FALSE(popoverShown(shown)) << "the menu bar took a key";
        EXPECT_EQ(recorder.performed.size(), presses) << "the focused button took Space";
        // No focused widget at all is fine too. Otherwise neither the widget nor a parent of it
        // may be the menu bar, and `gtk_widget_get_ancestor` starts with the widget itself.
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(shown));
        EXPECT_TRUE(focus == nullptr || gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER_MENU_BAR) == nullptr)
            << "the arrows moved the focus into the menu bar";
    }

    // F10 opens the bar's first menu; Escape closes it, and the keys are the kit's again.
    ASSERT_TRUE(xdotool({"key", "F10"}));
    EXPECT_TRUE(runUntil([&] { return popoverShown(shown); })) << "F10 opened no menu";
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(runUntil([&] { return !popoverShown(shown); }));
    // The X server gives the keyboard back to the window when the menu's surface has gone, which GTK's state can
    // show before the server has done it: wait for the server as a person's next key would.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", id}));
    settle();
    window->events.clear();
    ASSERT_TRUE(xdotool({"key", "space"}));
    // Looks for Space by its code, since a late key-down from F10 or Escape would satisfy a check
    // on the type alone.
    EXPECT_TRUE(runUntil([&] {
        return std::any_of(window->events.begin(), window->events.end(), [](const InputEvent& event) {
            return event.type == EventType::KeyDown && event.keyCode == key_code::kSpace;
        });
    }));
    settle();
    EXPECT_FALSE(popoverShown(shown)) << "Space opened the menu again";
}

TEST_F(DesktopInputTest, ADragOnASliderGoesThroughTheKitsTrackingLoopAndCommitsOnRelease)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    Recorder recorder;
    auto slider = std::make_shared<Slider>(Rect(50, 100, 220, 20));
    slider->setRange(0, 100);
    slider->setAction("seek:");
    slider->setTarget(Target::object(recorder));
    int commits = 0;
    // Counts the ends of mouse drags apart from the actions, which may be sent several times
    // during one drag.
    slider->setOnMouseCommit([&] { ++commits; });
    window->contentView().addSubview(slider);
    ASSERT_TRUE(runUntilDrawn(*window));
    GtkWidget* widget = mirror(*window).widgetFor(*slider);

    // The bar runs from x = 10 to x = 210 of the slider: 60 is 25, 160 is 75.
    const auto [fromX, fromY] = screenPoint(widget, 60, 10);
    const auto [toX, toY] = screenPoint(widget, 160, 10);
    // The whole gesture is made in one xdotool run while the main queue stands still; press,
    // motion and release are handled in the wait that follows.
    ASSERT_TRUE(xdotool(
        {"mousemove",
         "--sync",
         std::to_string(fromX),
         std::to_string(fromY),
         "mousedown",
         "1",
         "mousemove",
         "--sync",
         std::to_string(toX),
         std::to_string(toY),
         "mouseup",
         "1"}));
    ASSERT_TRUE(runUntil([&] { return commits == 1; }));
    // The release at x = 160 gives (160 - 10) / 200 * 100 = 75.
    EXPECT_DOUBLE_EQ(slider->value(), 75);
    // A lower bound only, because the number of motion events delivered between press and release
    // is not fixed.
    EXPECT_GE(recorder.performed.size(), 2U);
    EXPECT_FALSE(slider->isMouseTracking());
}

TEST_F(DesktopInputTest, APopUpButtonsMenuOpensUnderItAndAChoiceIsTheKitsTrackMenu)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    auto popUp = std::make_shared<PopUpButton>(Rect(20, 200, 160, 26));
    popUp->addItem("English");
    popUp->addItem("Deutsch");
    window->contentView().addSubview(popUp);
    ASSERT_TRUE(runUntilDrawn(*window));
    GtkWidget* widget = mirror(*window).widgetFor(*popUp);

    const auto [x, y] = screenCentre(widget);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}));
    GtkWidget* popover = nullptr;
    ASSERT_TRUE(runUntil([&] {
        // The open menu is looked for among the direct children of the pop-up's widget, and only a
        // mapped one counts.
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
             child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child)) {
                popover = child;
            }
        }
        return popover != nullptr;
    }));
    GtkWidget* second = nullptr;
    // The assignment inside the condition keeps the label that was found for the click below.
    ASSERT_TRUE(runUntil([&] { return (second = findLabel(popover, "Deutsch")) != nullptr; }));
    settle(); // placed on the screen before a person aims at it
    const auto [itemX, itemY] = screenCentre(second);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(itemX), std::to_string(itemY), "click", "1"}));
    // Indexes start at 0, so "Deutsch" is 1. The comparison is between optionals, so having no
    // selection simply does not match.
    ASSERT_TRUE(runUntil([&] { return popUp->indexOfSelectedItem() == std::optional<std::size_t>(1); }));
}

} // namespace
} // namespace cvii::platform::test_desktop
