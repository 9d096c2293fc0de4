// Kit windows on the desktop: each shown window is a GtkWindow with the kit's title (its X window name), style,
// content size and minimum size, the agreed composition, and the window manager's close goes through the kit.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/UiCursor.h"
#include "platform/ui/UiWindowDelegate.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::platform::test_desktop {
namespace {

// Shows kit windows on a real display and compares the kit's state with what GTK reports for the
// widgets behind them. Showing a window builds its widgets, so the window tests show it and run
// the loop until it is drawn before they read sizes or names. Calls made on the kit, such as
// hiding a window or changing the cursor, are checked straight away, while requests that arrive
// through GTK or need a new layout are waited for with runUntil. The screen and appearance tests
// need no window and compare the display and GTK's settings directly.
class DesktopWindowsTest : public DesktopKitTest {};

// A delegate that counts how often it is asked and answers with a flag the test can flip. It
// refuses by default, so a close goes through only after the test sets `allow`.
class Refusing final : public WindowDelegate {
public:
    bool windowShouldClose(Window& /*window*/) override
    {
        ++asked;
        return allow;
    }
    int asked = 0;
    bool allow = false;
};

TEST_F(DesktopWindowsTest, AShownWindowIsAGtkWindowWithTheKitsTitleStyleAndSizes)
{
    ASSERT_TRUE(ready());
    Window window(kit(), Rect(100, 100, 640, 360), {WindowStyle::Titled, WindowStyle::Closable});
    window.setTitle("Movies — Corvane II");
    window.setMinSize(Size{300, 228});
    EXPECT_EQ(gtkWindow(window), nullptr) << "nothing is made before the window shows";
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));

    // The same GtkWindow is kept for the whole test. The visibility checks after orderOut() and
    // close() read it again, so they rely on both hiding the widget rather than destroying it.
    GtkWindow* shown = gtkWindow(window);
    EXPECT_STREQ(gtk_window_get_title(shown), "Movies — Corvane II");
    EXPECT_EQ(xWindowName(shown), "Movies — Corvane II");
    EXPECT_TRUE(gtk_window_get_deletable(shown));
    // The style mask has Closable but not Resizable, hence deletable and fixed in size.
    EXPECT_FALSE(gtk_window_get_resizable(shown));
    EXPECT_TRUE(gtk_window_get_decorated(shown));
    // The rect given to the kit measures the content, so the host gets the full 640 by 360 with
    // nothing taken off for the title bar.
    EXPECT_EQ(gtk_widget_get_width(mirror(window).host()), 640);
    EXPECT_EQ(gtk_widget_get_height(mirror(window).host()), 360);

    // The composition: the holder that never lays its content out below its minimum, a vertical box in it, then
    // the sheet layer holding the views.
    GtkWidget* top = gtk_widget_get_first_child(gtk_window_get_child(shown));
    ASSERT_TRUE(GTK_IS_BOX(top));
    EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(top)), GTK_ORIENTATION_VERTICAL);
    GtkOverlay* layer = backend().windows().sheetLayer(window);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(layer)), top);
    EXPECT_EQ(gtk_overlay_get_child(layer), mirror(window).root());
    int minimumWidth = 0;
    int minimumHeight = 0;
    // setMinSize() takes a frame size while the request sits on the content's layer: the width 300
    // passes unchanged, and the height 228 loses 28 to give 200.
    gtk_widget_get_size_request(GTK_WIDGET(layer), &minimumWidth, &minimumHeight);
    EXPECT_EQ(minimumWidth, 300);
    EXPECT_EQ(minimumHeight, 200) << "the minimum frame less the title bar";

    window.setTitle("Corvane II");
    window.setContentSize(Size{500, 300});
    // The new size reaches the host only with a later layout, so the width is waited for; the
    // height and the X name are read once it has arrived.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_width(mirror(window).host()) == 500; }));
    EXPECT_EQ(gtk_widget_get_height(mirror(window).host()), 300);
    EXPECT_EQ(xWindowName(shown), "Corvane II");

    window.orderOut();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shown)));
    window.orderFront();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shown)));
    window.close();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shown)));
}

TEST_F(DesktopWindowsTest, TheWindowManagersCloseIsTheKitsPerformCloseWhichTheDelegateDecides)
{
    ASSERT_TRUE(ready());
    Window window(kit(), Rect(0, 0, 320, 200), {WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Resizable});
    window.setTitle("Closing");
    Refusing delegate;
    window.setDelegate(&delegate);
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));
    GtkWindow* shown = gtkWindow(window);

    gtk_window_close(shown); // what the window manager's close button asks for
    EXPECT_EQ(delegate.asked, 0) << "GTK's handler only posts";
    // The posted request runs only when the queue does, here inside runUntil. The count must be
    // exactly 1: one close request asks the delegate once, and the refusal leaves both the kit
    // window and its widget showing.
    ASSERT_TRUE(runUntil([&] { return delegate.asked == 1; }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shown)));

    delegate.allow = true;
    gtk_window_close(shown);
    ASSERT_TRUE(runUntil([&] { return !window.isVisible(); }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shown)));
    // The closing entry has to be the journal's last line, so anything journalled after it would
    // fail this check.
    const auto lines = journalLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"closed\""), std::string::npos) << lines.back();
    // The delegate is declared after the window and is therefore destroyed first; clearing it
    // keeps the window from holding a pointer to a dead object during its own destruction.
    window.setDelegate(nullptr);
}

