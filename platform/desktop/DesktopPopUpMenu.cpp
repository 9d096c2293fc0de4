#include "platform/desktop/internal/DesktopPopUpMenu.h"

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/core/MainQueue.h"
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

struct Opened {
    MainQueue* queue;
    std::weak_ptr<View> popUp;
    GtkWidget* popover;
    bool chosen = false;
};

void track(const Opened& opened, std::vector<std::string> titles)
{
    opened.queue->post(
        [popUp = opened.popUp, titles = std::move(titles)] {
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
            for (std::size_t i = 0; i < items.size() && !titles.empty(); ++i) {
                if (items[i]->title() == titles.front() && items[i]->isEnabled() && !button->pullsDown()) {
                    button->selectItem(i);
                    break;
                }
            }
        },
        kCommonModes);
}

struct Choice {
    std::shared_ptr<Opened> opened;
    std::string title;
};

void addChoice(GtkBox* list, const std::shared_ptr<Opened>& opened, const MenuItem& item)
{
    if (item.isSeparator()) {
        gtk_box_append(list, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
        return;
    }
    GtkWidget* button = gtk_button_new_with_label(item.title().c_str());
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    gtk_widget_set_sensitive(button, item.isEnabled() ? TRUE : FALSE);
    connectOwned(
        button,
        "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer data) {
            const auto* choice = static_cast<Choice*>(data);
            choice->opened->chosen = true;
            track(*choice->opened, {choice->title});
            gtk_popover_popdown(GTK_POPOVER(choice->opened->popover));
        }),
        std::make_unique<Choice>(Choice{opened, item.title()}));
    gtk_box_append(list, button);
}

void openPopUpMenu(MainQueue& mainQueue, GtkWidget* anchor, const std::shared_ptr<View>& shared, PopUpButton& popUp)
{
    GtkWidget* popover = gtk_popover_new();
    auto opened = std::make_shared<Opened>(Opened{&mainQueue, shared, popover});
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    const std::vector<MenuItem*> items = popUp.menu().items();
    for (std::size_t i = popUp.pullsDown() ? 1 : 0; i < items.size(); ++i) {
        addChoice(GTK_BOX(list), opened, *items[i]);
    }
    gtk_popover_set_child(GTK_POPOVER(popover), list);
    gtk_widget_set_parent(popover, anchor);
    connectOwned(
        popover,
        "closed",
        G_CALLBACK(+[](GtkPopover* closing, gpointer data) {
            const auto& shown = *static_cast<std::shared_ptr<Opened>*>(data);
            if (!shown->chosen) {
                track(*shown, {});
            }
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
        }),
        std::make_unique<std::shared_ptr<Opened>>(opened));
    g_object_set_data(G_OBJECT(anchor), "cvii-popover-open", popover);
    gtk_popover_popup(GTK_POPOVER(popover));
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
