// The backend's pieces together: each window gets the application's menu bar at the top of its box, a kit alert is
// a real dialog a person answers, an alert sheet goes into its window's sheet layer.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/UiAlert.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DialogsFixture.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::platform::test_desktop {
namespace {

// A bar with one File menu holding Close Window. The item gets no target here, so a test that
// wants to see the command arrive sets one itself.
std::unique_ptr<Menu> mainMenu()
{
    auto menu = std::make_unique<Menu>("Main");
    auto file = std::make_unique<Menu>("File");
    file->addItem("Close Window", "performClose:", "w");
    menu->addItem("File", "").setSubmenu(std::move(file));
    return menu;
}

// Counts the performs instead of closing a window, so a test can tell a command that has not
// arrived yet from one that has.
class Closer final : public ActionTarget {
public:
    bool respondsTo(std::string_view action) const override { return action == "performClose:"; }
    void perform(std::string_view /*action*/, const ActionSender& /*sender*/) override { ++performed; }
    int performed = 0;
};

class DesktopBackendWiringTest : public DesktopKitTest {
protected:
    // The main menu, its Close Window command sent to `closer`.
    void installMenuClosingWith(Closer& closer)
    {
        // The item is looked up and given its target before the move, because `menu` is empty once
        // the application has taken it.
        auto menu = mainMenu();
        menu->itemAtTitlePath({"File", "Close Window"})->setTarget(Target::object(closer));
        app().setMainMenu(std::move(menu));
    }
};

TEST_F(DesktopBackendWiringTest, EachWindowHasTheApplicationsMenuBarAboveItsSheetLayer)
{
    ASSERT_TRUE(ready());
    app().setMainMenu(mainMenu());
    Window window(kit(), Rect(0, 0, 400, 300), {WindowStyle::Titled, WindowStyle::Closable});
    window.setTitle("Corvane II");
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));

    // The window's child holds `top`, and `top` holds the menu bar followed directly by the sheet
    // layer. Checking the next sibling therefore proves the order as well as the presence of both.
    GtkWidget* top = gtk_widget_get_first_child(gtk_window_get_child(gtkWindow(window)));
    GtkWidget* first = gtk_widget_get_first_child(top);
    ASSERT_TRUE(GTK_IS_POPOVER_MENU_BAR(first));
    EXPECT_TRUE(gtk_widget_get_visible(first));
    EXPECT_EQ(gtk_widget_get_next_sibling(first), GTK_WIDGET(backend().windows().sheetLayer(window)));
    // The content keeps the kit's content size; the window is taller by the bar.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_height(mirror(window).host()) == 300; }))
        << gtk_widget_get_height(mirror(window).host());
    EXPECT_EQ(gtk_widget_get_width(mirror(window).host()), 400);
    // With a bar 25 pixels high, for example, the window would be 325 high and the content host
    // still 300: the bar adds to the window and takes nothing from the content.
    EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(gtkWindow(window))), 300 + gtk_widget_get_height(first));
}

TEST_F(DesktopBackendWiringTest, AScriptedMenuPickClicksTheRealMenuBarsItem)
{
    ASSERT_TRUE(ready());
    Closer closer;
    installMenuClosingWith(closer);
    Window window(kit(), Rect(0, 0, 400, 300), {WindowStyle::Titled});
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));

    // A path that matches no item is reported as false, and the count checked below shows that it
    // performed nothing.
    EXPECT_FALSE(backend().clickMenuItem({"File", "No Such Item"}));
    ASSERT_TRUE(backend().clickMenuItem({"File", "Close Window"}));
    EXPECT_EQ(closer.performed, 0) << "the click performs the item from the main queue";
    // Turning the loop lets the queued perform run; a true result from the pick alone does not
    // mean that the action has happened.
    ASSERT_TRUE(runUntil([&] { return closer.performed == 1; }));
}

