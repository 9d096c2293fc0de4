#include "platform/desktop/internal/DesktopViewDrawing.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "platform/glib/GObjectRef.h"

namespace cvii::platform {

namespace {

// C++ state kept in the instance, constructed and destroyed with it.
struct ViewWidgetState {
    ViewDrawing drawing;
    GtkWidget* content = nullptr;
    bool keepContentMinimum = false;
    bool sizedByRequest = false;
    int allocatedWidth = -1; // the last width given, for content whose height depends on it (a wrapping label)
    int measuredForWidth = -1; // the width the content's height was last measured for
    int measuredHeight = -1; // the content's minimum height then
    bool resizeQueued = false;
    std::function<void()> allocated;
    Subscription watch;
    guint turning = 0; // the tick callback that draws a turning spinner at every frame; 0 for none
};

struct CviiViewWidget {
    GtkWidget parent;
    ViewWidgetState* state;
};

struct CviiViewWidgetClass {
    GtkWidgetClass parent;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast" // GLib's type macros are C
G_DEFINE_TYPE(CviiViewWidget, cvii_view_widget, GTK_TYPE_WIDGET)
#pragma GCC diagnostic pop

ViewWidgetState& stateOf(GtkWidget* widget)
{
    return *reinterpret_cast<CviiViewWidget*>(widget)->state;
}

void cvii_view_widget_init(CviiViewWidget* self)
{
    self->state = new ViewWidgetState();
}

void disposeWidget(GObject* object)
{
    GtkWidget* widget = GTK_WIDGET(object);
    while (GtkWidget* child = gtk_widget_get_first_child(widget)) {
        gtk_widget_unparent(child);
    }
    stateOf(widget).content = nullptr;
    stateOf(widget).watch.reset();
    if (stateOf(widget).turning != 0) {
        gtk_widget_remove_tick_callback(widget, stateOf(widget).turning);
        stateOf(widget).turning = 0;
    }
    G_OBJECT_CLASS(cvii_view_widget_parent_class)->dispose(object);
}

void finalizeWidget(GObject* object)
{
    delete reinterpret_cast<CviiViewWidget*>(object)->state;
    G_OBJECT_CLASS(cvii_view_widget_parent_class)->finalize(object);
}

// A pop-up button's face needs its title's line and the arrow, with room around them.
void measurePopUp(GtkWidget* widget, GtkOrientation orientation, int* minimum, int* natural)
{
    const auto layout = GObjectRef<PangoLayout>::adopt(
        gtk_widget_create_pango_layout(widget, (stateOf(widget).drawing.title + "  \u25BE").c_str()));
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout.get(), &textWidth, &textHeight);
    if (orientation == GTK_ORIENTATION_VERTICAL) {
        *minimum = textHeight + 8;
        *natural = *minimum;
    } else {
        *natural = textWidth + 16;
    }
}

void measureWidget(
    GtkWidget* widget,
    GtkOrientation orientation,
    int forSize,
    int* minimum,
    int* natural,
    int* minimumBaseline,
    int* naturalBaseline)
{
    ViewWidgetState& state = stateOf(widget);
    *minimum = 0;
    *natural = 0;
    if (state.drawing.face == ViewDrawing::Face::PopUp) {
        measurePopUp(widget, orientation, minimum, natural);
    }
    if (state.drawing.face == ViewDrawing::Face::Spinner) {
        // A spinner is never squeezed: a row gives the rest of its width to the views beside it.
        *minimum = static_cast<int>(std::ceil(state.drawing.diameter));
        *natural = *minimum;
    }
    if (state.content != nullptr && gtk_widget_should_layout(state.content)) {
        // The constraint layout asks for heights without a width: a wrapping text answers for the width it has.
        if (orientation == GTK_ORIENTATION_VERTICAL && forSize < 0 && state.allocatedWidth > 0 &&
            gtk_widget_get_request_mode(state.content) == GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH) {
            forSize = state.allocatedWidth;
            state.measuredForWidth = forSize;
        }
        int contentMinimum = 0;
        gtk_widget_measure(state.content, orientation, forSize, &contentMinimum, natural, nullptr, nullptr);
        if (orientation == GTK_ORIENTATION_VERTICAL) {
            state.measuredHeight = contentMinimum;
        }
        // Never shorter than its content (a label's line, a button): the constraint layout weighs a view's natural
        // size no more than a stack's pull towards its views, and would otherwise squeeze a stack's views to nothing.
        // Narrower may be: a label ellipsizes.
        const bool kept = state.keepContentMinimum || orientation == GTK_ORIENTATION_VERTICAL;
        *minimum = kept ? contentMinimum : 0;
        // The views of a window laid out together: the window's width is the kit's (a sheet is its content width,
        // not the width of its texts on one line), its height at least what they need.
        if (GTK_IS_CONSTRAINT_LAYOUT(gtk_widget_get_layout_manager(state.content))) {
            *minimum = orientation == GTK_ORIENTATION_VERTICAL && !state.sizedByRequest ? contentMinimum : 0;
            *natural = *minimum;
        }
    }
    *minimumBaseline = -1;
    *naturalBaseline = -1;
}

// A height-for-width content given a new width is measured again at it, after this layout pass: one more pass
// gives it the height its lines need at that width.
void remeasureForWidth(GtkWidget* widget, int width)
{
    ViewWidgetState& state = stateOf(widget);
    if (state.content == nullptr || gtk_widget_get_request_mode(state.content) != GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH) {
        return;
    }
    state.allocatedWidth = width;
    if (width == state.measuredForWidth || state.resizeQueued) {
        return;
    }
    // Only a change of height is worth another pass (most texts keep their lines at a slightly different width).
    int needed = 0;
    gtk_widget_measure(state.content, GTK_ORIENTATION_VERTICAL, width, &needed, nullptr, nullptr, nullptr);
    state.measuredForWidth = width;
    if (needed == state.measuredHeight) {
        return;
    }
    state.resizeQueued = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            GtkWidget* queued = static_cast<GObjectRef<GtkWidget>*>(data)->get();
            stateOf(queued).resizeQueued = false;
            gtk_widget_queue_resize(queued);
            return G_SOURCE_REMOVE;
        },
        new GObjectRef<GtkWidget>(GObjectRef<GtkWidget>::share(widget)),
        deleteOwned<GObjectRef<GtkWidget>>);
}

