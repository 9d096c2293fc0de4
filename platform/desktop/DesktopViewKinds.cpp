/*
 * Turns the kit's views into GTK widgets and drawing data on the desktop. A table pairs each kind
 * of view with a type test, an optional factory for its GTK content and a function that copies the
 * view's state. Callers look up the entry for a view, make its content, then present it;
 * presenting can be repeated, so the present functions set or clear what an earlier pass left.
 * Clicks travel the other way, posted to the main queue with a weak reference to the view. The end
 * of the file builds a whole view tree into one GtkFixed, converting bottom-up frames to top-down
 * places.
 */
#include "platform/desktop/internal/DesktopViewKinds.h"

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/core/MainQueue.h"
#include "platform/desktop/DesktopSymbols.h"
#include "platform/desktop/internal/DesktopAppearance.h"
#include "platform/desktop/internal/DesktopFaces.h"
#include "platform/desktop/internal/DesktopInput.h"
#include "platform/desktop/internal/DesktopPopUpMenu.h"
#include "platform/desktop/internal/DesktopVideo.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/desktop/internal/DesktopWebViewWidget.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiButton.h"
#include "platform/ui/UiImageView.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiPixelImage.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiSlider.h"
#include "platform/ui/UiVideoView.h"
#include "platform/ui/UiWindow.h"
#include "platform/web/WebView.h"

namespace cvii::platform {

namespace {

float toFloat(double value)
{
    return static_cast<float>(value);
}

// A rectangle of the view's own (bottom-up) coordinates in its widget's (top-down) ones.
graphene_rect_t flipped(const Rect& rect, double height)
{
    // The top edge in GTK is the distance from the view's top down to the rectangle's maxY. In a
    // view 100 high, a rectangle from y 10 to y 30 lands at y 70 with height 20.
    return makeRect(toFloat(rect.minX()), toFloat(height - rect.maxY()), toFloat(rect.width()), toFloat(rect.height()));
}

// `image` as a texture over its own pixels (no copy): the texture's bytes hold the image until GTK lets go of them.
std::shared_ptr<GdkTexture> pixelTexture(const std::shared_ptr<const PixelImage>& image)
{
    // A heap copy of the shared pointer goes to GBytes as its free-function argument, so the pixel
    // memory lives as long as the bytes do, even if the view swaps its image meanwhile.
    auto* held = new std::shared_ptr<const PixelImage>(image);
    GBytes* bytes = g_bytes_new_with_free_func(
        image->pixels().data(), image->pixels().size(), deleteOwned<std::shared_ptr<const PixelImage>>, held);
    const GdkMemoryFormat format =
        image->alpha() == PixelImage::Alpha::Premultiplied ? GDK_MEMORY_R8G8B8A8_PREMULTIPLIED : GDK_MEMORY_R8G8B8A8;
    auto texture = std::make_shared<GObjectRef<GdkTexture>>(GObjectRef<GdkTexture>::adopt(
        gdk_memory_texture_new(image->width(), image->height(), format, bytes, image->stride())));
    // The texture took its own reference to the bytes, so this drops only the local one.
    g_bytes_unref(bytes);
    // This is shared_ptr's aliasing constructor: the result points at the GdkTexture but shares
    // the count of the GObjectRef, whose destruction releases the texture.
    return {texture, texture->get()}; // the texture, held by its owner
}

// Collects what any view may have, whatever its kind. The appearance comes first because the
// layer's colors are resolved against it, and label text uses it later. A view without a layer
// yields a drawing with nothing else set.
ViewDrawing layerDrawing(const View& view)
{
    ViewDrawing drawing;
    drawing.appearance = drawnAppearance(view);
    if (const ViewLayer* layer = view.layer()) {
        if (layer->backgroundColor) {
            drawing.background = drawnColor(*layer->backgroundColor, drawing.appearance);
        }
        if (layer->borderColor) {
            drawing.border = drawnColor(*layer->borderColor, drawing.appearance);
        }
        drawing.borderWidth = toFloat(layer->borderWidth);
        drawing.cornerRadius = toFloat(layer->cornerRadius);
        drawing.borderDashes = layer->borderDashPattern;
        if (layer->contents) {
            drawing.contents = pixelTexture(layer->contents);
        }
    }
    return drawing;
}

// Posts `act` with the view, while it lives and its window takes input (the modal window alone while one runs).
template <typename Kind>
void postToView(MainQueue& queue, const std::weak_ptr<View>& weak, void (*act)(Kind&))
{
    // The action runs later from the queue, not inside the GTK signal, so the view may be gone or
    // moved by then and every condition is tested when the task runs. Both modes are named so that
    // a modal panel's own buttons still respond.
    queue.post(
        [weak, act] {
            // The locked pointer keeps the view alive until the action returns, even if the action
            // removes it from its window.
            const std::shared_ptr<View> view = weak.lock();
            Window* window = view ? view->window() : nullptr;
            if (window == nullptr) {
                return;
            }
            const Window* modal = window->kit().application().modalWindow();
            if (modal != nullptr && modal != window) {
                return;
            }
            // A view that is not of this kind is passed over rather than miscast.
            if (auto* kind = dynamic_cast<Kind*>(view.get())) {
                act(*kind);
            }
        },
        RunLoopModes{RunLoopMode::Default, RunLoopMode::ModalPanel});
}

// Data carried by a signal handler. The weak pointer keeps a widget from prolonging its view's
// life; the queue is a bare pointer and must outlive the connection.
struct ViewHandler {
    MainQueue* queue;
    std::weak_ptr<View> view;
};

void connectClick(GtkWidget* button, MainQueue& queue, const std::shared_ptr<View>& view)
{
    connectOwned(
        button,
        "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer data) {
            // The lambda captures nothing, as a C callback requires, so all its state arrives
            // through the data pointer.
            const auto* handler = static_cast<ViewHandler*>(data);
            postToView<Button>(*handler->queue, handler->view, [](Button& clicked) { clicked.performClick(); });
        }),
        std::make_unique<ViewHandler>(ViewHandler{&queue, view}));
}

