// A real UI kit (headless backend, the journal in memory) on a GLib main queue, on a private X server, with one
// undecorated GTK window (a vertical box in it, the bar's place) that a DesktopMenuBar is attached to, and a menu
// bar shaped like the application's: commands aimed at a controller, at the application itself and along the
// responder chain, separators, a submenu, a hidden item, a disabled one, one nobody handles and a checked one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/core/SystemClock.h"
#include "platform/desktop/DesktopToolkit.h"
#include "platform/desktop/internal/DesktopMenuBar.h"
#include "platform/glibloop/GLibMainQueue.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiApplicationDelegate.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitScale.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::platform::test_desktop {

// The X window of a realized GtkWindow.
unsigned long xWindowOf(GtkWindow* window);

// The application's controller: its delegate and the target of its own commands; counts what it performs.
class Controller final
    : public ApplicationDelegate
    , public ActionTarget {
public:
    bool respondsTo(std::string_view action) const override
    {
        return action == "about" || action == "openMovies" || action == "openTV" || action == "showMetadata" ||
            action == "toggleGrid" || action == "showHelp" || action == "zoomIn" || action == "disabledOne";
    }
    void perform(std::string_view action, const ActionSender& /*sender*/) override { performed.emplace_back(action); }

    std::vector<std::string> performed;
};

inline Menu& addMenu(Menu& bar, const std::string& title)
{
    return bar.addItem(std::make_unique<MenuItem>(title)).setSubmenu(std::make_unique<Menu>(title));
}

inline MenuItem& addCommand(
    Menu& menu,
    Controller& controller,
    const std::string& title,
    const std::string& action,
    const std::string& key = {})
{
    MenuItem& item = menu.addItem(title, action, key);
    item.setTarget(Target::object(controller));
    return item;
}

inline std::unique_ptr<Menu> buildMenuBar(Controller& controller)
{
    auto bar = std::make_unique<Menu>();
    Menu& app = addMenu(*bar, "Corvane II");
    addCommand(app, controller, "About", "about");
    app.addSeparator();
    app.addItem("Hide Corvane II", "hide:", "h");
    app.addSeparator();
    app.addItem("Quit Corvane II", "terminate:", "q").setTarget(Target::application());
    Menu& file = addMenu(*bar, "File");
    Menu& folders =
        file.addItem(std::make_unique<MenuItem>("Show Library Folders")).setSubmenu(std::make_unique<Menu>("Folders"));
    addCommand(folders, controller, "Movies", "openMovies");
    addCommand(folders, controller, "TV Shows", "openTV");
    file.addSeparator();
    addCommand(file, controller, "Library & Metadata…", "showMetadata");
    file.addSeparator();
    file.addItem("Close Window", "performClose:", "w");
    Menu& view = addMenu(*bar, "View");
    addCommand(view, controller, "Show_Grid", "toggleGrid").setState(ControlState::On);
    addCommand(view, controller, "Zoom In", "zoomIn", "=")
        .setKeyEquivalentModifierMask({KeyModifier::Option, KeyModifier::Command});
    addCommand(view, controller, "Secret", "about").setHidden(true);
    addCommand(view, controller, "Switched Off", "disabledOne").setEnabled(false);
    view.addItem("Nobody Handles", "nobodyHandles:", "n");
    view.addSeparator();
    view.addSeparator();
    Menu& edit = addMenu(*bar, "Edit");
    edit.addItem("Undo", "undo:", "z");
    edit.addItem("Redo", "redo:", "Z");
    Menu& help = addMenu(*bar, "Help");
    addCommand(help, controller, "Corvane II Help…", "showHelp", "?");
    return bar;
}

