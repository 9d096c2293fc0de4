#include "platform/desktop/internal/DesktopMenuBar.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/desktop/internal/DesktopAppearance.h"
#include "platform/desktop/internal/DesktopMenuModel.h"
#include "platform/desktop/internal/DesktopMenuTitles.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::platform {

using desktop_menu::Command;

namespace {

// A window with a bar: the bar in its top box and the controller holding its shortcuts.
struct Attached {
    GtkWindow* window = nullptr;
    GtkWidget* bar = nullptr;
    GtkEventController* shortcuts = nullptr;
};

bool reaches(const Menu& menu, const MenuItem* wanted)
{
    const auto items = menu.items();
    return std::any_of(items.begin(), items.end(), [wanted](const MenuItem* item) {
        return item == wanted || (item->submenu() != nullptr && reaches(*item->submenu(), wanted));
    });
}

// The click a person made, run from the main queue: the kit performs the item as it performs any clicked item,
// when it is still a visible command of the application's menu.
void performClicked(Application& application, MenuItem* item)
{
    const Menu* mainMenu = application.mainMenu();
    if (mainMenu == nullptr || !reaches(*mainMenu, item) || item->isHidden() || item->submenu() != nullptr) {
        return;
    }
    application.performMenuItem(*item);
}

std::string detailedName(const std::string& action)
{
    return std::string(DesktopMenuBar::kActionPrefix) + "." + action;
}

} // namespace

struct DesktopMenuBar::State {
    explicit State(MainQueue& queue)
        : mainQueue(queue)
    {
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    void rebuild(const Menu& mainMenu, desktop_menu::Outline outline);
    void clear();
    void showNoMenu();
    void setEnabledStates();
    GtkEventController* makeShortcuts() const;
    void replaceShortcuts(Attached& attached) const;
    void styleTitles();
    void forget(GtkWindow* window);
    void activated(GSimpleAction* action);

    static void onActivate(GSimpleAction* action, GVariant* parameter, gpointer data);
    static void onWindowGone(gpointer data, GObject* window);

    MainQueue& mainQueue;
    Application* application = nullptr;
    GObjectRef<GSimpleActionGroup> group = GObjectRef<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    GObjectRef<GMenu> model; // none: no main menu
    GObjectRef<GMenu> empty = GObjectRef<GMenu>::adopt(g_menu_new()); // what the bars hold while there is none
    std::optional<std::string> description; // of the menu the model shows
    std::vector<Command> commands; // the model's commands; commands[n].action is "item-<n>"
    std::vector<Attached> windows;
    std::optional<Appearance> styledIn; // the appearance the bars' attributed titles were last given
    LifetimeToken lifetime;
};

// The bars' attributed titles, in the appearance GTK draws the menus in.
void DesktopMenuBar::State::styleTitles()
{
    const Menu* mainMenu = application == nullptr ? nullptr : application->mainMenu();
    if (mainMenu == nullptr) {
        return;
    }
    styledIn = drawnAppearance(Appearance::Inherited);
    for (Attached& attached : windows) {
        styleAttributedTitles(attached.bar, *mainMenu, *styledIn);
    }
}

DesktopMenuBar::State::~State()
{
    while (!windows.empty()) {
        GtkWindow* window = windows.back().window;
        g_object_weak_unref(G_OBJECT(window), &State::onWindowGone, this);
        forget(window);
    }
    clear();
}

void DesktopMenuBar::State::onActivate(GSimpleAction* action, GVariant* /*parameter*/, gpointer data)
{
    static_cast<State*>(data)->activated(action);
}

void DesktopMenuBar::State::activated(GSimpleAction* action)
{
    const std::string name = g_action_get_name(G_ACTION(action));
    const auto command =
        std::find_if(commands.begin(), commands.end(), [&name](const Command& each) { return each.action == name; });
    if (command == commands.end() || application == nullptr) {
        return;
    }
    mainQueue.post(
        [alive = lifetime.watch(), application = application, item = command->item] {
            if (alive) {
                performClicked(*application, item);
            }
        },
        kDefaultModes);
}

void DesktopMenuBar::State::onWindowGone(gpointer data, GObject* window)
{
    auto* state = static_cast<State*>(data);
    std::erase_if(state->windows, [window](const Attached& each) { return G_OBJECT(each.window) == window; });
}

// Takes what attach() added out of `window` (which is still alive) and forgets it.
void DesktopMenuBar::State::forget(GtkWindow* window)
{
    const auto found =
        std::find_if(windows.begin(), windows.end(), [window](const Attached& each) { return each.window == window; });
    if (found == windows.end()) {
        return;
    }
    GtkWidget* parent = gtk_widget_get_parent(found->bar);
    if (parent != nullptr && GTK_IS_BOX(parent)) {
        gtk_box_remove(GTK_BOX(parent), found->bar);
    }
    gtk_widget_insert_action_group(GTK_WIDGET(window), kActionPrefix, nullptr);
    gtk_widget_remove_controller(GTK_WIDGET(window), found->shortcuts);
    windows.erase(found);
}

// One shortcut per key and modifiers, for the first command in menu order that has it (as the kit matches key
// equivalents), each activating the command's action through the window. Captured before the focused widget sees
// the key, as a menu's key equivalent comes first; a disabled action lets the key go on.
GtkEventController* DesktopMenuBar::State::makeShortcuts() const
{
    GtkEventController* controller = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    std::set<std::pair<guint, unsigned>> taken;
    for (const Command& command : commands) {
        if (command.keyval == 0 || !taken.emplace(command.keyval, command.modifiers).second) {
            continue;
        }
        GtkShortcut* shortcut = gtk_shortcut_new(
            gtk_keyval_trigger_new(command.keyval, command.modifiers),
            gtk_named_action_new(detailedName(command.action).c_str()));
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), shortcut);
    }
    return controller;
}

