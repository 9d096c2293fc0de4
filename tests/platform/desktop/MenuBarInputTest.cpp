/*
 * Drives the menu bar with key presses and mouse clicks sent by xdotool, with the bar's own
 * click() and with scripted picks, then checks what the kit did. The effects are read from the
 * controller's `performed` list, from the state of the application and windows, and from the
 * journal's lines. Input passes through the X server and clicks are posted to a queue, so a test
 * acts first, runs the loop with runUntil() until the effect shows, and compares afterwards. The
 * keyboard tests also focus the window and wait until GTK calls it active before they send a key.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/desktop/MenuBarFixture.h"
#include "tests/platform/desktop/WidgetSearch.h"

namespace cvii::platform::test_desktop {
namespace {

// Runs xdotool with `arguments` and waits for it; true when it exits with status 0.
bool xdotool(const std::vector<std::string>& arguments)
{
    // GLib wants a null-terminated array of mutable pointers. The entries point into `arguments`,
    // which outlives this synchronous call, so nothing is copied or freed.
    std::vector<gchar*> argv;
    argv.push_back(const_cast<gchar*>("xdotool")); // NOLINT(cppcoreguidelines-pro-type-const-cast): GLib's argv
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<gchar*>(argument.c_str())); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    argv.push_back(nullptr);
    gint status = 0;
    GError* error = nullptr;
    // Zero means the program could not be started at all, for example because it is not on the
    // PATH; `error` is then set and is ours to free. A program that started and failed shows in
    // `status` instead.
    const gboolean ran = g_spawn_sync(
        nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, &error);
    if (ran == 0) {
        ADD_FAILURE() << "xdotool: " << error->message;
        g_error_free(error);
        return false;
    }
    // `status` is a raw wait status, not an exit code, so GLib has to decode it; death by a signal
    // counts as a failure too.
    return g_spawn_check_wait_status(status, nullptr) != 0;
}

// `part` must lie within a single line, so JSON fields searched for together have to be adjacent
// and in the order in which the journal writes them.
bool hasLine(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(
        lines.begin(), lines.end(), [&part](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Where the middle of `widget` is on the screen: the window sits at the origin (no window manager), a popover's
// surface where GDK put it relative to its parent's.
graphene_point_t screenPoint(GtkWidget* widget)
{
    // The nearest ancestor with a surface of its own: the window for a label in the bar, the
    // popover for an item of an open menu.
    GtkNative* native = gtk_widget_get_native(widget);
    const graphene_point_t middle = GRAPHENE_POINT_INIT(
        static_cast<float>(gtk_widget_get_width(widget)) / 2, static_cast<float>(gtk_widget_get_height(widget)) / 2);
    graphene_point_t point{};
    EXPECT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &middle, &point));
    double dx = 0;
    double dy = 0;
    // The surface can be larger than the widget, as with a shadow around it, so the widget's
    // origin within the surface is added.
    gtk_native_get_surface_transform(native, &dx, &dy);
    point.x += static_cast<float>(dx);
    point.y += static_cast<float>(dy);
    GdkSurface* surface = gtk_native_get_surface(native);
    if (GDK_IS_POPUP(surface)) {
        point.x += static_cast<float>(gdk_popup_get_position_x(GDK_POPUP(surface)));
        point.y += static_cast<float>(gdk_popup_get_position_y(GDK_POPUP(surface)));
    }
    return point;
}

// The coordinates are cut to whole pixels (20.5 becomes 20), and --sync holds the click back until
// the pointer has moved. If the move fails, no click is sent.
bool clickAt(const graphene_point_t& point)
{
    return xdotool(
               {"mousemove",
                "--sync",
                std::to_string(static_cast<int>(point.x)),
                std::to_string(static_cast<int>(point.y))}) &&
        xdotool({"click", "1"});
}

TEST_F(MenuBarTest, ControlQOnTheFocusedWindowQuitsThroughTheKitsQuitItem)
{
    ASSERT_TRUE(showWindow());
    const auto xid = xWindowOf(window());
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(xid)}));
    // The X server has moved the focus by now, but GTK learns of it from an event that it handles
    // only while the loop runs.
    ASSERT_TRUE(runUntil([this] { return gtk_window_is_active(window()) != 0; }));
    ASSERT_TRUE(xdotool({"key", "ctrl+q"}));

    ASSERT_TRUE(runUntil([this] { return app().isTerminated(); }));
    const auto lines = journalLines();
    EXPECT_TRUE(hasLine(lines, R"("action":"performed","title":"Quit Corvane II","selector":"terminate:")"));
    EXPECT_TRUE(hasLine(lines, R"("terminated")"));
}

TEST_F(MenuBarTest, ControlWClosesTheKeyWindowThroughCloseWindow)
{
    // Two windows take part: `document` is the kit's key window, which is to close, while window()
    // is the GTK window whose bar receives the keys.
    Window document(kit(), Rect(0, 0, 640, 400), {WindowStyle::Titled, WindowStyle::Closable});
    document.makeKeyAndOrderFront();
    bar().update(app()); // the key window now takes "performClose:"
    ASSERT_TRUE(showWindow());
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(xWindowOf(window()))}));
    ASSERT_TRUE(runUntil([this] { return gtk_window_is_active(window()) != 0; }));
    ASSERT_TRUE(xdotool({"key", "ctrl+w"}));

    ASSERT_TRUE(runUntil([&document] { return !document.isOnScreen(); }));
    EXPECT_TRUE(hasLine(journalLines(), R"("action":"performed","title":"Close Window","selector":"performClose:")"));
}

TEST_F(MenuBarTest, AShortcutOfADisabledItemPerformsNothing)
{
    ASSERT_TRUE(showWindow());
    const auto xid = xWindowOf(window());
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(xid)}));
    ASSERT_TRUE(runUntil([this] { return gtk_window_is_active(window()) != 0; }));
    ASSERT_TRUE(xdotool({"key", "ctrl+n"})); // "Nobody Handles": no handler
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+equal"})); // "Zoom In": enabled, as the proof that keys arrive

    // Keys arrive in the order sent, so once "zoomIn" is performed ctrl+n has been handled too,
    // and a list of exactly one entry shows that it did nothing.
    ASSERT_TRUE(runUntil([this] { return !controller.performed.empty(); }));
    EXPECT_EQ(controller.performed, std::vector<std::string>{"zoomIn"});
    EXPECT_FALSE(hasLine(journalLines(), R"("title":"Nobody Handles")"));
}

TEST_F(MenuBarTest, AMouseClickOpensTheMenuAndAClickOnItsItemPerformsIt)
{
    ASSERT_TRUE(showWindow());
    GtkWidget* file = findLabel(barWidget(), "File");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(clickAt(screenPoint(file)));

    GtkWidget* item = nullptr;
    // The click is handled while the loop runs, so the label is searched for again on each pass
    // and kept in `item` once found.
    ASSERT_TRUE(runUntil([&] { return (item = findLabel(barWidget(), "Library & Metadata…")) != nullptr; }));
    GtkWidget* popover = GTK_WIDGET(gtk_widget_get_native(item));
    ASSERT_TRUE(GTK_IS_POPOVER(popover));
    // screenPoint() reads the popover's position and its layout, so the popover has to be painted
    // before the item's place is computed.
    ASSERT_TRUE(waitForPaint(GTK_NATIVE(popover)));
    EXPECT_NE(findLabel(popover, "Ctrl+W"), nullptr); // Close Window's accelerator, as a person reads it
    ASSERT_TRUE(clickAt(screenPoint(item)));

    ASSERT_TRUE(runUntil([this] { return !controller.performed.empty(); }));
    EXPECT_EQ(controller.performed, std::vector<std::string>{"showMetadata"});
    EXPECT_TRUE(hasLine(journalLines(), R"("action":"performed","title":"Library & Metadata…")"));
    EXPECT_TRUE(runUntil([popover] { return !gtk_widget_get_mapped(popover); }));
}

TEST_F(MenuBarTest, ClickPerformsAnEnabledCommandThroughTheWindowsActionAfterTheQueueRuns)
{
    EXPECT_TRUE(bar().click({"File", "Show Library Folders", "TV Shows"}));
    EXPECT_TRUE(bar().click({"File", "Folders", "Movies"})); // a submenu is also named by its menu's title
    EXPECT_TRUE(controller.performed.empty()); // posted, not performed inside the click
    // Both clicks were accepted before either ran; they are then performed in the order posted.
    ASSERT_TRUE(runUntil([this] { return controller.performed.size() == 2; }));
    EXPECT_EQ(controller.performed, (std::vector<std::string>{"openTV", "openMovies"}));
}

TEST_F(MenuBarTest, ClickFindsNoEnabledVisibleCommandAndPostsNothing)
{
    const std::vector<std::vector<std::string>> paths = {
        {},
        {"Nowhere"},
        {"File"}, // a menu, not a command
        {"File", "Show Library Folders"}, // a submenu
        {"File", "Show Library Folders", "Music"},
        {"View", "Switched Off"}, // disabled by its own switch
        {"View", "Nobody Handles"}, // no handler
        {"View", "Secret"}, // hidden
        {"Corvane II", "About", "More"}, // past a command
    };
    for (const auto& path : paths) {
        // back() on the empty path would be undefined behaviour, hence the separate name for it.
        EXPECT_FALSE(bar().click(path)) << (path.empty() ? "(empty)" : path.back());
    }
    // There is no effect to wait for, so the queue runs for a fixed time in which a wrongly posted
    // click would show up.
    queue().runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(controller.performed.empty());
    EXPECT_FALSE(hasLine(journalLines(), R"("action":"performed")"));
}

TEST_F(MenuBarTest, ClickSeesTheKitsLatestMenuWithoutAnUpdateOfItsOwn)
{
    // Neither change is followed by bar().update(), so the two results below hold only if click()
    // looks at the kit's menu as it is now.
    Menu& help = *app().mainMenu()->itemWithTitle("Help")->submenu();
    addCommand(help, controller, "What’s New", "showHelp");
    help.itemWithTitle("Corvane II Help…")->setEnabled(false);
    EXPECT_FALSE(bar().click({"Help", "Corvane II Help…"}));
    EXPECT_TRUE(bar().click({"Help", "What’s New"}));
    ASSERT_TRUE(runUntil([this] { return !controller.performed.empty(); }));
    EXPECT_EQ(controller.performed, std::vector<std::string>{"showHelp"});
}

TEST_F(MenuBarTest, WithNoWindowAttachedClickActivatesTheActionItself)
{
    bar().detach(window());
    EXPECT_TRUE(bar().click({"Corvane II", "Quit Corvane II"}));
    ASSERT_TRUE(runUntil([this] { return app().isTerminated(); }));
}

TEST_F(MenuBarTest, AnItemRemovedBeforeItsPostedClickRunsIsNotPerformed)
{
    EXPECT_TRUE(bar().click({"File", "Library & Metadata…"}));
    Menu& file = *app().mainMenu()->itemWithTitle("File")->submenu();
    // The click was accepted while the item still existed. The item goes before the queue runs, so
    // the posted click has to cope with its absence.
    file.removeItem(*file.indexOf(*file.itemWithTitle("Library & Metadata…")));
    queue().runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(controller.performed.empty());
}

TEST_F(MenuBarTest, ScriptedMenuPicksClickTheBarsItemsInOrder)
{
    // The picks are taken in order: the first and third are performed, the second has no handler
    // and becomes the one problem, the fourth quits and so makes run() return, and the fifth is
    // left over.
    answers().script("menu", Json::array({"File", "Library & Metadata…"}));
    answers().script("menu", Json::array({"View", "Nobody Handles"}));
    answers().script("menu", Json::array({"Help", "Corvane II Help…"}));
    answers().script("menu", Json::array({"Corvane II", "Quit Corvane II"}));
    answers().script("menu", Json::array({"Corvane II", "About"}));

    EXPECT_EQ(app().run(), RunResult::Stopped);
    EXPECT_EQ(controller.performed, (std::vector<std::string>{"showMetadata", "showHelp"}));
    const auto lines = journalLines();
    EXPECT_TRUE(hasLine(lines, R"("action":"performed","title":"Quit Corvane II")"));
    ASSERT_EQ(answers().problems().size(), 1U);
    EXPECT_NE(answers().problems()[0].find("View > Nobody Handles"), std::string::npos);
    EXPECT_EQ(answers().remaining().size(), 1U); // taken no more after Quit
}

} // namespace
} // namespace cvii::platform::test_desktop