TEST_F(DesktopBackendWiringTest, AScriptedMenuPickWorksBeforeAnyWindowIsShown)
{
    ASSERT_TRUE(ready());
    Closer closer;
    installMenuClosingWith(closer);

    // No window has been made, so there is no bar on screen to press, yet the pick must still
    // reach the item through the main queue.
    ASSERT_TRUE(backend().clickMenuItem({"File", "Close Window"}));
    ASSERT_TRUE(runUntil([&] { return closer.performed == 1; }));
}

TEST_F(DesktopBackendWiringTest, AnApplicationModalAlertIsADialogThatAPersonClicks)
{
    ASSERT_TRUE(ready());
    Window window(kit(), Rect(0, 0, 400, 300), {WindowStyle::Titled});
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));

    auto alert = Alert::make(kit());
    alert->setMessageText("Traykey");
    alert->setInformativeText("Another copy is running.");
    alert->addButton("OK");
    alert->addButton("Cancel");
    std::optional<ModalResponse> response;
    // Set up before the alert is posted, since nothing else answers the dialog: the first function
    // picks out the window, the second acts on it once it is drawn.
    WhenDrawn click(
        [](GtkWindow* shown) { return GTK_IS_MESSAGE_DIALOG(shown); },
        [](GtkWindow* shown) {
            GtkWidget* cancel = findButton(GTK_WIDGET(shown), "Cancel");
            ASSERT_NE(cancel, nullptr);
            // The click goes through the X server as a real pointer would, so it needs screen
            // coordinates, and --sync waits for the pointer to arrive before the button is
            // pressed.
            const auto [x, y] = screenCentre(cancel);
            EXPECT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}));
        });
    // runModal returns only with an answer, so it is posted and runs inside the turns of runUntil;
    // `response` stays empty until the dialog has been answered.
    queue().post([&] { response = alert->runModal(); });
    ASSERT_TRUE(runUntil([&] { return response.has_value(); }, 10s));
    EXPECT_TRUE(click.acted());
    // Responses count up from the first button in the order of adding: OK is the base value and
    // Cancel, added second, is one more.
    EXPECT_EQ(*response, kAlertFirstButtonReturn + 1);
}

TEST_F(DesktopBackendWiringTest, AnAlertSheetGoesIntoItsWindowsSheetLayer)
{
    ASSERT_TRUE(ready());
    Window window(kit(), Rect(0, 0, 400, 300), {WindowStyle::Titled});
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));
    GtkOverlay* layer = backend().windows().sheetLayer(window);
    // Counts the layer's direct children of whatever kind, so a number means something only
    // against the one taken before the sheet.
    const auto overlays = [&] {
        int count = 0;
        for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(layer)); child != nullptr;
             child = gtk_widget_get_next_sibling(child)) {
            ++count;
        }
        return count;
    };
    const int before = overlays();

    auto alert = Alert::make(kit());
    alert->setMessageText("Eject the disc?");
    alert->addButton("Eject");
    std::optional<ModalResponse> response;
    // Beginning the sheet does not wait for an answer; the handler stores the code later, which is
    // why the test turns the loop until the layer gains a child.
    alert->beginSheetModal(window, [&](ModalResponse code) { response = code; });
    ASSERT_TRUE(runUntil([&] { return overlays() > before; }));
    EXPECT_TRUE(showsText(GTK_WIDGET(layer), "Eject the disc?"));

    // The program ends it itself (work on the main queue, as a program's code runs): its widgets go.
    queue().post([&] { window.endAttachedSheet(kModalResponseStop); });
    // Coming back to the exact starting count shows that the sheet left no widget behind in the
    // layer.
    ASSERT_TRUE(runUntil([&] { return overlays() == before; }));
    // No button was pressed: the code given to endAttachedSheet is what the completion handler
    // receives.
    EXPECT_EQ(response, kModalResponseStop);
}

} // namespace
} // namespace cvii::platform::test_desktop
