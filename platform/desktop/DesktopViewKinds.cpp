#include "platform/desktop/DesktopViewKinds.h"

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/core/MainQueue.h"
#include "platform/desktop/DesktopVideo.h"
#include "platform/desktop/DesktopViewDrawing.h"
#include "platform/desktop/DesktopWebViewWidget.h"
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

namespace cvii::platform {

namespace {

float toFloat(double value)
{
    return static_cast<float>(value);
}

GdkRGBA rgba(double red, double green, double blue, double alpha)
{
    return GdkRGBA{toFloat(red), toFloat(green), toFloat(blue), toFloat(alpha)};
}

std::optional<GdkRGBA> namedColor(const std::string& name)
{
    if (name == "black" || name == "labelColor") {
        return rgba(0, 0, 0, name == "black" ? 1 : 0.85);
    }
    if (name == "secondaryLabelColor") {
        return rgba(0, 0, 0, 0.5);
    }
    if (name == "white") {
        return rgba(1, 1, 1, 1);
    }
    if (name == "systemRed") {
        return rgba(1, 0.23, 0.19, 1);
    }
    if (name == "controlAccentColor") {
        return rgba(0.21, 0.52, 0.89, 1);
    }
    if (name == "windowBackgroundColor") {
        return rgba(0.93, 0.93, 0.93, 1);
    }
    return std::nullopt;
}

// A rectangle of the view's own (bottom-up) coordinates in its widget's (top-down) ones.
graphene_rect_t flipped(const Rect& rect, double height)
{
    return makeRect(toFloat(rect.minX()), toFloat(height - rect.maxY()), toFloat(rect.width()), toFloat(rect.height()));
}

// `image` as a texture over its own pixels (no copy): the texture's bytes hold the image until GTK lets go of them.
std::shared_ptr<GdkTexture> pixelTexture(const std::shared_ptr<const PixelImage>& image)
{
    auto* held = new std::shared_ptr<const PixelImage>(image);
    GBytes* bytes = g_bytes_new_with_free_func(
        image->pixels().data(),
        image->pixels().size(),
        +[](gpointer data) { delete static_cast<std::shared_ptr<const PixelImage>*>(data); },
        held);
    const GdkMemoryFormat format =
        image->alpha() == PixelImage::Alpha::Premultiplied ? GDK_MEMORY_R8G8B8A8_PREMULTIPLIED : GDK_MEMORY_R8G8B8A8;
    GdkTexture* texture = gdk_memory_texture_new(image->width(), image->height(), format, bytes, image->stride());
    g_bytes_unref(bytes);
    return {texture, [](GdkTexture* gone) {
                g_object_unref(gone);
            }};
}

ViewDrawing layerDrawing(const View& view)
{
    ViewDrawing drawing;
    if (const ViewLayer* layer = view.layer()) {
        if (layer->backgroundColor) {
            drawing.background = drawnColor(*layer->backgroundColor);
        }
        if (layer->borderColor) {
            drawing.border = drawnColor(*layer->borderColor);
        }
        drawing.borderWidth = toFloat(layer->borderWidth);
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
    queue.post(
        [weak, act] {
            const std::shared_ptr<View> view = weak.lock();
            Window* window = view ? view->window() : nullptr;
            if (window == nullptr) {
                return;
            }
            const Window* modal = window->kit().application().modalWindow();
            if (modal != nullptr && modal != window) {
                return;
            }
            if (auto* kind = dynamic_cast<Kind*>(view.get())) {
                act(*kind);
            }
        },
        RunLoopModes{RunLoopMode::Default, RunLoopMode::ModalPanel});
}

struct ViewHandler {
    MainQueue* queue;
    std::weak_ptr<View> view;
};

void connectClick(GtkWidget* button, MainQueue& queue, const std::shared_ptr<View>& view)
{
    g_signal_connect_data(
        button,
        "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer data) {
            const auto* handler = static_cast<ViewHandler*>(data);
            postToView<Button>(*handler->queue, handler->view, [](Button& clicked) { clicked.performClick(); });
        }),
        new ViewHandler{&queue, view},
        +[](gpointer data, GClosure*) { delete static_cast<ViewHandler*>(data); },
        GConnectFlags{});
}

PangoAttrList* fontAttributes(const Font& font, const Color& color)
{
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_size_new(static_cast<int>(std::lround(font.size * PANGO_SCALE))));
    const PangoWeight weight = font.weight == FontWeight::Bold ? PANGO_WEIGHT_BOLD
        : font.weight == FontWeight::Semibold                  ? PANGO_WEIGHT_SEMIBOLD
        : font.weight == FontWeight::Medium                    ? PANGO_WEIGHT_MEDIUM
                                                               : PANGO_WEIGHT_NORMAL;
    pango_attr_list_insert(attributes, pango_attr_weight_new(weight));
    if (font.design == FontDesign::Monospaced) {
        pango_attr_list_insert(attributes, pango_attr_family_new("monospace"));
    } else if (font.design == FontDesign::MonospacedDigits) {
        pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1"));
    }
    if (const auto drawn = drawnColor(color)) {
        const auto channel = [](float value) {
            return static_cast<guint16>(std::lround(value * 65535));
        };
        pango_attr_list_insert(
            attributes, pango_attr_foreground_new(channel(drawn->red), channel(drawn->green), channel(drawn->blue)));
        pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(channel(drawn->alpha)));
    }
    return attributes;
}