// Returns a new attribute list that the caller must unref. Each inserted attribute becomes the
// list's property. Sizes are in Pango units, 1024 to a pixel, so a 13-point font gives 13312.
PangoAttrList* fontAttributes(const Font& font, const Color& color, Appearance appearance)
{
    PangoAttrList* attributes = pango_attr_list_new();
    // The kit's points are the window's pixels (a 600-point sheet is 600 pixels wide): sizes are absolute.
    pango_attr_list_insert(
        attributes, pango_attr_size_new_absolute(static_cast<int>(std::lround(font.size * PANGO_SCALE))));
    const PangoWeight weight = font.weight == FontWeight::Bold ? PANGO_WEIGHT_BOLD
        : font.weight == FontWeight::Semibold                  ? PANGO_WEIGHT_SEMIBOLD
        : font.weight == FontWeight::Medium                    ? PANGO_WEIGHT_MEDIUM
                                                               : PANGO_WEIGHT_NORMAL;
    pango_attr_list_insert(attributes, pango_attr_weight_new(weight));
    if (font.design == FontDesign::Monospaced) {
        pango_attr_list_insert(attributes, pango_attr_family_new("monospace"));
    } else if (font.design == FontDesign::MonospacedDigits) {
        // Digits of equal width come from a feature of the font in use, so the family stays
        // unchanged, unlike the monospaced design above.
        pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1"));
    }
    // When no drawn color results, no foreground is set and the text keeps the color of its GTK
    // style.
    if (const auto drawn = drawnColor(color, appearance)) {
        // Maps a channel from 0 to 1 onto Pango's 16-bit range: 0.5 becomes 32767.5 and rounds to
        // 32768. Values outside that range would not fit the cast.
        const auto channel = [](float value) {
            return static_cast<guint16>(std::lround(value * 65535));
        };
        pango_attr_list_insert(
            attributes, pango_attr_foreground_new(channel(drawn->red), channel(drawn->green), channel(drawn->blue)));
        pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(channel(drawn->alpha)));
    }
    return attributes;
}

