/*
 * Drives real GTK dialogs on a private X display and waits for what they show. Two watchers report
 * from inside GTK's own processing: one polls the toplevels with a timer and hands the match to a
 * draw watch, the other hooks the map signal of every widget. The search helpers walk widget trees
 * or the toplevel list without waiting. The fixture starts the display once per suite, then GTK in
 * each set-up, and its input helpers need a window that is already on screen, since they aim
 * xdotool at its X window.
 */
#include "tests/platform/desktop/DialogsFixture.h"

#include <chrono>
#include <cstdlib>

#include "platform/desktop/DesktopToolkit.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"

namespace cvii::platform::test_desktop {

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

} // namespace

// The timer gets a bare pointer to this object, so the object must stay at one address and the
// destructor must remove the timer. It first fires when the main context next runs, after
// construction is finished.
WhenDrawn::WhenDrawn(std::function<bool(GtkWindow*)> matches, std::function<void(GtkWindow*)> act)
    : matches_(std::move(matches))
    , act_(std::move(act))
    , source_(g_timeout_add(10, poll, this))
{
}

WhenDrawn::~WhenDrawn()
{
    // Zero means the poll has already ended its own source; removing that id again would make GLib
    // complain.
    if (source_ != 0) {
        g_source_remove(source_);
    }
}

gboolean WhenDrawn::poll(gpointer self)
{
    auto* when = static_cast<WhenDrawn*>(self);
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && when->matches_(window)) {
            found = window;
        }
    }
    g_list_free(toplevels);
    // Keeps the 10 ms timer alive, so a dialog that opens much later is still found.
    if (found == nullptr) {
        return G_SOURCE_CONTINUE;
    }
    // Cleared because returning G_SOURCE_REMOVE below destroys the source. Being visible does not
    // mean being drawn, hence the second stage, which this object owns.
    when->source_ = 0;
    when->drawn_ = std::make_unique<desktop_dialogs::DrawnWatch>(GTK_WIDGET(found), [when, found] {
        // Set before the action runs, so acted() is already true if the action itself runs the
        // main loop.
        when->acted_ = true;
        when->act_(found);
    });
    return G_SOURCE_REMOVE;
}

MapWatch::MapWatch(GType type, std::function<void(GtkWidget*)> mapped)
    : type_(type)
    , mapped_(std::move(mapped))
{
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET)); // its signals exist once its class is made
    signal_ = g_signal_lookup("map", GTK_TYPE_WIDGET);
    // An emission hook sees the signal on every widget, so dialogs that do not exist yet are
    // caught without connecting to each one.
    hook_ = g_signal_add_emission_hook(signal_, 0, onMap, this, nullptr);
}

MapWatch::~MapWatch()
{
    g_signal_remove_emission_hook(signal_, hook_);
}

gboolean MapWatch::onMap(GSignalInvocationHint* /*hint*/, guint /*count*/, const GValue* parameters, gpointer self)
{
    auto* watch = static_cast<MapWatch*>(self);
    auto* widget = GTK_WIDGET(g_value_get_object(&parameters[0]));
    // Subtypes of the wanted type pass this check too.
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, watch->type_)) {
        watch->mapped_(widget);
    }
    // TRUE keeps the hook installed for later widgets; FALSE would drop it after the first
    // emission.
    return TRUE;
}

bool showsText(GtkWidget* root, const std::string& text)
{
    // The whole text must be equal: "Save" does not match a label reading "Save changes". Descends
    // depth first and ignores whether the label is visible.
    if (GTK_IS_LABEL(root) && text == gtk_label_get_text(GTK_LABEL(root))) {
        return true;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (showsText(child, text)) {
            return true;
        }
    }
    return false;
}

GtkWindow* shownToplevel(GType type)
{
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
            found = GTK_WINDOW(item->data);
        }
    }
    // Frees the list only; the windows in it belong to GTK, so the result is borrowed.
    g_list_free(toplevels);
    return found;
}

std::vector<std::string> buttonRow(GtkWidget* button)
{
    std::vector<std::string> labels;
    for (GtkWidget* child = gtk_widget_get_first_child(gtk_widget_get_parent(button)); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_BUTTON(child)) {
            const char* label = gtk_button_get_label(GTK_BUTTON(child));
            // A button without a label keeps its place as an empty string, so positions in the row
            // still count.
            labels.emplace_back(label != nullptr ? label : "");
        }
    }
    return labels;
}