void presentLabel(const Label& label, GtkWidget* widget)
{
    GtkWidget* content = viewWidgetContent(widget);
    if (content == nullptr) {
        content = gtk_label_new(nullptr);
        viewWidgetSetContent(widget, content);
    }
    GtkLabel* gtkLabel = GTK_LABEL(content);
    gtk_label_set_text(gtkLabel, label.text().c_str());
    gtk_label_set_wrap(gtkLabel, label.wraps() ? TRUE : FALSE);
    gtk_label_set_ellipsize(gtkLabel, label.wraps() ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
    const TextAlignment alignment = label.alignment();
    const float xalign = alignment == TextAlignment::Center ? 0.5F : alignment == TextAlignment::Right ? 1.0F : 0.0F;
    gtk_label_set_xalign(gtkLabel, xalign);
    gtk_label_set_justify(
        gtkLabel,
        alignment == TextAlignment::Center      ? GTK_JUSTIFY_CENTER
            : alignment == TextAlignment::Right ? GTK_JUSTIFY_RIGHT
                                                : GTK_JUSTIFY_LEFT);
    PangoAttrList* attributes = fontAttributes(label.font(), label.textColor());
    gtk_label_set_attributes(gtkLabel, attributes);
    pango_attr_list_unref(attributes);
}

GtkWidget* imageWidget(const Image& image)
{
    if (!image.symbolName().empty()) {
        return gtk_image_new_from_icon_name(image.symbolName().c_str());
    }
    GBytes* bytes = g_bytes_new(image.pngBytes().data(), image.pngBytes().size());
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    GtkWidget* picture = gtk_picture_new_for_paintable(texture != nullptr ? GDK_PAINTABLE(texture) : nullptr);
    if (texture != nullptr) {
        g_object_unref(texture);
    }
    return picture;
}

void presentButton(const std::shared_ptr<View>& view, const Button& button, GtkWidget* widget, MainQueue& queue)
{
    GtkWidget* content = viewWidgetContent(widget);
    if (content == nullptr) {
        content = gtk_button_new();
        // As on the kit's desktop, a button takes no keyboard focus: Return is the default button's, Space the
        // first responder's.
        gtk_widget_set_focusable(content, FALSE);
        connectClick(content, queue, view);
        viewWidgetSetContent(widget, content);
    }
    if (button.image()) {
        gtk_button_set_child(GTK_BUTTON(content), imageWidget(*button.image()));
        gtk_widget_set_tooltip_text(content, button.title().empty() ? nullptr : button.title().c_str());
    } else {
        gtk_button_set_label(GTK_BUTTON(content), button.title().c_str());
        // A titled button is never cut below its title (a row of buttons in a stack that sizes itself by them).
        viewWidgetKeepContentMinimum(widget);
    }
    gtk_button_set_has_frame(GTK_BUTTON(content), button.isBordered() ? TRUE : FALSE);
    gtk_widget_set_sensitive(content, button.isEnabled() ? TRUE : FALSE);
    const bool isDefault = button.keyEquivalent() == kReturnKey;
    if (isDefault) {
        gtk_widget_add_css_class(content, "suggested-action");
    } else {
        gtk_widget_remove_css_class(content, "suggested-action");
    }
}

void presentImageView(const ImageView& imageView, GtkWidget* widget)
{
    if (!imageView.image()) {
        viewWidgetSetContent(widget, nullptr);
        return;
    }
    GtkWidget* content = imageWidget(*imageView.image());
    if (GTK_IS_PICTURE(content)) {
        const ImageScaling scaling = imageView.scaling();
        gtk_picture_set_content_fit(
            GTK_PICTURE(content),
            scaling == ImageScaling::AxesIndependently        ? GTK_CONTENT_FIT_FILL
                : scaling == ImageScaling::ProportionallyDown ? GTK_CONTENT_FIT_SCALE_DOWN
                                                              : GTK_CONTENT_FIT_CONTAIN);
        gtk_picture_set_can_shrink(GTK_PICTURE(content), TRUE);
    }
    viewWidgetSetContent(widget, content);
}

void presentProgress(const ProgressIndicator& progress, GtkWidget* widget)
{
    GtkWidget* content = viewWidgetContent(widget);
    const bool spinner = progress.style() == ProgressIndicatorStyle::Spinning;
    if (content == nullptr || (spinner != GTK_IS_SPINNER(content))) {
        content = spinner ? gtk_spinner_new() : gtk_progress_bar_new();
        gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
        viewWidgetSetContent(widget, content);
    }
    gtk_widget_set_visible(content, progress.isDisplayed() ? TRUE : FALSE);
    if (spinner) {
        gtk_spinner_set_spinning(GTK_SPINNER(content), progress.isAnimating() ? TRUE : FALSE);
        return;
    }
    const double span = progress.maxValue() - progress.minValue();
    if (progress.isIndeterminate()) {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(content));
    } else {
        gtk_progress_bar_set_fraction(
            GTK_PROGRESS_BAR(content), span > 0 ? (progress.value() - progress.minValue()) / span : 0);
    }
}

