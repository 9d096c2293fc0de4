// Every kind of kit view keeps its widget up to date on the desktop: whatever a person sees of it that changes after
// the widget was first drawn shows in the widget after the next piece of work, a new picture of the same byte length
// included.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/Subscription.h"
#include "platform/core/VideoFrames.h"
#include "platform/ui/UiButton.h"
#include "platform/ui/UiImage.h"
#include "platform/ui/UiImageView.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiPixelImage.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiSlider.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiVideoView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"

namespace cvii::platform::test_desktop::view_looks {
namespace {

using Rgb = std::array<int, 3>;

// An 8 x 8 PNG of one colour, as GDK writes it: two colours give PNGs of the same length.
std::string solidPng(const Rgb& rgb)
{
    // 64 opaque pixels of four bytes each, 256 bytes in all, in the red, green, blue, alpha order
    // that GDK_MEMORY_R8G8B8A8 asks for.
    std::vector<guchar> pixels;
    for (int i = 0; i < 64; ++i) {
        pixels.insert(pixels.end(), {guchar(rgb[0]), guchar(rgb[1]), guchar(rgb[2]), 255});
    }
    // g_bytes_new copies the pixels, so the texture does not depend on the vector, which dies with
    // this function.
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    // The texture takes its own reference to the bytes, so ours can be dropped right after. A row
    // is 8 * 4 = 32 bytes, with no padding.
    GdkTexture* texture = gdk_memory_texture_new(8, 8, GDK_MEMORY_R8G8B8A8, bytes, 8 * 4);
    g_bytes_unref(bytes);
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    g_object_unref(texture);
    gsize size = 0;
    // The data belongs to `png`, so it is copied out before the unref. The length is passed along
    // because a PNG holds zero bytes, at which a plain C string would end.
    const auto* data = static_cast<const char*>(g_bytes_get_data(png, &size));
    std::string made(data, size);
    g_bytes_unref(png);
    return made;
}

Image solidImage(const Rgb& rgb)
{
    return Image::fromPngBytes(solidPng(rgb)).value();
}

// 4 x 4 opaque pixels, 16 bytes to a row and 64 in all whatever the colour, so red and blue pixels
// differ in content and not in size. With an alpha of 255, straight and premultiplied colours come
// out the same.
std::shared_ptr<const PixelImage> solidPixels(const Rgb& rgb)
{
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16; ++i) {
        pixels.insert(pixels.end(), {std::uint8_t(rgb[0]), std::uint8_t(rgb[1]), std::uint8_t(rgb[2]), 255});
    }
    return PixelImage::make(4, 4, 16, std::move(pixels), PixelImage::Alpha::Straight).value();
}

// A video source whose pictures are all one colour.
class SolidSource final : public VideoFrameSource {
public:
    explicit SolidSource(Rgb rgb)
        : rgb_(rgb)
    {
    }
    // The callback is kept, but nothing in this class calls it, so no new frame is announced. A
    // view shows this source's colour only by asking for a frame itself once the source is set.
    Subscription observeNewFrame(std::function<void()> callback) override
    {
        return subscribers_.add(std::move(callback));
    }
    Status drawFrame(const PixelBuffer& target) override
    {
        // Bgr0 takes blue first; any other format is filled red first. Red (255, 0, 0) is written
        // as 0, 0, 255, 0 for Bgr0 and as 255, 0, 0, 0 otherwise.
        const bool bgr = target.format == PixelFormat::Bgr0;
        for (int y = 0; y < target.height; ++y) {
            for (int x = 0; x < target.width; ++x) {
                // Rows start `stride` bytes apart, which may be more than width * 4, so bytes past
                // the width are left alone. The row number is widened to size_t before it is
                // multiplied, to keep the offset of a large picture out of int.
                std::uint8_t* at = target.data + static_cast<std::size_t>(y) * target.stride + x * 4;
                at[0] = std::uint8_t(bgr ? rgb_[2] : rgb_[0]);
                at[1] = std::uint8_t(rgb_[1]);
                at[2] = std::uint8_t(bgr ? rgb_[0] : rgb_[2]);
                at[3] = 0;
            }
        }
        return {};
    }
    // Fitted into a view of 120 x 40, a 16:9 picture is 40 high and about 71 wide, so the sides
    // may stay bare; the case that uses this source reads the middle.
    VideoSize videoSize() const override { return VideoSize{16, 9}; }

private:
    Rgb rgb_;
    SubscriberList<> subscribers_;
};

// A view widget as a person sees it now: the widget, the GTK widget inside it and its picture as GTK draws it.
class Seen {
public:
    // Both pointers are borrowed, and `content` may be null, as for a view that draws itself. Make
    // a new Seen for each reading, since an update may give the view another content widget.
    Seen(GtkWidget* widget, GtkWidget* content)
        : widget_(widget)
        , content_(content)
    {
    }
    GtkWidget* widget() const { return widget_; }
    GtkWidget* content() const { return content_; }