void allocateWidget(GtkWidget* widget, int width, int height, int baseline)
{
    ViewWidgetState& state = stateOf(widget);
    if (state.content != nullptr && gtk_widget_should_layout(state.content)) {
        gtk_widget_allocate(state.content, width, height, baseline, nullptr);
        remeasureForWidth(widget, width);
    }
    // A popover (a pop-up button's menu) parented here is placed with its parent.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child)) {
            gtk_popover_present(GTK_POPOVER(child));
        }
    }
    if (state.allocated) {
        auto allocated = state.allocated; // a copy: the callback may replace itself
        allocated();
    }
}

GskRoundedRect roundedBounds(float width, float height, float radius)
{
    GskRoundedRect rounded;
    const graphene_rect_t bounds = makeRect(0, 0, width, height);
    gsk_rounded_rect_init_from_rect(&rounded, &bounds, std::min({radius, width / 2, height / 2}));
    return rounded;
}

void drawSlider(GtkSnapshot* snapshot, const ViewDrawing& drawing)
{
    const graphene_rect_t& bar = drawing.bar;
    const float trackHeight = 4;
    const graphene_rect_t track =
        makeRect(bar.origin.x, bar.origin.y + bar.size.height / 2 - trackHeight / 2, bar.size.width, trackHeight);
    const GdkRGBA trackColour{0.6F, 0.6F, 0.6F, drawing.enabled ? 1.0F : 0.4F};
    const GdkRGBA fillColour{0.21F, 0.52F, 0.89F, drawing.enabled ? 1.0F : 0.4F};
    gtk_snapshot_append_color(snapshot, &trackColour, &track);
    const float knobCentre = drawing.knob.origin.x + drawing.knob.size.width / 2;
    const graphene_rect_t filled =
        makeRect(track.origin.x, track.origin.y, std::max(0.0F, knobCentre - track.origin.x), trackHeight);
    gtk_snapshot_append_color(snapshot, &fillColour, &filled);

    GskRoundedRect knob;
    gsk_rounded_rect_init_from_rect(&knob, &drawing.knob, drawing.knob.size.width / 2);
    const GdkRGBA knobColour = drawing.highlighted ? GdkRGBA{0.85F, 0.85F, 0.85F, 1} : GdkRGBA{1, 1, 1, 1};
    gtk_snapshot_push_rounded_clip(snapshot, &knob);
    gtk_snapshot_append_color(snapshot, &knobColour, &drawing.knob);
    gtk_snapshot_pop(snapshot);
    const GdkRGBA edge{0.45F, 0.45F, 0.45F, 1};
    const float widths[4] = {1, 1, 1, 1};
    const GdkRGBA edges[4] = {edge, edge, edge, edge};
    gtk_snapshot_append_border(snapshot, &knob, widths, edges);
}

