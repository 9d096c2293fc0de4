#include "platform/desktop/internal/DesktopPopUpMenu.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/core/MainQueue.h"
#include "platform/desktop/internal/DesktopMenuModel.h"
#include "platform/desktop/internal/DesktopViewMirror.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

constexpr const char* kPopUpPrefix = "popup";

// One opened menu: what its popover's handlers share. Held by the popover (its "closed" handler's data).
struct Opened {
    MainQueue* queue = nullptr;
    std::weak_ptr<View> popUp;
    std::vector<desktop_menu::Command> commands; // commands[n].action is "item-<n>"
    bool chosen = false; // an item was activated: the popover's closing chooses nothing more
};

// The kit's tracking of the menu, from a main-queue task: the item `titles` leads to is chosen, or with none, the
// menu opened and closed with nothing chosen.
void trackMenu(const std::weak_ptr<View>& popUp, const std::vector<std::string>& titles)
{
    auto view = popUp.lock();
    auto* button = dynamic_cast<PopUpButton*>(view.get());
    if (button == nullptr) {
        return;
    }
    if (button->window() != nullptr) {
        button->trackMenu(titles);
        return;
    }
    // Outside any window (an alert's accessory) there is no menu tracking: the choice is only selected.
    const std::vector<MenuItem*> items = button->menu().items();
    for (std::size_t i = 0; i < items.size() && titles.size() == 1; ++i) {
        if (items[i]->title() == titles.front() && items[i]->isEnabled() && !button->pullsDown()) {
            button->selectItem(i);
            break;
        }
    }
}

// GTK's activation of an item: only posts the choice (the popover closes itself).
void onChosen(GSimpleAction* action, GVariant* /*parameter*/, gpointer data)
{
    auto* opened = static_cast<Opened*>(data);
    const std::string name = g_action_get_name(G_ACTION(action));
    const auto command = std::find_if(
        opened->commands.begin(), opened->commands.end(), [&name](const auto& each) { return each.action == name; });
    if (command == opened->commands.end() || opened->chosen) {
        return;
    }
    opened->chosen = true;
    opened->queue->post([popUp = opened->popUp, titles = command->path] { trackMenu(popUp, titles); }, kCommonModes);
}

// The popover closed: a menu closed without a choice is tracked with none. Decided when the task runs, since GTK
// may close the popover before it activates the item that closed it.
void onClosed(GtkPopover* closing, gpointer data)
{
    const auto& shown = *static_cast<std::shared_ptr<Opened>*>(data);
    shown->queue->post(
        [shown] {
            if (!shown->chosen) {
                trackMenu(shown->popUp, {});
            }
            const auto view = shown->popUp.lock();
            if (auto* button = dynamic_cast<PopUpButton*>(view.get())) {
                button->menuClosedOnScreen();
            }
        },
        kCommonModes);
    if (GtkWidget* under = gtk_widget_get_parent(GTK_WIDGET(closing)); under != nullptr) {
        g_object_set_data(G_OBJECT(under), "cvii-popover-open", nullptr);
    }
    // Gone once GTK is done with the signal.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer widget) -> gboolean {
            GtkWidget* closed = static_cast<GObjectRef<GtkWidget>*>(widget)->get();
            if (gtk_widget_get_parent(closed) != nullptr) {
                gtk_widget_unparent(closed);
            }
            return G_SOURCE_REMOVE;
        },
        new GObjectRef<GtkWidget>(GObjectRef<GtkWidget>::share(GTK_WIDGET(closing))),
        deleteOwned<GObjectRef<GtkWidget>>);
}

// The commands of `popUp`'s menu as a person sees them: a pop-up's selected choice is checked.
desktop_menu::Outline popUpOutline(const PopUpButton& popUp)
{
    desktop_menu::Outline outline = desktop_menu::outlineMenu(popUp.menu(), popUp.pullsDown() ? 1 : 0);
    const MenuItem* selected = popUp.pullsDown() ? nullptr : popUp.selectedItem();
    for (desktop_menu::Command& command : outline.commands) {
        if (command.item == selected && command.state == ControlState::Off) {
            command.state = ControlState::On;
            command.marked = true;
        }
    }
    return outline;
}