TEST_F(DesktopWindowsTest, AWindowClosedByTheWindowManagerAfterItsKitWindowWentPostsNothingThatRuns)
{
    ASSERT_TRUE(ready());
    auto window = std::make_unique<Window>(kit(), Rect(0, 0, 200, 100), WindowStyleMask{WindowStyle::Titled});
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(*window));
    // The order matters: the close request is posted while the window lives, the window is
    // destroyed before the queue runs, and only then does the queue get 50 ms to run what was
    // left. A posted task that still used the window would touch freed memory here.
    gtk_window_close(gtkWindow(*window));
    window.reset();
    queue().runFor(50ms);
    EXPECT_TRUE(app().windows().empty());
}

TEST_F(DesktopWindowsTest, AKitWindowShownAsASheetSitsInItsParentsSheetLayerUntilItEnds)
{
    ASSERT_TRUE(ready());
    Window parent(kit(), Rect(0, 0, 500, 400), {WindowStyle::Titled});
    parent.setTitle("Corvane II");
    parent.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(parent));
    Window sheet(kit(), Rect(0, 0, 300, 200), {WindowStyle::Titled});
    std::optional<ModalResponse> ended;
    // Both the sheet's start and its end are posted, so they run from the queue inside runUntil.
    // The lambdas capture locals by reference, which holds because the test waits for their
    // effects before it returns.
    queue().post([&] { parent.beginSheet(sheet, [&](ModalResponse code) { ended = code; }); });
    ASSERT_TRUE(runUntil([&] { return backend().windows().find(sheet) != nullptr; }));

    EXPECT_EQ(gtkWindow(sheet), nullptr) << "no window of its own";
    // The sheet's views hang in a frame, and the frame is a child of the parent's sheet layer:
    // root, frame, layer.
    GtkWidget* root = mirror(sheet).root();
    GtkWidget* frame = gtk_widget_get_parent(root);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(frame), GTK_WIDGET(backend().windows().sheetLayer(parent)));
    // Being attached to the layer does not yet give the root a size; that comes with the next
    // layout, so the width is waited for before the height is read.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_width(root) == 300; })) << gtk_widget_get_width(root);
    EXPECT_EQ(gtk_widget_get_height(root), 200);
    EXPECT_EQ(gtk_widget_get_valign(frame), GTK_ALIGN_START) << "at the top of its parent's content";

    queue().post([&] { parent.endSheet(sheet, kModalResponseOK); });
    ASSERT_TRUE(runUntil([&] { return ended.has_value(); }));
    // Ending the sheet detaches its root from the frame but leaves the widget alive, so its parent
    // can still be read, and the sheet does not turn into a window of its own.
    EXPECT_EQ(gtk_widget_get_parent(root), nullptr);
    EXPECT_EQ(gtkWindow(sheet), nullptr);
}

TEST_F(DesktopWindowsTest, TheScreensAreTheDisplaysMonitorsInTheKitsCoordinates)
{
    ASSERT_TRUE(ready());
    const std::vector<Screen> screens = kit().screens();
    // The test display has a single 1920 by 1080 monitor at scale 1 with no space reserved by
    // panels, which is why the visible frame equals the whole frame.
    ASSERT_EQ(screens.size(), 1U);
    EXPECT_EQ(screens[0].name, "Main");
    EXPECT_EQ(screens[0].frame, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(screens[0].visibleFrame, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(screens[0].backingScaleFactor, 1);
}

TEST_F(DesktopWindowsTest, TheDarkAppearanceIsGtksDarkPreferenceAndInheritedGivesTheSystemsBack)
{
    ASSERT_TRUE(ready());
    const auto prefersDark = [] {
        // g_object_get writes a gboolean, which is an int, so a C++ bool here would be overrun.
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark == TRUE;
    };
    // Read before the first change, since the settings object is shared by the whole process and
    // the starting value depends on the system.
    const bool system = prefersDark();
    app().setAppearance(Appearance::Dark);
    EXPECT_TRUE(prefersDark());
    app().setAppearance(Appearance::Light);
    EXPECT_FALSE(prefersDark());
    app().setAppearance(Appearance::Inherited);
    EXPECT_EQ(prefersDark(), system);
}

TEST_F(DesktopWindowsTest, TheCursorAndTheHiddenPointerShowOnTheWindows)
{
    ASSERT_TRUE(ready());
    Window window(kit(), Rect(0, 0, 200, 100), {WindowStyle::Titled});
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(window));
    GtkWidget* shown = GTK_WIDGET(gtkWindow(window));

    kit().pointer().set(Cursor::pointingHand());
    ASSERT_NE(gtk_widget_get_cursor(shown), nullptr);
    EXPECT_STREQ(gdk_cursor_get_name(gtk_widget_get_cursor(shown)), "pointer");
    // Hiding puts GTK's "none" cursor on the window while the kit remembers the chosen one, so
    // unhide() brings back "pointer" without another set().
    kit().pointer().hide();
    EXPECT_STREQ(gdk_cursor_get_name(gtk_widget_get_cursor(shown)), "none");
    kit().pointer().unhide();
    EXPECT_STREQ(gdk_cursor_get_name(gtk_widget_get_cursor(shown)), "pointer");
    kit().pointer().set(Cursor::arrow());
    // The arrow is expressed as no cursor at all, leaving GTK to its default; reading a name from
    // it would pass null.
    EXPECT_EQ(gtk_widget_get_cursor(shown), nullptr);

    Window later(kit(), Rect(0, 0, 200, 100), {WindowStyle::Titled});
    // The cursor is set before this window has any widget, so the window must pick up the current
    // cursor when it is first shown, not only when the cursor changes.
    kit().pointer().set(Cursor::iBeam());
    later.orderFront();
    EXPECT_STREQ(gdk_cursor_get_name(gtk_widget_get_cursor(GTK_WIDGET(gtkWindow(later)))), "text");
}

} // namespace
} // namespace cvii::platform::test_desktop