void presentLabel(const Label& label, const PresentedView& presented, ViewDrawing& drawing)
{
    GtkLabel* gtkLabel = GTK_LABEL(viewWidgetContent(presented.widget));
    gtk_label_set_text(gtkLabel, label.text().c_str());
    gtk_label_set_wrap(gtkLabel, label.wraps() ? TRUE : FALSE);
    // A label either wraps or is cut with an ellipsis at its end, so turning one on turns the
    // other off.
    gtk_label_set_ellipsize(gtkLabel, label.wraps() ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
    const TextAlignment alignment = label.alignment();
    // Both settings are needed: xalign places the text block within the label, while justification
    // lines up the lines of wrapped text with each other.
    const float xalign = alignment == TextAlignment::Center ? 0.5F : alignment == TextAlignment::Right ? 1.0F : 0.0F;
    gtk_label_set_xalign(gtkLabel, xalign);
    gtk_label_set_justify(
        gtkLabel,
        alignment == TextAlignment::Center      ? GTK_JUSTIFY_CENTER
            : alignment == TextAlignment::Right ? GTK_JUSTIFY_RIGHT
                                                : GTK_JUSTIFY_LEFT);
    PangoAttrList* attributes = fontAttributes(label.font(), label.textColor(), drawing.appearance);
    gtk_label_set_attributes(gtkLabel, attributes);
    // The label holds its own reference to the list by now.
    pango_attr_list_unref(attributes);
}

// Builds a fresh widget for an image. A symbol name takes precedence and gives a GtkImage;
// otherwise the PNG bytes give a GtkPicture, and callers test for that difference.
GtkWidget* imageWidget(const Image& image)
{
    if (!image.symbolName().empty()) {
        return gtk_image_new_from_icon_name(std::string(desktopIconName(image.symbolName())).c_str());
    }
    // g_bytes_new copies the data, so the texture does not depend on the image staying alive.
    GBytes* bytes = g_bytes_new(image.pngBytes().data(), image.pngBytes().size());
    const auto texture = GObjectRef<GdkTexture>::adopt(gdk_texture_new_from_bytes(bytes, nullptr));
    g_bytes_unref(bytes);
    // Bytes that cannot be decoded leave a null texture, and the picture is then simply empty.
    return gtk_picture_new_for_paintable(texture ? GDK_PAINTABLE(texture.get()) : nullptr);
}

GtkWidget* makeButton(const PresentedView& presented)
{
    GtkWidget* button = gtk_button_new();
    // As on the kit's desktop, a button takes no keyboard focus: Return is the default button's, Space the first
    // responder's.
    gtk_widget_set_focusable(button, FALSE);
    // The handler is connected here, once per widget, and not while presenting, where each pass
    // would add another and one click would act several times.
    connectClick(button, presented.queue, presented.view);
    return button;
}

void presentButton(const Button& button, const PresentedView& presented, ViewDrawing& /*drawing*/)
{
    GtkWidget* content = viewWidgetContent(presented.widget);
    if (button.image()) {
        // Setting a child replaces a label left from an earlier pass, and setting a label below
        // replaces an image in the same way. The title, no longer visible, moves to the tooltip.
        gtk_button_set_child(GTK_BUTTON(content), imageWidget(*button.image()));
        gtk_widget_set_tooltip_text(content, button.title().empty() ? nullptr : button.title().c_str());
    } else {
        gtk_button_set_label(GTK_BUTTON(content), button.title().c_str());
        gtk_widget_set_tooltip_text(content, nullptr);
        // A titled button is never cut below its title (a row of buttons in a stack that sizes itself by them).
        viewWidgetKeepContentMinimum(presented.widget);
    }
    gtk_button_set_has_frame(GTK_BUTTON(content), button.isBordered() ? TRUE : FALSE);
    gtk_widget_set_sensitive(content, button.isEnabled() ? TRUE : FALSE);
    // Marks the widget as the cancel button when Escape is its key equivalent. Storing null
    // removes the mark if the key has changed since.
    g_object_set_data(
        G_OBJECT(content), kCancelButtonKey, button.keyEquivalent() == kEscapeKey ? GINT_TO_POINTER(1) : nullptr);
    const bool isDefault = button.keyEquivalent() == kReturnKey;
    if (isDefault) {
        gtk_widget_add_css_class(content, "suggested-action");
    } else {
        // The same widget is presented again after changes, so a button that is no longer the
        // default must lose the class.
        gtk_widget_remove_css_class(content, "suggested-action");
    }
}

void presentImageView(const ImageView& imageView, const PresentedView& presented, ViewDrawing& /*drawing*/)
{
    // Without an image the old content is taken away, so no earlier picture remains.
    if (!imageView.image()) {
        viewWidgetSetContent(presented.widget, nullptr);
        return;
    }
    GtkWidget* content = imageWidget(*imageView.image());
    // Only a picture has a content fit; a symbol's GtkImage skips this and ignores the view's
    // scaling.
    if (GTK_IS_PICTURE(content)) {
        const ImageScaling scaling = imageView.scaling();
        gtk_picture_set_content_fit(
            GTK_PICTURE(content),
            scaling == ImageScaling::AxesIndependently        ? GTK_CONTENT_FIT_FILL
                : scaling == ImageScaling::ProportionallyDown ? GTK_CONTENT_FIT_SCALE_DOWN
                                                              : GTK_CONTENT_FIT_CONTAIN);
        // Lets the picture become smaller than its texture; otherwise the image's own size would
        // be the widget's minimum and could exceed the view's frame.
        gtk_picture_set_can_shrink(GTK_PICTURE(content), TRUE);
    }
    viewWidgetSetContent(presented.widget, content);
}

// Returns null for a spinner, which has no GTK content. presentProgress calls this again when the
// style changes.
GtkWidget* makeProgress(const PresentedView& presented)
{
    const auto& progress = static_cast<const ProgressIndicator&>(*presented.view);
    if (progress.style() == ProgressIndicatorStyle::Spinning) {
        return nullptr; // the view widget draws it (DesktopFaces.h)
    }
    GtkWidget* content = gtk_progress_bar_new();
    gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
    return content;
}

void presentProgress(const ProgressIndicator& progress, const PresentedView& presented, ViewDrawing& drawing)
{
    GtkWidget* content = viewWidgetContent(presented.widget);
    const bool spinner = progress.style() == ProgressIndicatorStyle::Spinning;
    // True when content and style disagree: a spinner that still has a bar, or a bar style with no
    // content. The content is then rebuilt, so the bar code below can rely on it being present.
    if (spinner == (content != nullptr)) {
        content = makeProgress(presented);
        viewWidgetSetContent(presented.widget, content);
    }
    // Hidden with the view itself by the mirror; shown here while animating or displayed when stopped.
    const bool displayed = progress.isAnimating() || progress.isDisplayedWhenStopped();
    if (spinner) {
        spinnerFace(progress, displayed, drawing);
        return;
    }
    gtk_widget_set_visible(content, displayed ? TRUE : FALSE);
    const double span = progress.maxValue() - progress.minValue();
    if (progress.isIndeterminate()) {
        // Each presenting moves the pulsing block by one step, so its motion depends on repeated
        // passes.
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(content));
    } else {
        // The value as a share of its range: 15 between 10 and 30 gives 5 / 20 = 0.25. An empty or
        // reversed range shows 0 instead of dividing by it.
        gtk_progress_bar_set_fraction(
            GTK_PROGRESS_BAR(content), span > 0 ? (progress.value() - progress.minValue()) / span : 0);
    }
}