    // The widget's picture as straight RGB rows; empty when it cannot be drawn now.
    std::vector<Rgb> picture() const { return DrawnPicture::of(widget_).pixels(); }
    // The colour at `x`, `y` of the picture, as "r,g,b".
    std::string at(int x, int y) const
    {
        // The picture is taken anew at each call and not cached, so a later call sees later
        // changes.
        const std::vector<Rgb> rgb = picture();
        // Without this check the index below would reach into an empty vector.
        if (rgb.empty()) {
            return "none";
        }
        // Pixels lie row by row, so with a width of 120 the point 1, 1 is element 1 * 120 + 1 =
        // 121. This counts on the picture being as wide as the widget and on the point lying
        // inside it.
        const Rgb& pixel = rgb[static_cast<std::size_t>(y) * gtk_widget_get_width(widget_) + x];
        return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
    }
    // For a widget of 120 x 40 this is the point 60, 20.
    std::string middle() const { return at(gtk_widget_get_width(widget_) / 2, gtk_widget_get_height(widget_) / 2); }
    // A digest of the whole picture, to tell one picture from another.
    std::string whole() const
    {
        // The channels are packed three bytes to a pixel and then hashed. The number is of use
        // only beside another from the same run, so the cases that read it compare it with the
        // first look instead of a written value.
        std::string bytes;
        for (const Rgb& at : picture()) {
            bytes.append({char(at[0]), char(at[1]), char(at[2])});
        }
        return "picture " + std::to_string(std::hash<std::string>{}(bytes));
    }

private:
    GtkWidget* widget_;
    GtkWidget* content_;
};

// GTK_IS_LABEL is false for null too, so a view with no GTK widget inside gives "no label" here
// and not a failed cast.
std::string labelText(const Seen& seen)
{
    return GTK_IS_LABEL(seen.content()) ? gtk_label_get_text(GTK_LABEL(seen.content())) : "no label";
}

// The value of the label's attribute of `type` (an integer one, or the foreground's red), as text.
std::string labelAttribute(const Seen& seen, PangoAttrType type)
{
    if (!GTK_IS_LABEL(seen.content())) {
        return "no label";
    }
    // The list belongs to the label and is not released here; it is null when the label has none.
    PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(seen.content()));
    if (attributes == nullptr) {
        return "none";
    }
    // A new iterator stands on the first range of the text, so the value read is the one that
    // holds at the start of the label.
    PangoAttrIterator* at = pango_attr_list_get_iterator(attributes);
    const PangoAttribute* found = pango_attr_iterator_get(at, type);
    std::string value = "none";
    if (found != nullptr && type == PANGO_ATTR_FOREGROUND) {
        // Pango colours have 16 bits to a channel; the shift brings them down to 0 to 255, so full
        // red, 65535, gives 255.
        value = std::to_string(reinterpret_cast<const PangoAttrColor*>(found)->color.red >> 8);
    } else if (found != nullptr) {
        // This cast holds only for attributes that store an integer, as the weight does; a caller
        // must not ask for one that stores a string or a float.
        value = std::to_string(reinterpret_cast<const PangoAttrInt*>(found)->value);
    }
    // The iterator is ours to destroy, while `found` is not. Its value has been turned into text
    // by now, so nothing points into the list afterwards.
    pango_attr_iterator_destroy(at);
    return value;
}

std::string buttonLabel(const Seen& seen)
{
    if (!GTK_IS_BUTTON(seen.content())) {
        return "no button";
    }
    // GTK gives null for a button without a label, such as one that shows only a picture, and a
    // std::string must not be built from null.
    const char* label = gtk_button_get_label(GTK_BUTTON(seen.content()));
    return label == nullptr ? "" : label;
}