void describeControls(const View& view, std::ostringstream& out)
{
    if (const auto* label = dynamic_cast<const Label*>(&view)) {
        const Font& font = label->font();
        out << "label|" << label->text() << '|' << label->wraps() << static_cast<int>(label->alignment()) << '|'
            << static_cast<int>(font.design) << font.size << static_cast<int>(font.weight) << '|'
            << label->textColor().name << label->textColor().red << label->textColor().green << label->textColor().blue
            << label->textColor().alpha;
    } else if (const auto* button = dynamic_cast<const Button*>(&view)) {
        out << "button|" << button->title() << '|' << button->isEnabled() << button->isBordered() << '|'
            << button->keyEquivalent() << '|' << (button->image() ? button->image()->symbolName() : "-")
            << (button->image() ? button->image()->pngBytes().size() : 0);
    } else if (const auto* image = dynamic_cast<const ImageView*>(&view)) {
        out << "image|" << (image->image() ? image->image()->symbolName() : "-")
            << (image->image() ? image->image()->pngBytes().size() : 0) << static_cast<int>(image->scaling());
    } else if (const auto* progress = dynamic_cast<const ProgressIndicator*>(&view)) {
        out << "progress|" << static_cast<int>(progress->style()) << progress->isIndeterminate()
            << progress->isAnimating() << progress->isDisplayed() << '|' << progress->minValue() << '|'
            << progress->value() << '|' << progress->maxValue();
    } else if (const auto* slider = dynamic_cast<const Slider*>(&view)) {
        const Rect knob = slider->knobRect();
        const Rect bar = slider->barRect();
        out << "slider|" << slider->isEnabled() << slider->isHighlighted() << '|' << knob.minX() << ',' << knob.minY()
            << ',' << knob.width() << '|' << bar.minX() << ',' << bar.width() << ',' << bar.minY() << ','
            << bar.height() << '|' << view.frame().height();
    } else if (const auto* popUp = dynamic_cast<const PopUpButton*>(&view)) {
        out << "popup|" << popUp->titleOfShownItem() << '|' << popUp->isEnabled();
    } else if (const auto* video = dynamic_cast<const VideoView*>(&view)) {
        out << "video|" << static_cast<const void*>(video->videoSource());
    }
}

} // namespace

std::optional<GdkRGBA> drawnColor(const Color& color)
{
    if (color.space == ColorSpace::Named) {
        // A system colour keeps the opacity asked of it (a faded outline).
        std::optional<GdkRGBA> named = namedColor(color.name);
        if (named) {
            named->alpha *= toFloat(color.alpha);
        }
        return named;
    }
    return rgba(color.red, color.green, color.blue, color.alpha);
}