GtkWidget* findButton(GtkWidget* root, const std::string& label)
{
    if (GTK_IS_BUTTON(root)) {
        const char* own = gtk_button_get_label(GTK_BUTTON(root));
        if (own != nullptr && label == own) {
            return root;
        }
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = findButton(child, label); found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

// GTK is started later, in SetUp, so the environment set here is in place when it reads it.
void DesktopDialogsTest::SetUpTestSuite()
{
    ::setenv("GTK_A11Y", "none", 1); // NOLINT(concurrency-mt-unsafe): before GTK starts, one thread
    ::setenv("GSK_RENDERER", "cairo", 1); // NOLINT(concurrency-mt-unsafe)
    display = test::XvfbDisplay::start();
}

void DesktopDialogsTest::SetUp()
{
    ASSERT_NE(display, nullptr);
    const auto started = startToolkit();
    ASSERT_TRUE(started) << started.error().message;
}

DesktopDialogsTest::Parent DesktopDialogsTest::showParent()
{
    Parent parent;
    parent.window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(parent.window, "Parent");
    gtk_window_set_default_size(parent.window, 640, 480);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    parent.layer = GTK_OVERLAY(gtk_overlay_new());
    gtk_widget_set_vexpand(GTK_WIDGET(parent.layer), TRUE);
    parent.content = gtk_button_new_with_label("Content");
    gtk_overlay_set_child(parent.layer, parent.content);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(parent.layer));
    gtk_window_set_child(parent.window, box);
    bool drawn = false;
    // Created before the window is presented so that the first drawing cannot be missed, and
    // declared after the flag it refers to so that it is destroyed first.
    const desktop_dialogs::DrawnWatch watch(GTK_WIDGET(parent.window), [&drawn] { drawn = true; });
    gtk_window_present(parent.window);
    // A failed wait is recorded but the parent is still returned; ASSERT_TRUE cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(iterateUntil([&drawn] { return drawn; }));
    return parent;
}

bool DesktopDialogsTest::iterateUntil(const std::function<bool()>& done)
{
    const auto deadline = test::deadlineIn(kPatience);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Does not block, so the deadline is checked even when no event arrives.
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

bool DesktopDialogsTest::runQueueUntil(const std::function<bool()>& done)
{
    const auto deadline = test::deadlineIn(kPatience);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Short slices let the condition and the deadline be checked every 20 ms or so.
        queue.runFor(std::chrono::milliseconds(20));
    }
    return true;
}

std::shared_ptr<Alert> DesktopDialogsTest::makeAlert(
    const std::string& message, const std::string& informative, const std::vector<std::string>& titles)
{
    auto alert = Alert::make(kit);
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    for (const std::string& title : titles) {
        alert->addButton(title);
    }
    return alert;
}

bool DesktopDialogsTest::xdotool(const std::vector<std::string>& arguments)
{
    const test::ToolResult result = test::runBinary("/usr/bin/xdotool", arguments, {"DISPLAY=" + display->name()});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.status == 0;
}

bool DesktopDialogsTest::pressKey(GtkWindow* window, const std::string& key)
{
    // Keys go to whichever window has the focus, so the key is sent only once the focus change has
    // succeeded.
    return xdotool({"windowfocus", "--sync", x11WindowId(window)}) && xdotool({"key", key});
}

// X counts from the surface's corner, GTK from the window widget's, which may be inset by a
// shadow. A 100 by 30 button at (20, 200) has its middle at (70, 215); with a surface offset of
// (14, 12) the pointer goes to (84, 227).
bool DesktopDialogsTest::click(GtkWidget* widget)
{
    auto* window = GTK_WINDOW(gtk_widget_get_root(widget));
    graphene_point_t middle = GRAPHENE_POINT_INIT(
        static_cast<float>(gtk_widget_get_width(widget)) / 2, static_cast<float>(gtk_widget_get_height(widget)) / 2);
    graphene_point_t inWindow;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(window), &middle, &inWindow)) {
        return false;
    }
    double surfaceX = 0;
    double surfaceY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &surfaceX, &surfaceY);
    const int x = static_cast<int>(inWindow.x + surfaceX);
    const int y = static_cast<int>(inWindow.y + surfaceY);
    return xdotool({"mousemove", "--sync", "--window", x11WindowId(window), std::to_string(x), std::to_string(y)}) &&
        xdotool({"click", "1"});
}

} // namespace cvii::platform::test_desktop