std::string yesNo(bool yes)
{
    return yes ? "yes" : "no";
}

// The match is exact. Another colour comes back as its numbers, so a failed case prints what was
// really drawn.
std::string redBlueOrOther(const std::string& middle)
{
    return middle == "255,0,0" ? "red" : middle == "0,0,255" ? "blue" : middle;
}

// One row of the test's table: `make` builds a view, `change` alters it once it has been drawn,
// and `read` turns the widget into a text to compare with `before` and later with `after`. Using
// texts lets one loop serve colours, fractions, flags and whole pictures.
struct LookCase {
    std::string what;
    // The view at its first look, at 120 x 40 points.
    std::function<std::shared_ptr<View>()> make;
    // Runs as work on the queue, together with the other cases' changes, and must not count on
    // anything but its own view.
    std::function<void(View&)> change;
    // What the widget shows of the property changed.
    std::function<std::string(const Seen&)> read;
    // Empty when the first look cannot be written down ahead; it is then recorded but not checked.
    std::string before;
    // What it shows after the change; empty: anything but `before` (a face the view widget draws).
    std::string after;
};

// The caller has to name `Kind`, as it cannot be deduced from a lambda. The cast down is
// unchecked, so `Kind` must be the type that the row's `make` builds.
template <typename Kind>
std::function<void(View&)> changing(std::function<void(Kind&)> change)
{
    // `change` is captured by copy because the case outlives this call.
    return [change](View& view) {
        change(static_cast<Kind&>(view));
    };
}

std::vector<LookCase> labelCases()
{
    // The rows share this maker, but each case calls it for a label of its own, so one change does
    // not show in another row.
    const auto label = [] {
        return Label::make("Insert a disc");
    };
    // Expected numbers go through the same std::to_string as those read, so 0.5F is "0.500000" on
    // both sides. The colour row's "0" needs a foreground attribute from the start, since a label
    // without one reads as "none".
    return {
        {"a label's text",
         label,
         changing<Label>([](Label& l) { l.setText("Reading the disc…"); }),
         labelText,
         "Insert a disc",
         "Reading the disc…"},
        {"a label's wrapping",
         label,
         changing<Label>([](Label& l) { l.setWraps(true); }),
         [](const Seen& seen) { return yesNo(gtk_label_get_wrap(GTK_LABEL(seen.content())) != FALSE); },
         "no",
         "yes"},
        {"a label's font",
         label,
         changing<Label>([](Label& l) { l.setFont(Font::boldSystem(17)); }),
         [](const Seen& seen) { return labelAttribute(seen, PANGO_ATTR_WEIGHT); },
         std::to_string(PANGO_WEIGHT_NORMAL),
         std::to_string(PANGO_WEIGHT_BOLD)},
        {"a label's colour",
         label,
         changing<Label>([](Label& l) { l.setTextColor(Color::sRGB(1, 0, 0, 1)); }),
         [](const Seen& seen) { return labelAttribute(seen, PANGO_ATTR_FOREGROUND); },
         "0",
         "255"},
        {"a label's alignment",
         label,
         changing<Label>([](Label& l) { l.setAlignment(TextAlignment::Center); }),
         [](const Seen& seen) { return std::to_string(gtk_label_get_xalign(GTK_LABEL(seen.content()))); },
         std::to_string(0.0F),
         std::to_string(0.5F)},
    };
}