// A slider has no GTK widget of its own; the view widget paints it from these fields. Both
// rectangles are flipped by the slider's own height, since they are in its coordinates.
void presentSlider(const Slider& slider, const PresentedView& /*presented*/, ViewDrawing& drawing)
{
    drawing.face = ViewDrawing::Face::Slider;
    drawing.bar = flipped(slider.barRect(), slider.frame().height());
    drawing.knob = flipped(slider.knobRect(), slider.frame().height());
    drawing.highlighted = slider.isHighlighted();
    drawing.enabled = slider.isEnabled();
}

void presentPopUp(const PopUpButton& popUp, const PresentedView& presented, ViewDrawing& drawing)
{
    drawing.face = ViewDrawing::Face::PopUp;
    drawing.title = popUp.titleOfShownItem();
    drawing.enabled = popUp.isEnabled();
    attachPopUpMenu(presented.queue, presented.widget, presented.view);
}

void presentVideoView(const VideoView& /*video*/, const PresentedView& presented, ViewDrawing& drawing)
{
    drawing.face = ViewDrawing::Face::Video;
    // The shared pointer is passed on rather than the reference, so the callee can share or watch
    // the view's lifetime. The unchecked cast holds because this entry is chosen only for a
    // VideoView.
    presentVideo(std::static_pointer_cast<VideoView>(presented.view), presented.widget, drawing);
}