void drawPopUp(GtkWidget* widget, GtkSnapshot* snapshot, const ViewDrawing& drawing, float width, float height)
{
    const GskRoundedRect face = roundedBounds(width, height, 5);
    const GdkRGBA fill{0.97F, 0.97F, 0.97F, 1};
    gtk_snapshot_push_rounded_clip(snapshot, &face);
    gtk_snapshot_append_color(snapshot, &fill, &face.bounds);
    gtk_snapshot_pop(snapshot);
    const GdkRGBA edge{0.7F, 0.7F, 0.7F, 1};
    const float widths[4] = {1, 1, 1, 1};
    const GdkRGBA edges[4] = {edge, edge, edge, edge};
    gtk_snapshot_append_border(snapshot, &face, widths, edges);

    // The arrow at the right edge; the title in the room left of it, ellipsized when it is longer.
    const GdkRGBA text{0, 0, 0, drawing.enabled ? 1.0F : 0.4F};
    const auto arrow = GObjectRef<PangoLayout>::adopt(gtk_widget_create_pango_layout(widget, "\u25BE"));
    int arrowWidth = 0;
    int arrowHeight = 0;
    pango_layout_get_pixel_size(arrow.get(), &arrowWidth, &arrowHeight);
    const float arrowX = std::max(width - 8 - static_cast<float>(arrowWidth), 8.0F);
    const auto title = GObjectRef<PangoLayout>::adopt(gtk_widget_create_pango_layout(widget, drawing.title.c_str()));
    pango_layout_set_ellipsize(title.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_width(title.get(), static_cast<int>(std::max(arrowX - 8 - 6, 1.0F) * PANGO_SCALE));
    pango_layout_set_single_paragraph_mode(title.get(), TRUE);
    int titleWidth = 0;
    int titleHeight = 0;
    pango_layout_get_pixel_size(title.get(), &titleWidth, &titleHeight);
    const auto put = [&](PangoLayout* layout, float x, int layoutHeight) {
        gtk_snapshot_save(snapshot);
        const graphene_point_t at = makePoint(x, (height - static_cast<float>(layoutHeight)) / 2);
        gtk_snapshot_translate(snapshot, &at);
        gtk_snapshot_append_layout(snapshot, layout, &text);
        gtk_snapshot_restore(snapshot);
    };
    const graphene_rect_t inside = makeRect(0, 0, width, height);
    gtk_snapshot_push_clip(snapshot, &inside);
    put(title.get(), 8, titleHeight);
    put(arrow.get(), arrowX, arrowHeight);
    gtk_snapshot_pop(snapshot);
}

// Twelve spokes, the leading one darkest and the rest fading behind it; the leading spoke moves on twelve times a
// second by the frame clock's time while the spinner turns.
void drawSpinner(GtkWidget* widget, GtkSnapshot* snapshot, const ViewDrawing& drawing, float width, float height)
{
    constexpr int kSpokes = 12;
    const float diameter = std::min({drawing.diameter, width, height});
    if (diameter <= 0) {
        return;
    }
    int leading = 0;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (drawing.spinning && clock != nullptr) {
        const gint64 micros = gdk_frame_clock_get_frame_time(clock);
        leading = static_cast<int>((micros / (G_USEC_PER_SEC / kSpokes)) % kSpokes);
    }
    const float length = diameter * 0.27F;
    const float thickness = std::max(diameter * 0.09F, 1.5F);
    const graphene_point_t middle = makePoint(width / 2, height / 2);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        const int behind = (leading - spoke + kSpokes) % kSpokes;
        GdkRGBA ink = drawing.ink;
        ink.alpha *= 1.0F - static_cast<float>(behind) * 0.07F;
        gtk_snapshot_save(snapshot);
        gtk_snapshot_translate(snapshot, &middle);
        gtk_snapshot_rotate(snapshot, static_cast<float>(spoke) * 360.0F / kSpokes);
        const graphene_rect_t bar = makeRect(-thickness / 2, -diameter / 2, thickness, length);
        GskRoundedRect rounded;
        gsk_rounded_rect_init_from_rect(&rounded, &bar, thickness / 2);
        gtk_snapshot_push_rounded_clip(snapshot, &rounded);
        gtk_snapshot_append_color(snapshot, &ink, &bar);
        gtk_snapshot_pop(snapshot);
        gtk_snapshot_restore(snapshot);
    }
}

