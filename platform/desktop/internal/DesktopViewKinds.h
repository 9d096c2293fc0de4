// What each kind of kit view becomes on the desktop: a label a GtkLabel (its font and colour as Pango
// attributes), a button a GtkButton (the default button, the one whose key equivalent is Return, is its window's
// default widget and answers Return), an image view a GtkPicture (a symbol a GtkImage of that icon name), a
// progress bar a GtkProgressBar; a spinner (DesktopFaces.h), a slider and a pop-up button are drawn by the view
// widget from the kit's own state (the kit's tracking decides, not a GTK scale); a video view draws its source's
// pictures on black (DesktopVideo.h); a stack and a plain view draw only their layer. A layer's contents (a picture
// of pixels the program drew) become a texture over the image's own bytes, made when the view is presented with a new
// image and drawn stretched to the widget over whatever lies beneath. Every view widget shows the view's tool tip.
//
// Each kind is one presenter in one table (DesktopViewKinds.cpp): a kind the desktop shows anew is one entry there.
// The mirror presents a view when it is new and again whenever its look revision (View::lookRevision) has moved.
#pragma once

#include <memory>
#include <optional>

#include <gtk/gtk.h>

#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/ui/UiStyle.h"

namespace cvii::platform {

class MainQueue;
class View;

// A view as its view widget presents it: the shared view (so that GTK's handlers, a button's click, post to `queue`
// without keeping it alive) and its view widget.
struct PresentedView {
    const std::shared_ptr<View>& view;
    GtkWidget* widget;
    MainQueue& queue;
};

// One kind of kit view on the desktop.
struct ViewPresenter {
    // Whether `view` is of this kind.
    bool (*isKind)(const View& view);
    // Makes the GTK widget the kind puts inside its view widget, once, for a new view widget; nullptr for a kind
    // whose view widget draws it all (a slider, a plain view).
    GtkWidget* (*make)(const PresentedView& presented);
    // Brings the widget inside, and what the view widget draws (`drawing`, holding the layer's drawing), up to the
    // view's current look.
    void (*present)(const PresentedView& presented, ViewDrawing& drawing);
};

// The presenter of `view`'s kind, from the one table of the kinds the desktop shows (a view of a kind it does not
// know, a stack or a program's own, is presented as a plain view).
const ViewPresenter& viewPresenterFor(const View& view);

// Puts the kind's own GTK widget, when it has one, into `presented.widget` (a new view widget).
void makeViewContent(const ViewPresenter& kind, const PresentedView& presented);

// Brings `presented.widget` up to date with the view's current look: its drawing (the layer and the kind's face),
// its inner GTK widget and its tool tip.
void presentView(const ViewPresenter& kind, const PresentedView& presented);

// A still picture of `view` and its subviews at their frames, outside any window (an alert's accessory view): a
// new floating widget of the view's size; each view presented as above, placed by its frame. It is not kept up to
// date; the views' controls post as they do in a window (a pop-up button opens its menu).
GtkWidget* makeStandaloneViewWidget(const std::shared_ptr<View>& view, MainQueue& mainQueue);

} // namespace cvii::platform