void presentWeb(const WebView& web, const PresentedView& presented, ViewDrawing& /*drawing*/)
{
    presentWebView(web, presented.widget);
}

// A plain view needs nothing beyond what layerDrawing has gathered.
void presentPlain(const View& /*view*/, const PresentedView& /*presented*/, ViewDrawing& /*drawing*/) {}

GtkWidget* makeLabel(const PresentedView& /*presented*/)
{
    return gtk_label_new(nullptr);
}

// Matches derived types too, which is why the order of the table matters. Every view is a View, so
// that case needs no cast at run time.
template <typename Kind>
bool isKind(const View& view)
{
    if constexpr (std::is_same_v<Kind, View>) {
        return true;
    } else {
        return dynamic_cast<const Kind*>(&view) != nullptr;
    }
}

// Adapts a typed present function to the single signature the table stores. The downcast is
// unchecked, so the presenter must be the one whose isKind accepted this very view.
template <typename Kind, void (*present)(const Kind&, const PresentedView&, ViewDrawing&)>
void presentKind(const PresentedView& presented, ViewDrawing& drawing)
{
    present(static_cast<const Kind&>(*presented.view), presented, drawing);
}

// Builds one table entry. Without a factory the view widget starts with no content, and the
// present function adds content or relies on drawing alone.
template <typename Kind, void (*present)(const Kind&, const PresentedView&, ViewDrawing&)>
constexpr ViewPresenter presenter(GtkWidget* (*make)(const PresentedView&) = nullptr)
{
    return ViewPresenter{&isKind<Kind>, make, &presentKind<Kind, present>};
}

// Every kind of view the desktop shows, a kind before the kinds it derives from; the plain view (a stack, a view
// of the program's own kind) last.
const std::array<ViewPresenter, 9> kPresenters{
    presenter<WebView, presentWeb>(),
    presenter<Label, presentLabel>(makeLabel),
    presenter<Button, presentButton>(makeButton),
    presenter<ImageView, presentImageView>(),
    presenter<ProgressIndicator, presentProgress>(makeProgress),
    presenter<Slider, presentSlider>(),
    presenter<PopUpButton, presentPopUp>(),
    presenter<VideoView, presentVideoView>(),
    presenter<View, presentPlain>(),
};

} // namespace

const ViewPresenter& viewPresenterFor(const View& view)
{
    // The first match wins, so a kind listed after one of its bases would never be reached.
    for (const ViewPresenter& kind : kPresenters) {
        if (kind.isKind(view)) {
            return kind;
        }
    }
    // The last entry accepts every view, so the loop has already returned; this only gives the
    // function a result on every path.
    return kPresenters.back();
}