void DesktopMenuBar::State::replaceShortcuts(Attached& attached) const
{
    gtk_widget_remove_controller(GTK_WIDGET(attached.window), attached.shortcuts);
    attached.shortcuts = makeShortcuts();
    gtk_widget_add_controller(GTK_WIDGET(attached.window), attached.shortcuts);
}

// Forgets the actions and the model of the menu shown so far (the bars keep showing it until they are given
// another).
void DesktopMenuBar::State::clear()
{
    for (const Command& command : commands) {
        if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(group.get()), command.action.c_str())) {
            g_signal_handlers_disconnect_by_data(action, this);
        }
        g_action_map_remove_action(G_ACTION_MAP(group.get()), command.action.c_str());
    }
    commands.clear();
    model.reset();
    description.reset();
}

// No main menu: no actions, the bars hidden (with an empty model) and no shortcuts.
void DesktopMenuBar::State::showNoMenu()
{
    clear();
    for (Attached& attached : windows) {
        gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(attached.bar), G_MENU_MODEL(empty.get()));
        gtk_widget_set_visible(attached.bar, false);
        replaceShortcuts(attached);
    }
}

void DesktopMenuBar::State::rebuild(const Menu& mainMenu, desktop_menu::Outline outline)
{
    clear();
    commands = std::move(outline.commands);
    description = std::move(outline.description);
    for (const Command& command : commands) {
        const auto action =
            desktop_menu::makeAction(command, desktop_menu::MixedMark::Check, G_CALLBACK(&State::onActivate), this);
        g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(action.get()));
    }
    model = desktop_menu::buildModel(mainMenu, commands, kActionPrefix);
    for (Attached& attached : windows) {
        gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(attached.bar), G_MENU_MODEL(model.get()));
        gtk_widget_set_visible(attached.bar, true);
        replaceShortcuts(attached);
    }
    styleTitles();
}

void DesktopMenuBar::State::setEnabledStates()
{
    for (const Command& command : commands) {
        GAction* action = g_action_map_lookup_action(G_ACTION_MAP(group.get()), command.action.c_str());
        if (action != nullptr) { // only changes (and tells the bars) when the value differs
            g_simple_action_set_enabled(G_SIMPLE_ACTION(action), application->isItemEnabled(*command.item));
        }
    }
}

DesktopMenuBar::DesktopMenuBar(MainQueue& mainQueue)
    : state_(std::make_unique<State>(mainQueue))
{
}

DesktopMenuBar::~DesktopMenuBar() = default;

void DesktopMenuBar::attach(GtkWindow* window, GtkBox* top)
{
    detach(window);
    Attached attached;
    attached.window = window;
    attached.bar =
        gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(state_->model ? state_->model.get() : state_->empty.get()));
    gtk_widget_set_visible(attached.bar, state_->model ? TRUE : FALSE);
    gtk_box_prepend(top, attached.bar);
    gtk_widget_insert_action_group(GTK_WIDGET(window), kActionPrefix, G_ACTION_GROUP(state_->group.get()));
    attached.shortcuts = state_->makeShortcuts();
    gtk_widget_add_controller(GTK_WIDGET(window), attached.shortcuts);
    g_object_weak_ref(G_OBJECT(window), &State::onWindowGone, state_.get());
    state_->windows.push_back(attached);
    state_->styleTitles();
}

void DesktopMenuBar::detach(GtkWindow* window)
{
    const bool attached = std::any_of(state_->windows.begin(), state_->windows.end(), [window](const Attached& each) {
        return each.window == window;
    });
    if (attached) {
        g_object_weak_unref(G_OBJECT(window), &State::onWindowGone, state_.get());
        state_->forget(window);
    }
}

void DesktopMenuBar::update(Application& application)
{
    state_->application = &application;
    const Menu* mainMenu = application.mainMenu();
    if (mainMenu == nullptr) {
        if (state_->description) {
            state_->showNoMenu();
        }
        return;
    }
    desktop_menu::Outline outline = desktop_menu::outline(*mainMenu);
    if (state_->description != outline.description) {
        state_->rebuild(*mainMenu, std::move(outline));
    } else {
        // The same look; the items may still be other objects that look the same.
        state_->commands = std::move(outline.commands);
        if (state_->styledIn != drawnAppearance(Appearance::Inherited)) {
            state_->styleTitles();
        }
    }
    state_->setEnabledStates();
}

bool DesktopMenuBar::click(const std::vector<std::string>& titles)
{
    if (state_->application == nullptr || titles.empty()) {
        return false;
    }
    update(*state_->application);
    const MenuItem* item = menuItemAtPath(state_->application->mainMenu(), titles, HiddenItems::Skipped);
    const auto command = std::find_if(
        state_->commands.begin(), state_->commands.end(), [item](const Command& each) { return each.item == item; });
    if (item == nullptr || command == state_->commands.end() ||
        !g_action_group_get_action_enabled(G_ACTION_GROUP(state_->group.get()), command->action.c_str())) {
        return false;
    }
    if (state_->windows.empty()) {
        g_action_group_activate_action(G_ACTION_GROUP(state_->group.get()), command->action.c_str(), nullptr);
        return true;
    }
    return gtk_widget_activate_action(
               GTK_WIDGET(state_->windows.front().window), detailedName(command->action).c_str(), nullptr) != 0;
}

GActionGroup* DesktopMenuBar::actions() const
{
    return G_ACTION_GROUP(state_->group.get());
}

} // namespace cvii::platform