std::vector<LookCase> buttonCases()
{
    const auto button = [] {
        return Button::make("Import", "import:", Target::responderChain());
    };
    // An empty title and no border leave the picture alone in the button, so that the middle pixel
    // tells its colour.
    const auto pictured = [] {
        auto made = Button::make("", "import:", Target::responderChain());
        made->setImage(solidImage(kRed));
        made->setBordered(false);
        return made;
    };
    // The switch row reads the button's own sensitive flag, which does not take its parents into
    // account. "suggested-action" is the style class with which GTK themes mark the main button.
    return {
        {"a button's title",
         button,
         changing<Button>([](Button& b) { b.setTitle("Cancel"); }),
         buttonLabel,
         "Import",
         "Cancel"},
        {"a button's switch",
         button,
         changing<Button>([](Button& b) { b.setEnabled(false); }),
         [](const Seen& seen) { return yesNo(gtk_widget_get_sensitive(seen.content()) != FALSE); },
         "yes",
         "no"},
        {"a button's border",
         button,
         changing<Button>([](Button& b) { b.setBordered(false); }),
         [](const Seen& seen) { return yesNo(gtk_button_get_has_frame(GTK_BUTTON(seen.content())) != FALSE); },
         "yes",
         "no"},
        {"a button becoming the default one",
         button,
         changing<Button>([](Button& b) { b.setKeyEquivalent(std::string(kReturnKey)); }),
         [](const Seen& seen) { return yesNo(gtk_widget_has_css_class(seen.content(), "suggested-action") != FALSE); },
         "no",
         "yes"},
        {"a button's picture, another of the same length",
         pictured,
         changing<Button>([](Button& b) { b.setImage(solidImage(kBlue)); }),
         [](const Seen& seen) { return redBlueOrOther(seen.middle()); },
         "red",
         "blue"},
    };
}

std::vector<LookCase> imageAndProgressCases()
{
    const auto imageView = [] {
        auto made = std::make_shared<ImageView>(solidImage(kRed));
        // The picture starts out stretched on both axes so that the scaling row has something to
        // change: the fit goes from GTK_CONTENT_FIT_FILL to GTK_CONTENT_FIT_CONTAIN.
        made->setScaling(ImageScaling::AxesIndependently);
        return made;
    };
    const auto bar = [] {
        auto made = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Bar);
        made->setIndeterminate(false);
        // The first look of 0.2 is 20 in a range of 0 to 100. A value of 70 then gives 0.7, and a
        // range of 0 to 40 with the value left at 20 gives 20 / 40 = 0.5.
        made->setValue(20);
        return made;
    };
    const auto spinner = [] {
        auto made = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
        // The spinner has to turn at the first look, or stopping it would change nothing.
        made->startAnimation();
        return made;
    };
    // Content that is null or of another kind gives "no bar" instead of a call on the wrong
    // widget.
    const auto fraction = [](const Seen& seen) {
        return GTK_IS_PROGRESS_BAR(seen.content())
            ? std::to_string(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(seen.content())))
            : "no bar";
    };
    // Six decimals of std::to_string hide tiny rounding differences in the fractions. A spinner is
    // drawn by its view widget, so the spinner rows read that widget's ViewDrawing and not a GTK
    // widget inside it.
    return {
        {"an image view's picture, another of the same length",
         imageView,
         changing<ImageView>([](ImageView& i) { i.setImage(solidImage(kBlue)); }),
         [](const Seen& seen) { return redBlueOrOther(seen.middle()); },
         "red",
         "blue"},
        {"an image view's scaling",
         imageView,
         changing<ImageView>([](ImageView& i) { i.setScaling(ImageScaling::ProportionallyUpOrDown); }),
         [](const Seen& seen) { return std::to_string(gtk_picture_get_content_fit(GTK_PICTURE(seen.content()))); },
         std::to_string(GTK_CONTENT_FIT_FILL),
         std::to_string(GTK_CONTENT_FIT_CONTAIN)},
        {"a bar's value",
         bar,
         changing<ProgressIndicator>([](ProgressIndicator& p) { p.setValue(70); }),
         fraction,
         std::to_string(0.2),
         std::to_string(0.7)},
        {"a bar's range",
         bar,
         changing<ProgressIndicator>([](ProgressIndicator& p) { p.setRange(0, 40); }),
         fraction,
         std::to_string(0.2),
         std::to_string(0.5)},
        {"a bar becoming a spinner",
         bar,
         changing<ProgressIndicator>([](ProgressIndicator& p) { p.setStyle(ProgressIndicatorStyle::Spinning); }),
         [](const Seen& seen) { return yesNo(viewWidgetDrawing(seen.widget())->face == ViewDrawing::Face::Spinner); },
         "no",
         "yes"},
        {"a spinner stopping",
         spinner,
         changing<ProgressIndicator>([](ProgressIndicator& p) { p.stopAnimation(); }),
         [](const Seen& seen) { return yesNo(viewWidgetDrawing(seen.widget())->spinning); },
         "yes",
         "no"},
        {"a stopped spinner not displayed when stopped",
         spinner,
         changing<ProgressIndicator>([](ProgressIndicator& p) {
             // The flag matters once the spinner has stopped, so this row needs both calls in the
             // one change.
             p.setDisplayedWhenStopped(false);
             p.stopAnimation();
         }),
         [](const Seen& seen) { return yesNo(viewWidgetDrawing(seen.widget())->face == ViewDrawing::Face::Spinner); },
         "yes",
         "no"},
    };
}