// Must run before the first presentView, because the label and button presenters fetch this
// content and write to it without a null check.
void makeViewContent(const ViewPresenter& kind, const PresentedView& presented)
{
    if (kind.make != nullptr) {
        viewWidgetSetContent(presented.widget, kind.make(presented));
    }
}

void presentView(const ViewPresenter& kind, const PresentedView& presented)
{
    const View& view = *presented.view;
    ViewDrawing drawing = layerDrawing(view);
    gtk_widget_set_tooltip_text(presented.widget, view.toolTip().empty() ? nullptr : view.toolTip().c_str());
    // Runs after the layer's part is filled in, since it reads the appearance and adds its face to
    // the same drawing, and before the finished drawing is handed over.
    kind.present(presented, drawing);
    viewWidgetSetDrawing(presented.widget, std::move(drawing));
}

namespace {

// Rounds to whole points for GTK's integer sizes: 99.5 gives 100. Negative, infinite and NaN
// values give 0, as converting them could produce a size GTK rejects.
int wholePoints(double points)
{
    return std::isfinite(points) && points > 0 ? static_cast<int>(std::lround(points)) : 0;
}

// A new view widget of `frame`'s size presenting `view`.
GtkWidget* newPresentedWidget(const std::shared_ptr<View>& view, const Rect& frame, MainQueue& mainQueue)
{
    GtkWidget* widget = viewWidgetNew();
    gtk_widget_set_size_request(widget, wholePoints(frame.width()), wholePoints(frame.height()));
    const ViewPresenter& kind = viewPresenterFor(*view);
    const PresentedView presented{view, widget, mainQueue};
    makeViewContent(kind, presented);
    presentView(kind, presented);
    return widget;
}

// Puts `view`'s widget into `fixed` at its frame's place (`origin` is its superview's bottom-left corner there, in
// GTK's top-down points), then its subviews.
void placeStandalone(GtkFixed* fixed, const std::shared_ptr<View>& view, Point origin, MainQueue& mainQueue)
{
    // Returning here leaves out the whole subtree, so subviews of a hidden view do not appear
    // either.
    if (view->isHidden()) {
        return;
    }
    const Rect frame = view->frame();
    // Moving up in the view's coordinates means subtracting in GTK's. With the origin at (0, 100),
    // a frame at (10, 20) and 30 high has its bottom-left corner at (10, 80), and its widget's top
    // at 80 - 30 = 50.
    const Point corner{origin.x + frame.minX(), origin.y - frame.minY()}; // its bottom-left corner
    GtkWidget* widget = newPresentedWidget(view, frame, mainQueue);
    gtk_fixed_put(fixed, widget, corner.x, corner.y - frame.height());
    // Subviews become siblings in the same container, not children of this widget, so their places
    // are absolute and start from this view's corner. Adding them afterwards draws them above it.
    for (const auto& subview : view->subviews()) {
        placeStandalone(fixed, subview, corner, mainQueue);
    }
}

} // namespace

// Lays the tree out once from the current frames; later frame changes do not move the widgets. The
// caller receives the new container and places it in a parent.
GtkWidget* makeStandaloneViewWidget(const std::shared_ptr<View>& view, MainQueue& mainQueue)
{
    GtkWidget* fixed = gtk_fixed_new();
    const Rect frame = view->frame();
    gtk_widget_set_size_request(fixed, wholePoints(frame.width()), wholePoints(frame.height()));
    // The root at the origin: its own frame's origin is its place in a superview it does not have here.
    gtk_fixed_put(GTK_FIXED(fixed), newPresentedWidget(view, frame, mainQueue), 0, 0);
    // The root's bottom-left corner is at y equal to its height in top-down points, which makes it
    // the origin for its direct subviews.
    for (const auto& subview : view->subviews()) {
        placeStandalone(GTK_FIXED(fixed), subview, Point{0, frame.height()}, mainQueue);
    }
    return fixed;
}

} // namespace cvii::platform