// The headless backend, except that scripted menu picks are clicked on the desktop menu bar, as the desktop
// backend clicks them.
class MenuPickingBackend final : public UiBackend {
public:
    std::vector<Screen> screens() const override { return headless_.screens(); }
    std::size_t runAlert(const Alert& alert) override { return headless_.runAlert(alert); }
    void beginAlertSheet(const Alert& alert, const Window& parent, AlertAnswer answered) override
    {
        headless_.beginAlertSheet(alert, parent, std::move(answered));
    }
    PanelChoice runPanel(const SavePanel& panel) override { return headless_.runPanel(panel); }
    void beginPanelSheet(const SavePanel& panel, const Window& parent, PanelAnswer answered) override
    {
        headless_.beginPanelSheet(panel, parent, std::move(answered));
    }
    void windowChanged(const Window& window) override { headless_.windowChanged(window); }
    void windowDestroyed(const Window& window) override { headless_.windowDestroyed(window); }
    void applicationChanged(const Application& changed) override { headless_.applicationChanged(changed); }
    void pointerChanged(const Pointer& pointer) override { headless_.pointerChanged(pointer); }
    bool clickMenuItem(const std::vector<std::string>& titles) override
    {
        return menuBar != nullptr && menuBar->click(titles);
    }

    DesktopMenuBar* menuBar = nullptr;

private:
    HeadlessUiBackend headless_;
};

class MenuBarTest : public test::SandboxedTest {
protected:
    // Every critical ends the test, but the two of one call: on a busy machine (two cores, eight tests at once) a
    // timer of GTK 4.8's own asks a native that has no surface yet where the pointer is, while a window is first
    // shown, then which widget is there. The kit's one such question checks for a surface first (DesktopInput.cpp),
    // so these messages are GTK's, not ours.
    static gboolean spareGtksOwnPointerQuery(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer)
    {
        const bool pointerAsked = g_strcmp0(domain, "Gdk") == 0 &&
            g_str_has_prefix(message, "gdk_surface_get_device_position: assertion 'GDK_IS_SURFACE (surface)'");
        const bool widgetAsked = g_strcmp0(domain, "Gtk") == 0 &&
            g_str_has_prefix(message, "_gtk_widget_find_at_coords: assertion 'GDK_IS_SURFACE (surface)'");
        return !(pointerAsked || widgetAsked);
    }
    static void SetUpTestSuite() { display = test::XvfbDisplay::start(); }
    static void TearDownTestSuite() { display.reset(); }
    static inline std::unique_ptr<test::XvfbDisplay> display;

    void SetUp() override
    {
        ASSERT_NE(display, nullptr);
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
        g_test_log_set_fatal_handler(spareGtksOwnPointerQuery, nullptr);
        const Status started = startToolkit();
        ASSERT_TRUE(started) << started.error().message;
        kit_ = std::make_unique<UiKit>(UiKit::Services{backend_, queue_, journal_, answers_, clock_, defaults_});
        app().setDelegate(&controller);
        app().setMainMenu(buildMenuBar(controller));
        bar_ = std::make_unique<DesktopMenuBar>(queue_);
        backend_.menuBar = bar_.get();
        window_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_decorated(window_, FALSE);
        gtk_window_set_default_size(window_, 640, 400);
        box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_vexpand(content, TRUE);
        gtk_box_append(box_, content);
        gtk_window_set_child(window_, GTK_WIDGET(box_));
        bar_->attach(window_, box_);
        bar_->update(app());
    }

    void TearDown() override
    {
        if (window_ != nullptr) {
            gtk_window_destroy(window_);
        }
        backend_.menuBar = nullptr;
        bar_.reset();
        kit_.reset();
    }

    UiKit& kit() { return *kit_; }
    Application& app() { return kit_->application(); }
    DesktopMenuBar& bar() { return *bar_; }
    GtkWindow* window() { return window_; }
    GtkBox* box() { return box_; }
    GLibMainQueue& queue() { return queue_; }
    UiAnswers& answers() { return answers_; }
    std::vector<std::string> journalLines() const { return journal_.lines(); }