std::vector<LookCase> drawnCases()
{
    // Static because the view is handed a bare pointer and the views are used after this function
    // has returned. Being static, it is also reachable from the lambda below without a capture.
    static SolidSource source(kRed);
    const auto slider = [] {
        return std::make_shared<Slider>(Rect(0, 0, 120, 40));
    };
    const auto popUp = [] {
        // Two items, so that the row for the choice has another one to go to, at index 1.
        auto made = std::make_shared<PopUpButton>(Rect(0, 0, 120, 40));
        made->addItem("English");
        made->addItem("Français");
        return made;
    };
    const auto whole = [](const Seen& seen) {
        return seen.whole();
    };
    const auto middle = [](const Seen& seen) {
        return redBlueOrOther(seen.middle());
    };
    // The look of a slider or a pop-up button is known only once it is drawn, so those rows leave
    // `before` and `after` empty and ask for a difference from the first look. The title row
    // alters the chosen item and calls no setter of the button, so the update must take in the
    // item's title too.
    return {
        {"a slider's value", slider, changing<Slider>([](Slider& s) { s.setValue(1); }), whole, "", ""},
        {"a slider's switch", slider, changing<Slider>([](Slider& s) { s.setEnabled(false); }), whole, "", ""},
        {"a pop-up button's choice",
         popUp,
         changing<PopUpButton>([](PopUpButton& p) { p.selectItem(1); }),
         whole,
         "",
         ""},
        {"the title of a pop-up button's chosen item",
         popUp,
         changing<PopUpButton>([](PopUpButton& p) { p.selectedItem()->setTitle("Deutsch"); }),
         whole,
         "",
         ""},
        {"a pop-up button's switch",
         popUp,
         changing<PopUpButton>([](PopUpButton& p) { p.setEnabled(false); }),
         whole,
         "",
         ""},
        {"a video view's source",
         [] { return std::make_shared<VideoView>(); },
         changing<VideoView>([](VideoView& v) { v.setVideoSource(&source); }),
         middle,
         "0,0,0",
         "red"},
    };
}

std::vector<LookCase> layerCases()
{
    const auto layered = [] {
        auto made = std::make_shared<View>();
        // The view must want a layer before the next line reaches through layer().
        made->setWantsLayer(true);
        made->layer()->backgroundColor = Color::sRGB(1, 0, 0, 1);
        return made;
    };
    const auto pictured = [] {
        auto made = std::make_shared<View>();
        made->setWantsLayer(true);
        made->layer()->contents = solidPixels(kRed);
        return made;
    };
    const auto middle = [](const Seen& seen) {
        return redBlueOrOther(seen.middle());
    };
    // The layer rows assign to fields of the layer and call no setter of the view, so they show
    // whether changes made that way reach the widget.
    return {
        {"a view's tool tip",
         [] { return std::make_shared<View>(); },
         [](View& v) { v.setToolTip("Eject the disc"); },
         [](const Seen& seen) {
             // The tip is null when none is set, which must not go into a std::string.
             const char* tip = gtk_widget_get_tooltip_text(seen.widget());
             return std::string(tip == nullptr ? "none" : tip);
         },
         "none",
         "Eject the disc"},
        {"a layer's background",
         layered,
         [](View& v) { v.layer()->backgroundColor = Color::sRGB(0, 0, 1, 1); },
         middle,
         "red",
         "blue"},
        {"a layer's border",
         layered,
         [](View& v) {
             // A border 3 points wide covers points 0 to 2 from the edge, so the pixel at 1, 1
             // goes from the red background to the blue border.
             v.layer()->borderColor = Color::sRGB(0, 0, 1, 1);
             v.layer()->borderWidth = 3;
         },
         [](const Seen& seen) { return redBlueOrOther(seen.at(1, 1)); },
         "red",
         "blue"},
        {"a layer's picture",
         pictured,
         [](View& v) { v.layer()->contents = solidPixels(kBlue); },
         middle,
         "red",
         "blue"},
        {"a stack's background",
         [] {
             // The stack has no views, so nothing covers its background; its size comes from the
             // frame the test sets.
             auto stack = StackView::make(LayoutOrientation::Horizontal, {});
             stack->setWantsLayer(true);
             stack->layer()->backgroundColor = Color::sRGB(1, 0, 0, 1);
             return stack;
         },
         [](View& v) { v.layer()->backgroundColor = Color::sRGB(0, 0, 1, 1); },
         middle,
         "red",
         "blue"},
    };
}