std::string describeView(const View& view)
{
    std::ostringstream out;
    out << view.toolTip() << '\n';
    if (const ViewLayer* layer = view.layer()) {
        const auto colour = [&out](const std::optional<Color>& color) {
            if (color) {
                out << color->name << ':' << color->red << ',' << color->green << ',' << color->blue << ','
                    << color->alpha;
            }
            out << '|';
        };
        colour(layer->backgroundColor);
        colour(layer->borderColor);
        out << layer->borderWidth << '|' << (layer->contents ? layer->contents->serial() : 0);
    }
    out << '\n';
    describeControls(view, out);
    return out.str();
}

void presentView(const std::shared_ptr<View>& view, GtkWidget* widget, MainQueue& mainQueue)
{
    ViewDrawing drawing = layerDrawing(*view);
    gtk_widget_set_tooltip_text(widget, view->toolTip().empty() ? nullptr : view->toolTip().c_str());
    if (const auto* label = dynamic_cast<const Label*>(view.get())) {
        presentLabel(*label, widget);
    } else if (const auto* button = dynamic_cast<const Button*>(view.get())) {
        presentButton(view, *button, widget, mainQueue);
    } else if (const auto* image = dynamic_cast<const ImageView*>(view.get())) {
        presentImageView(*image, widget);
    } else if (const auto* progress = dynamic_cast<const ProgressIndicator*>(view.get())) {
        presentProgress(*progress, widget);
    } else if (const auto* slider = dynamic_cast<const Slider*>(view.get())) {
        drawing.face = ViewDrawing::Face::Slider;
        drawing.bar = flipped(slider->barRect(), view->frame().height());
        drawing.knob = flipped(slider->knobRect(), view->frame().height());
        drawing.highlighted = slider->isHighlighted();
        drawing.enabled = slider->isEnabled();
    } else if (const auto* popUp = dynamic_cast<const PopUpButton*>(view.get())) {
        drawing.face = ViewDrawing::Face::PopUp;
        drawing.title = popUp->titleOfShownItem();
        drawing.enabled = popUp->isEnabled();
    } else if (dynamic_cast<const VideoView*>(view.get()) != nullptr) {
        drawing.face = ViewDrawing::Face::Video;
        presentVideo(std::static_pointer_cast<VideoView>(view), widget, drawing);
    }
    presentWebView(*view, widget);
    viewWidgetSetDrawing(widget, std::move(drawing));
}

namespace {

int wholePoints(double points)
{
    return std::isfinite(points) && points > 0 ? static_cast<int>(std::lround(points)) : 0;
}

// Puts `view`'s widget into `fixed` at its frame's place (`origin` is its superview's bottom-left corner there, in
// GTK's top-down points), then its subviews.
void placeStandalone(GtkFixed* fixed, const std::shared_ptr<View>& view, Point origin, MainQueue& mainQueue)
{
    if (view->isHidden()) {
        return;
    }
    const Rect frame = view->frame();
    const Point corner{origin.x + frame.minX(), origin.y - frame.minY()}; // its bottom-left corner
    GtkWidget* widget = viewWidgetNew();
    gtk_widget_set_size_request(widget, wholePoints(frame.width()), wholePoints(frame.height()));
    presentView(view, widget, mainQueue);
    gtk_fixed_put(fixed, widget, corner.x, corner.y - frame.height());
    for (const auto& subview : view->subviews()) {
        placeStandalone(fixed, subview, corner, mainQueue);
    }
}

} // namespace

GtkWidget* makeStandaloneViewWidget(const View& view, MainQueue& mainQueue)
{
    GtkWidget* fixed = gtk_fixed_new();
    const Rect frame = view.frame();
    gtk_widget_set_size_request(fixed, wholePoints(frame.width()), wholePoints(frame.height()));
    // The root at the origin: its own frame's origin is its place in a superview it does not have here.
    auto& root = const_cast<View&>(view); // NOLINT(cppcoreguidelines-pro-type-const-cast): presented, not changed
    const std::shared_ptr<View> shared(std::shared_ptr<View>(), &root);
    GtkWidget* widget = viewWidgetNew();
    gtk_widget_set_size_request(widget, wholePoints(frame.width()), wholePoints(frame.height()));
    presentView(shared, widget, mainQueue);
    gtk_fixed_put(GTK_FIXED(fixed), widget, 0, 0);
    for (const auto& subview : view.subviews()) {
        placeStandalone(GTK_FIXED(fixed), subview, Point{0, frame.height()}, mainQueue);
    }
    return fixed;
}

} // namespace cvii::platform
