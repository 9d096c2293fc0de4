#include "platform/desktop/DesktopPopUpMenu.h"

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/core/MainQueue.h"
#include "platform/desktop/internal/DesktopViewMirror.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiPopUpButton.h"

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
            if (auto view = popUp.lock()) {
                if (auto* button = dynamic_cast<PopUpButton*>(view.get())) {
                    button->trackMenu(titles);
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

} // namespace

void openPopUpMenu(MainQueue& mainQueue, DesktopViewMirror& mirror, PopUpButton& popUp)
{
    GtkWidget* anchor = mirror.widgetFor(popUp);
    const std::shared_ptr<View> shared = mirror.sharedFor(popUp);
    if (anchor == nullptr || !shared) {
        return;
    }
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
    gtk_popover_popup(GTK_POPOVER(popover));
}

} // namespace cvii::platform