void openPopUpMenu(MainQueue& mainQueue, GtkWidget* anchor, const std::shared_ptr<View>& shared, PopUpButton& popUp)
{
    auto opened = std::make_shared<Opened>();
    opened->queue = &mainQueue;
    opened->popUp = shared;
    desktop_menu::Outline outline = popUpOutline(popUp);
    opened->commands = std::move(outline.commands);
    const auto group = GObjectRef<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    for (const desktop_menu::Command& command : opened->commands) {
        const auto action =
            desktop_menu::makeAction(command, desktop_menu::MixedMark::Dot, G_CALLBACK(onChosen), opened.get());
        g_simple_action_set_enabled(action.get(), command.item->isEnabled() ? TRUE : FALSE);
        g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(action.get()));
    }
    const auto model =
        desktop_menu::buildMenuModel(popUp.menu(), popUp.pullsDown() ? 1 : 0, opened->commands, kPopUpPrefix);
    GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(model.get()));
    gtk_widget_insert_action_group(popover, kPopUpPrefix, G_ACTION_GROUP(group.get()));
    gtk_widget_set_parent(popover, anchor);
    connectOwned(popover, "closed", G_CALLBACK(onClosed), std::make_unique<std::shared_ptr<Opened>>(opened));
    g_object_set_data(G_OBJECT(anchor), "cvii-popover-open", popover);
    gtk_popover_popup(GTK_POPOVER(popover));
    popUp.menuOpenedOnScreen(); // a main-queue task: the kit hears of it at once
}

// What a pop-up's widget asks the main queue to open: the view (held weakly) and the widget it opens under.
struct Opener {
    MainQueue* queue;
    std::weak_ptr<View> popUp;
    GtkWidget* anchor; // the widget whose handler this is: alive while the handler can run
};

// Opens the menu from a main-queue task, when the button is still there, enabled, and its window takes input (no
// other window runs modally).
void postOpen(const Opener& opener)
{
    if (g_object_get_data(G_OBJECT(opener.anchor), "cvii-popover-open") != nullptr) {
        return;
    }
    GtkWidget* anchor = GTK_WIDGET(g_object_ref(opener.anchor));
    opener.queue->post(
        [queue = opener.queue, popUp = opener.popUp, anchor] {
            const std::shared_ptr<View> view = popUp.lock();
            auto* button = dynamic_cast<PopUpButton*>(view.get());
            const Window* window = button == nullptr ? nullptr : button->window();
            const Window* modal = window == nullptr ? nullptr : window->kit().application().modalWindow();
            const bool takesInput = modal == nullptr || modal == window || window->sheetParent() == modal;
            if (button != nullptr && button->isEnabled() && takesInput && gtk_widget_get_mapped(anchor)) {
                openPopUpMenu(*queue, anchor, view, *button);
            }
            g_object_unref(anchor);
        },
        kCommonModes);
}

void onPressed(GtkGestureClick* gesture, int /*presses*/, double /*x*/, double /*y*/, gpointer data)
{
    if (gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)) == GDK_BUTTON_PRIMARY) {
        postOpen(*static_cast<Opener*>(data));
    }
}

// Space and the up and down arrows open a focused pop-up's menu; Return stays the default button's.
gboolean onKey(GtkEventControllerKey* /*keys*/, guint keyval, guint /*code*/, GdkModifierType modifiers, gpointer data)
{
    const bool opens = keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space || keyval == GDK_KEY_Down ||
        keyval == GDK_KEY_Up || keyval == GDK_KEY_KP_Down || keyval == GDK_KEY_KP_Up;
    if (!opens || (modifiers & (GDK_CONTROL_MASK | GDK_ALT_MASK)) != 0) {
        return FALSE;
    }
    postOpen(*static_cast<Opener*>(data));
    return TRUE;
}

template <typename Handler>
void connectOpener(gpointer instance, const char* signal, Handler handler, const Opener& opener)
{
    g_signal_connect_data(
        instance,
        signal,
        G_CALLBACK(handler),
        new Opener(opener),
        +[](gpointer data, GClosure*) { delete static_cast<Opener*>(data); },
        GConnectFlags{});
}

} // namespace

void attachPopUpMenu(MainQueue& mainQueue, GtkWidget* widget, const std::shared_ptr<View>& popUp)
{
    if (g_object_get_data(G_OBJECT(widget), "cvii-popup-menu") != nullptr || !popUp) {
        return;
    }
    g_object_set_data(G_OBJECT(widget), "cvii-popup-menu", widget);
    const Opener opener{&mainQueue, popUp, widget};
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    connectOpener(click, "pressed", onPressed, opener);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
    GtkEventController* keys = gtk_event_controller_key_new();
    connectOpener(keys, "key-pressed", onKey, opener);
    gtk_widget_add_controller(widget, keys);
    // Focus by the keyboard (Tab) only: a click opens the menu and leaves the focus where it was, so the keys a
    // window gives its kit (Space, the arrows) stay the kit's after a pop-up was used with the mouse.
    gtk_widget_set_focusable(widget, TRUE);
    gtk_widget_set_focus_on_click(widget, FALSE);
}

} // namespace cvii::platform