// A dashed border along the rounded bounds, inside them.
void drawDashedBorder(GtkSnapshot* snapshot, const ViewDrawing& drawing, float width, float height)
{
    const graphene_rect_t area = makeRect(0, 0, width, height);
    cairo_t* cairo = gtk_snapshot_append_cairo(snapshot, &area);
    const double inset = drawing.borderWidth / 2.0;
    const double w = std::max(width - 2 * inset, 0.0);
    const double h = std::max(height - 2 * inset, 0.0);
    const double r = std::clamp(static_cast<double>(drawing.cornerRadius) - inset, 0.0, std::min(w, h) / 2);
    const double pi = 3.14159265358979323846;
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, inset + w - r, inset + r, r, -pi / 2, 0);
    cairo_arc(cairo, inset + w - r, inset + h - r, r, 0, pi / 2);
    cairo_arc(cairo, inset + r, inset + h - r, r, pi / 2, pi);
    cairo_arc(cairo, inset + r, inset + r, r, pi, 3 * pi / 2);
    cairo_close_path(cairo);
    gdk_cairo_set_source_rgba(cairo, &*drawing.border);
    cairo_set_line_width(cairo, drawing.borderWidth);
    cairo_set_dash(cairo, drawing.borderDashes.data(), static_cast<int>(drawing.borderDashes.size()), 0);
    cairo_stroke(cairo);
    cairo_destroy(cairo);
}

void snapshotWidget(GtkWidget* widget, GtkSnapshot* snapshot)
{
    const ViewDrawing& drawing = stateOf(widget).drawing;
    const auto width = static_cast<float>(gtk_widget_get_width(widget));
    const auto height = static_cast<float>(gtk_widget_get_height(widget));
    const GskRoundedRect bounds = roundedBounds(width, height, drawing.cornerRadius);
    if (drawing.background || drawing.face == ViewDrawing::Face::Video) {
        const GdkRGBA colour = drawing.face == ViewDrawing::Face::Video ? GdkRGBA{0, 0, 0, 1} : *drawing.background;
        gtk_snapshot_push_rounded_clip(snapshot, &bounds);
        gtk_snapshot_append_color(snapshot, &colour, &bounds.bounds);
        gtk_snapshot_pop(snapshot);
    }
    if (drawing.picture) {
        drawing.picture(widget, snapshot, width, height);
    }
    if (drawing.contents) {
        const graphene_rect_t area = makeRect(0, 0, width, height);
        gtk_snapshot_append_texture(snapshot, drawing.contents.get(), &area);
    }
    if (drawing.face == ViewDrawing::Face::Slider) {
        drawSlider(snapshot, drawing);
    } else if (drawing.face == ViewDrawing::Face::PopUp) {
        drawPopUp(widget, snapshot, drawing, width, height);
    } else if (drawing.face == ViewDrawing::Face::Spinner) {
        drawSpinner(widget, snapshot, drawing, width, height);
    }
    // Children in order (a popover, a surface of its own, draws itself).
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (!GTK_IS_NATIVE(child)) {
            gtk_widget_snapshot_child(widget, child, snapshot);
        }
    }
    if (drawing.border && drawing.borderWidth > 0 && !drawing.borderDashes.empty()) {
        drawDashedBorder(snapshot, drawing, width, height);
    } else if (drawing.border && drawing.borderWidth > 0) {
        const float widths[4] = {drawing.borderWidth, drawing.borderWidth, drawing.borderWidth, drawing.borderWidth};
        const GdkRGBA colours[4] = {*drawing.border, *drawing.border, *drawing.border, *drawing.border};
        gtk_snapshot_append_border(snapshot, &bounds, widths, colours);
    }
}

