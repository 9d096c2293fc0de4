// The widget the desktop backend makes for each kit view: a small GtkWidget of its own that draws the view's layer
// (background colour, border, corner radius) and what the kit draws by its own state (a slider's bar and knob, a
// pop-up button's face, a video view's picture on black), with at most one GTK widget inside it for the rest (a label's
// GtkLabel, a button's GtkButton, ...), which fills it.
//
// A view widget asks for no minimum size of its own (its frame comes from the kit's constraints or frame, and a
// required minimum would fight them); its natural size is its inner widget's (a pop-up button's face: its title's
// line). The constraint layout asks for heights without a width: an inner widget whose height depends on its width
// (a wrapping label) answers for the width it was last given, and is measured again after a pass that changed that
// width. The same type, with a layout manager, is the host that the view mirror lays every view of a window out in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/core/Subscription.h"
#include "platform/ui/UiStyle.h"

namespace cvii::platform {

// graphene's rectangles and points as values (its initialiser macros are C compound literals).
inline graphene_rect_t makeRect(float x, float y, float width, float height)
{
    graphene_rect_t rect;
    graphene_rect_init(&rect, x, y, width, height);
    return rect;
}
inline graphene_point_t makePoint(float x, float y)
{
    graphene_point_t point;
    graphene_point_init(&point, x, y);
    return point;
}

// What a view widget draws itself, in its own GTK coordinates (origin at the top left, y down).
struct ViewDrawing {
    enum class Face {
        None,
        Slider,
        PopUp,
        Video,
        Spinner,
    };

    std::optional<GdkRGBA> background;
    std::optional<GdkRGBA> border;
    float borderWidth = 0;
    float cornerRadius = 0;
    std::vector<double> borderDashes; // on, off, … lengths; empty: a solid border
    Face face = Face::None;
    // The appearance the view is drawn in (Light or Dark): the colours of the faces drawn here follow it.
    Appearance appearance = Appearance::Light;
    // The slider's face.
    graphene_rect_t bar{};
    graphene_rect_t knob{};
    bool highlighted = false;
    bool enabled = true;
    // The pop-up button's face.
    std::string title;
    // The spinner's face: twelve spokes in `ink` round the middle of a square of `diameter` (its size, which the
    // widget asks for), turning once a second while `spinning` (drawn again at every frame then), still otherwise.
    float diameter = 0;
    bool spinning = false;
    GdkRGBA ink{0, 0, 0, 1};
    // A picture drawn over the background and under the children (a video view's frame), at the widget's size.
    std::function<void(GtkWidget* widget, GtkSnapshot* snapshot, float width, float height)> picture;
    // The layer's contents, drawn over the picture and under the children, stretched to the widget's size (a
    // subtitle canvas's drawing); null for none.
    std::shared_ptr<GdkTexture> contents;
};

// A new, floating view widget.
GtkWidget* viewWidgetNew();
bool isViewWidget(GtkWidget* widget);
// What `widget` draws itself when it is a view widget; null for any other widget.
const ViewDrawing* viewWidgetDrawing(GtkWidget* widget);
void viewWidgetSetDrawing(GtkWidget* widget, ViewDrawing drawing);
// Puts `content` (a GTK widget, or null for none) inside the view widget, replacing what was there.
void viewWidgetSetContent(GtkWidget* widget, GtkWidget* content);
GtkWidget* viewWidgetContent(GtkWidget* widget);
// A view widget is never shorter than its content's minimum height; its minimum width is zero (a label may
// ellipsize) unless this is called.
// The view widget's minimum size is its content's in both directions: for the root of a window's views.
void viewWidgetKeepContentMinimum(GtkWidget* widget);
// The root of a window's views whose size is its size request alone, whatever its views would need (a sheet, which is
// its content size).
void viewWidgetSetSizedByRequest(GtkWidget* widget, bool sized);
// Keeps `watch` (a subscription whose callback redraws the widget) until it is replaced or the widget goes.
void viewWidgetSetWatch(GtkWidget* widget, Subscription watch);
// Called after every allocation of the widget, once its content has been allocated.
void viewWidgetSetAllocated(GtkWidget* widget, std::function<void()> allocated);

} // namespace cvii::platform