std::vector<LookCase> lookCases()
{
    std::vector<LookCase> cases;
    // The list that group() returns lives until the inner loop ends, so its cases can be moved out
    // and not copied.
    for (auto group : {labelCases, buttonCases, imageAndProgressCases, drawnCases, layerCases}) {
        for (LookCase& one : group()) {
            cases.push_back(std::move(one));
        }
    }
    return cases;
}

class DesktopViewLooksTest : public DesktopKitTest {};

TEST_F(DesktopViewLooksTest, TwoPicturesOfOneColourEachAreOfTheSameLength)
{
    ASSERT_TRUE(ready());
    // The rows about a picture "of the same length" rest on this. If the lengths differed, an
    // update that compared nothing but lengths would pass them too.
    EXPECT_EQ(solidPng(kRed).size(), solidPng(kBlue).size());
    EXPECT_NE(solidPng(kRed), solidPng(kBlue));
}

TEST_F(DesktopViewLooksTest, WhatChangesInAViewAfterItIsDrawnShowsInItsWidget)
{
    ASSERT_TRUE(ready());
    const std::vector<LookCase> cases = lookCases();
    // Rounded up: 28 cases give (28 + 2) / 3 = 10 rows, and so a window of 390 x 500 points.
    const int rows = static_cast<int>(cases.size() + 2) / 3;
    Window window(kit(), Rect(0, 0, 3 * 130, rows * 50), WindowStyleMask{WindowStyle::Titled});
    window.setTitle("Looks");
    std::vector<std::shared_ptr<View>> views;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        views.push_back(cases[i].make());
        // Cells of 130 x 50 hold views of 120 x 40, so no view covers another and each picture is
        // its own. Case 4 falls in column 1, row 1, with its corner at 135, 55.
        const auto column = static_cast<double>(i % 3);
        const auto row = static_cast<double>(i / 3);
        views.back()->setFrame(Rect(5 + 130 * column, 5 + 50 * row, 120, 40));
        window.contentView().addSubview(views.back());
    }
    window.makeKeyAndOrderFront();
    // The views must be drawn before they change; a change made earlier would be part of the first
    // drawing and say nothing about updates.
    ASSERT_TRUE(runUntilDrawn(window));
    settle();

    // Widgets are looked up again at each reading because a change may replace the content widget:
    // a bar that becomes a spinner no longer has a GtkProgressBar inside.
    const auto seen = [&](std::size_t i) {
        return Seen(mirror(window).widgetFor(*views[i]), mirror(window).contentWidgetFor(*views[i]));
    };
    std::vector<std::string> first;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        first.push_back(cases[i].read(seen(i)));
        // EXPECT lets the loop go on after a mismatch, so `first` gets an entry for each case and
        // its indexes match those of `cases`.
        if (!cases[i].before.empty()) {
            EXPECT_EQ(first.back(), cases[i].before) << cases[i].what;
        }
    }

    // The changes go in as one piece of work, and nothing here asks the widgets to update: that
    // has to follow from the work itself.
    queue().post([&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            cases[i].change(*views[i]);
        }
    });
    const auto shows = [&](std::size_t i) {
        const std::string now = cases[i].read(seen(i));
        // With an empty `after`, any text other than the first look's will do.
        return cases[i].after.empty() ? now != first[i] : now == cases[i].after;
    };
    // The result is not asserted here. If a case does not come round, the loop below checks them
    // one by one and names it, with what it shows now and what it showed first.
    runUntil([&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (!shows(i)) {
                return false;
            }
        }
        return true;
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(shows(i)) << "shows " << cases[i].read(seen(i)) << " (first " << first[i] << ")";
    }
}

} // namespace
} // namespace cvii::platform::test_desktop::view_looks