    // The bar widget: the first child of the window's box.
    GtkWidget* barWidget() const { return gtk_widget_get_first_child(GTK_WIDGET(box_)); }
    GMenuModel* barModel() const { return gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(barWidget())); }

    // Runs the main queue (and so GTK) until `done` holds or ten seconds have passed.
    bool runUntil(const std::function<bool()>& done)
    {
        const auto deadline = test::deadlineIn(std::chrono::seconds(10));
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            queue_.runFor(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Shows the window and waits until GTK has drawn it once.
    bool showWindow()
    {
        gtk_window_present(window_);
        return runUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(window_)) != 0; }) && waitForPaint();
    }

    bool waitForPaint() { return waitForPaint(GTK_NATIVE(window_)); }

    // Waits until `native`'s surface has been painted once more.
    bool waitForPaint(GtkNative* native)
    {
        GdkSurface* surface = gtk_native_get_surface(native);
        GdkFrameClock* clock = gdk_surface_get_frame_clock(surface);
        bool painted = false;
        const gulong handler = g_signal_connect(
            clock,
            "after-paint",
            G_CALLBACK(+[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
            &painted);
        gtk_widget_queue_draw(GTK_WIDGET(native));
        const bool done = runUntil([&painted] { return painted; });
        g_signal_handler_disconnect(clock, handler);
        return done;
    }

    Controller controller;

private:
    SystemClock clock_;
    GLibMainQueue queue_{clock_};
    UiJournal journal_{std::nullopt, UiJournal::Memory::Keep};
    UiAnswers answers_;
    UserDefaults defaults_{sandbox().path("defaults.json")};
    MenuPickingBackend backend_;
    std::unique_ptr<UiKit> kit_;
    std::unique_ptr<DesktopMenuBar> bar_;
    GtkWindow* window_ = nullptr;
    GtkBox* box_ = nullptr;
};

// The model as text: each item's label, then "[action]" and its accelerator for a command, "{" for a submenu;
// "--" between sections; nested items indented by two spaces.
inline void dumpModel(GMenuModel* model, const std::string& indent, std::string& out)
{
    const int count = g_menu_model_get_n_items(model);
    for (int i = 0; i < count; ++i) {
        if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            if (i > 0) {
                out += indent + "--\n";
            }
            dumpModel(section, indent, out);
            g_object_unref(section);
            continue;
        }
        gchar* label = nullptr;
        gchar* action = nullptr;
        gchar* accel = nullptr;
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
        g_menu_model_get_item_attribute(model, i, "accel", "s", &accel);
        out += indent + (label != nullptr ? label : "?");
        if (action != nullptr) {
            out += std::string(" [") + action + "]";
        }
        if (accel != nullptr) {
            out += std::string(" ") + accel;
        }
        g_free(label);
        g_free(action);
        g_free(accel);
        if (GMenuModel* submenu = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
            out += " {\n";
            dumpModel(submenu, indent + "  ", out);
            g_object_unref(submenu);
            continue;
        }
        out += "\n";
    }
}

inline std::string dumpModel(GMenuModel* model)
{
    std::string out;
    if (model != nullptr) {
        dumpModel(model, "", out);
    }
    return out;
}

// The action ("mainmenu.item-<n>") of the command at `labels` in `model`, without its prefix; empty when none.
inline std::string actionAt(GMenuModel* model, const std::vector<std::string>& labels, std::size_t depth = 0)
{
    if (model == nullptr || depth >= labels.size()) {
        return {};
    }
    const int count = g_menu_model_get_n_items(model);
    for (int i = 0; i < count; ++i) {
        if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            std::string found = actionAt(section, labels, depth);
            g_object_unref(section);
            if (!found.empty()) {
                return found;
            }
            continue;
        }
        gchar* label = nullptr;
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        const bool match = label != nullptr && labels[depth] == label;
        g_free(label);
        if (!match) {
            continue;
        }
        if (depth + 1 < labels.size()) {
            GMenuModel* submenu = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU);
            std::string found = actionAt(submenu, labels, depth + 1);
            if (submenu != nullptr) {
                g_object_unref(submenu);
            }
            return found;
        }
        gchar* action = nullptr;
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
        std::string name = action != nullptr ? action : "";
        g_free(action);
        const std::string prefix = std::string(DesktopMenuBar::kActionPrefix) + ".";
        return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : std::string();
    }
    return {};
}

} // namespace cvii::platform::test_desktop