GtkSizeRequestMode requestMode(GtkWidget* /*widget*/)
{
    return GTK_SIZE_REQUEST_CONSTANT_SIZE;
}

void cvii_view_widget_class_init(CviiViewWidgetClass* klass)
{
    G_OBJECT_CLASS(klass)->dispose = disposeWidget;
    G_OBJECT_CLASS(klass)->finalize = finalizeWidget;
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->measure = measureWidget;
    widgetClass->size_allocate = allocateWidget;
    widgetClass->snapshot = snapshotWidget;
    widgetClass->get_request_mode = requestMode;
}

} // namespace

GtkWidget* viewWidgetNew()
{
    return GTK_WIDGET(g_object_new(cvii_view_widget_get_type(), nullptr));
}

bool isViewWidget(GtkWidget* widget)
{
    return widget != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(widget, cvii_view_widget_get_type());
}

namespace {

// A turning spinner is drawn again at every frame, and only then.
void keepTurning(GtkWidget* widget)
{
    ViewWidgetState& state = stateOf(widget);
    const bool turns = state.drawing.face == ViewDrawing::Face::Spinner && state.drawing.spinning;
    if (turns && state.turning == 0) {
        state.turning = gtk_widget_add_tick_callback(
            widget,
            +[](GtkWidget* ticked, GdkFrameClock*, gpointer) -> gboolean {
                gtk_widget_queue_draw(ticked);
                return G_SOURCE_CONTINUE;
            },
            nullptr,
            nullptr);
    } else if (!turns && state.turning != 0) {
        gtk_widget_remove_tick_callback(widget, state.turning);
        state.turning = 0;
    }
}

} // namespace

void viewWidgetSetDrawing(GtkWidget* widget, ViewDrawing drawing)
{
    const bool resized =
        drawing.face != stateOf(widget).drawing.face || drawing.diameter != stateOf(widget).drawing.diameter;
    stateOf(widget).drawing = std::move(drawing);
    keepTurning(widget);
    if (resized) {
        gtk_widget_queue_resize(widget);
    }
    gtk_widget_queue_draw(widget);
}

void viewWidgetSetContent(GtkWidget* widget, GtkWidget* content)
{
    ViewWidgetState& state = stateOf(widget);
    if (state.content == content) {
        return;
    }
    if (state.content != nullptr) {
        gtk_widget_unparent(state.content);
    }
    state.content = content;
    if (content != nullptr) {
        gtk_widget_set_parent(content, widget);
    }
    gtk_widget_queue_resize(widget);
}

const ViewDrawing* viewWidgetDrawing(GtkWidget* widget)
{
    return isViewWidget(widget) ? &stateOf(widget).drawing : nullptr;
}

GtkWidget* viewWidgetContent(GtkWidget* widget)
{
    return stateOf(widget).content;
}

void viewWidgetKeepContentMinimum(GtkWidget* widget)
{
    stateOf(widget).keepContentMinimum = true;
}

void viewWidgetSetWatch(GtkWidget* widget, Subscription watch)
{
    stateOf(widget).watch = std::move(watch);
}

void viewWidgetSetSizedByRequest(GtkWidget* widget, bool sized)
{
    if (stateOf(widget).sizedByRequest != sized) {
        stateOf(widget).sizedByRequest = sized;
        gtk_widget_queue_resize(widget);
    }
}

void viewWidgetSetAllocated(GtkWidget* widget, std::function<void()> allocated)
{
    stateOf(widget).allocated = std::move(allocated);
}

} // namespace cvii::platform
