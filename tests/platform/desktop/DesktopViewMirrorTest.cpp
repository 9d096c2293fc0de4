// The kit's views on the desktop: what each kind of view becomes and what a person sees of it, the frames the
// constraint layout solves written back into the kit, and the widgets following the kit's tree as it changes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiButton.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiSlider.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiVideoView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::platform::test_desktop {
namespace {

class DesktopViewMirrorTest : public DesktopKitTest {
protected:
    // A shown window of 400 x 300 content points titled `title`.
    std::unique_ptr<Window> showWindow(const std::string& title = "Views")
    {
        // The caller owns the window and keeps it for as long as it looks at the widgets. The
        // window is returned before its views are in it, so each test adds them and then calls
        // runUntilDrawn.
        auto window = std::make_unique<Window>(
            kit(), Rect(0, 0, 400, 300), WindowStyleMask{WindowStyle::Titled, WindowStyle::Closable});
        window->setTitle(title);
        window->makeKeyAndOrderFront();
        return window;
    }
};

// What a check gets to look at. The pointers are borrowed from the mirror and the window, and
// `content` is null when the view has no GTK widget inside.
struct Seen {
    GtkWindow* window;
    GtkWidget* widget; // the view's own widget
    GtkWidget* content; // the GTK widget inside it
};

// `check` returns nothing because gtest's ASSERT macros need a void function. A failed ASSERT
// leaves only that check, and the loop goes on to the next kind.
struct KindCase {
    std::string what;
    std::function<std::shared_ptr<View>()> make;
    std::function<void(const Seen&)> check;
};

std::vector<KindCase> kindCases()
{
    return {
        {"a label shows its text in a GtkLabel with its font",
         [] {
             auto label = Label::make("Insert a disc");
             label->setFont(Font::boldSystem(17));
             return label;
         },
         [](const Seen& seen) {
             ASSERT_TRUE(GTK_IS_LABEL(seen.content));
             EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(seen.content)), "Insert a disc");
             // The list is the label's own and is not released here; only the iterator made from
             // it is.
             PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(seen.content));
             ASSERT_NE(attributes, nullptr);
             // The iterator starts on the first range of the text, so the weight and size are
             // those in force at the beginning of the label.
             PangoAttrIterator* at = pango_attr_list_get_iterator(attributes);
             const auto* weight = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(at, PANGO_ATTR_WEIGHT));
             // In pixels: the kit's points are the window's.
             const auto* size = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(at, PANGO_ATTR_ABSOLUTE_SIZE));
             ASSERT_NE(weight, nullptr);
             ASSERT_NE(size, nullptr);
             EXPECT_EQ(weight->value, PANGO_WEIGHT_BOLD);
             // Pango counts sizes in units of 1/PANGO_SCALE, so 17 pixels are 17 * 1024 = 17408.
             EXPECT_EQ(size->value, 17 * PANGO_SCALE);
             pango_attr_iterator_destroy(at);
         }},
        {"a disabled button shows its title and cannot be pressed",
         [] {
             auto button = Button::make("Import", "import:", Target::responderChain());
             button->setEnabled(false);
             return button;
         },
         [](const Seen& seen) {
             ASSERT_TRUE(GTK_IS_BUTTON(seen.content));
             EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(seen.content)), "Import");
             // Unlike gtk_widget_get_sensitive, this also takes the parents into account, so it
             // tells whether the button can really be pressed.
             EXPECT_FALSE(gtk_widget_is_sensitive(seen.content));
             // The cases share one window, and another of its buttons has the Return key; this one
             // must not have taken that place.
             EXPECT_NE(gtk_window_get_default_widget(seen.window), seen.content);
         }},
        {"the button whose key is Return is the window's default widget",
         [] {
             auto button = Button::make("OK", "ok:", Target::responderChain());
             button->setKeyEquivalent(std::string(kReturnKey));
             return button;
         },
         [](const Seen& seen) {
             ASSERT_TRUE(GTK_IS_BUTTON(seen.content));
             EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(seen.content)), "OK");
             EXPECT_TRUE(gtk_widget_is_sensitive(seen.content));
             // A window has one default widget, so only one button among these cases may have
             // Return as its key.
             EXPECT_EQ(gtk_window_get_default_widget(seen.window), seen.content);
         }},
        {"a determinate bar shows its value as a fraction of its range",
         [] {
             auto bar = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Bar);
             bar->setIndeterminate(false);
             // The range does not start at zero, so its lower end has to be taken off: (30 - 10) /
             // (60 - 10) = 0.4, where 30 / 60 would give 0.5.
             bar->setRange(10, 60);
             bar->setValue(30);
             return bar;
         },
         [](const Seen& seen) {
             ASSERT_TRUE(GTK_IS_PROGRESS_BAR(seen.content));
             EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(seen.content)), 0.4);
         }},
        {"an animating spinner spins",
         [] {
             auto spinner = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
             spinner->startAnimation();
             return spinner;
         },
         [](const Seen& seen) {
             // Drawn by its view widget, turning, at the regular size.
             EXPECT_EQ(seen.content, nullptr);
             // Stops here on null, as the next line dereferences the pointer.
             ASSERT_NE(viewWidgetDrawing(seen.widget), nullptr) << "not drawn by a view widget";
             const ViewDrawing& drawing = *viewWidgetDrawing(seen.widget);
             EXPECT_EQ(drawing.face, ViewDrawing::Face::Spinner);
             EXPECT_TRUE(drawing.spinning);
             // The test gives the view a frame only 24 points high, so a diameter of 32 is the
             // spinner's own size and not one fitted to the frame.
             EXPECT_EQ(drawing.diameter, 32);
         }},
        {"a view's tool tip is its widget's",
         [] {
             auto view = std::make_shared<View>();
             view->setToolTip("Eject the disc");
             return view;
         },
         [](const Seen& seen) {
             // The tip sits on the view's own widget, the only one there is, since a plain view
             // has no content widget.
             EXPECT_STREQ(gtk_widget_get_tooltip_text(seen.widget), "Eject the disc");
             EXPECT_EQ(seen.content, nullptr);
         }},
        {"a hidden view's widget is not shown",
         [] {
             auto label = Label::make("Hidden");
             label->setHidden(true);
             return label;
         },
         [](const Seen& seen) {
             // A hidden view still has a widget, as the test asserts before it calls this check;
             // only the widget's visible flag is off.
             EXPECT_FALSE(gtk_widget_get_visible(seen.widget));
         }},
        {"a slider and a video view draw themselves, with no GTK widget inside",
         [] {
             auto holder = std::make_shared<View>();
             holder->addSubview(std::make_shared<Slider>(Rect(0, 0, 200, 24)));
             holder->addSubview(std::make_shared<VideoView>(Rect(0, 30, 160, 90)));
             return holder;
         },
         [](const Seen& seen) {
             EXPECT_EQ(seen.content, nullptr);
         }},
    };
}

TEST_F(DesktopViewMirrorTest, EachKindOfViewBecomesWhatAPersonSees)
{
    ASSERT_TRUE(ready());
    auto window = showWindow("Movies — Corvane II");
    std::vector<std::shared_ptr<View>> views;
    const std::vector<KindCase> cases = kindCases();
    for (const KindCase& kind : cases) {
        // The views are kept in the order of the cases, so index i below means the same kind in
        // both lists.
        views.push_back(kind.make());
        // The size already counts the view just added, so the first one stands at y = 10 + 30 * 1
        // = 40 and the eighth at 250, ending at 274 inside the 300 points of height. Steps of 30
        // leave 6 points between views of 24.
        views.back()->setFrame(Rect(10, 10 + 30 * static_cast<double>(views.size()), 200, 24));
        window->contentView().addSubview(views.back());
    }
    ASSERT_TRUE(runUntilDrawn(*window));
    GtkWindow* shown = gtkWindow(*window);
    // The title holds a dash outside ASCII, so this also shows that the name comes through as
    // UTF-8.
    EXPECT_EQ(xWindowName(shown), "Movies — Corvane II");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        GtkWidget* widget = mirror(*window).widgetFor(*views[i]);
        ASSERT_NE(widget, nullptr);
        // The content widget is passed on without a check for null, because for some kinds null is
        // the right answer.
        cases[i].check(Seen{shown, widget, mirror(*window).contentWidgetFor(*views[i])});
    }
}

TEST_F(DesktopViewMirrorTest, TheSolvedFramesAreWrittenBackIntoTheKitsViews)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    View& content = window->contentView();

    // Pinned edges, one level and two levels down (a constraint may join a view to its superview's superview).
    auto pinned = std::make_shared<View>();
    // Without this the view's own frame would bind it as well and be at odds with the pins.
    pinned->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The view goes into the tree before its constraints are activated, since they join it to a
    // view above it.
    content.addSubview(pinned);
    auto inner = std::make_shared<View>();
    inner->setTranslatesAutoresizingMaskIntoConstraints(false);
    pinned->addSubview(inner);
    // 20 points off each side of 400 x 300 leave 360 x 260 at 20, 20.
    ASSERT_TRUE(View::activate(pinEdges(*pinned, content, 20)));
    // The pins are measured from the content, but a frame is told in the superview's coordinates:
    // 25 - 20 = 5 from the corner of `pinned`, with a size of 400 - 50 = 350 by 300 - 50 = 250.
    ASSERT_TRUE(View::activate(pinEdges(*inner, content, 25)));

    // Centred with a fixed width, its top 10 points below the content's.
    auto centred = Label::make("Centred");
    centred->setTranslatesAutoresizingMaskIntoConstraints(false);
    content.addSubview(centred);
    // Centred gives x = (400 - 120) / 2 = 140. The kit's y runs up, so a top 10 points below the
    // content's gives y = 300 - 10 - 30 = 260.
    ASSERT_TRUE(View::activate({
        LayoutConstraint::fixed(*centred, LayoutAttribute::Width, 120),
        LayoutConstraint::fixed(*centred, LayoutAttribute::Height, 30),
        LayoutConstraint::equal(*centred, LayoutAttribute::CenterX, content),
        LayoutConstraint::equal(*centred, LayoutAttribute::Top, content, 10),
    }));

    // A view that keeps its frame keeps it, from its superview's bottom-left corner.
    auto fixed = std::make_shared<View>(Rect(7, 9, 50, 40));
    content.addSubview(fixed);

    ASSERT_TRUE(runUntilDrawn(*window));
    // The solved frames may reach the kit after the drawing, so this waits for one of them; the
    // frames below are then compared at once. Should it fail, the width reached is printed.
    ASSERT_TRUE(runUntil([&] { return pinned->frame() == Rect(20, 20, 360, 260); })) << pinned->frame().size.width;
    EXPECT_EQ(inner->frame(), Rect(5, 5, 350, 250));
    EXPECT_EQ(centred->frame(), Rect(140, 260, 120, 30));
    EXPECT_EQ(fixed->frame(), Rect(7, 9, 50, 40));
    graphene_rect_t bounds;
    // The bounds are asked for relative to the mirror's host widget, where y counts from the top:
    // the view's upper edge lies at 300 - 9 - 40 = 251, while x stays 7.
    ASSERT_TRUE(gtk_widget_compute_bounds(mirror(*window).widgetFor(*fixed), mirror(*window).host(), &bounds));
    EXPECT_EQ(bounds.origin.x, 7);
    EXPECT_EQ(bounds.origin.y, 300 - 9 - 40) << "GTK's y runs down";

    // A person's view of a resized window: the layout follows, and so do the frames.
    window->setContentSize(Size{500, 400});
    // The pins now leave 500 - 40 = 460 by 400 - 40 = 360. The label keeps its size and moves to x
    // = (500 - 120) / 2 = 190 and y = 400 - 10 - 30 = 360.
    ASSERT_TRUE(runUntil([&] { return pinned->frame() == Rect(20, 20, 460, 360); }));
    EXPECT_EQ(centred->frame(), Rect(190, 360, 120, 30));
}

TEST_F(DesktopViewMirrorTest, StacksArrangeTheirViewsInOrderWithSpacingAndInsets)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    auto first = std::make_shared<View>();
    auto second = std::make_shared<View>();
    // Their sizes come from the constraints below, so their empty frames must not bind them as
    // well.
    for (const auto& view : {first, second}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
    }
    auto stack = StackView::make(LayoutOrientation::Horizontal, {first, second});
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    stack->setSpacing(10);
    // The insets are 4 above and below and 6 at the sides.
    stack->setEdgeInsets(EdgeInsets{4, 6, 4, 6});
    window->contentView().addSubview(stack);
    // The stack is held only at its leading and top edges; its size has to follow from its views,
    // the spacing and the insets.
    ASSERT_TRUE(View::activate({
        LayoutConstraint::equal(*stack, LayoutAttribute::Leading, window->contentView()),
        LayoutConstraint::equal(*stack, LayoutAttribute::Top, window->contentView()),
        LayoutConstraint::fixed(*first, LayoutAttribute::Width, 50),
        LayoutConstraint::fixed(*first, LayoutAttribute::Height, 20),
        LayoutConstraint::fixed(*second, LayoutAttribute::Width, 70),
        LayoutConstraint::fixed(*second, LayoutAttribute::Height, 30),
    }));
    ASSERT_TRUE(runUntilDrawn(*window));
    // 6 + 50 + 10 + 70 + 6 = 142. The taller view sets the height, 4 + 30 + 4 = 38.
    ASSERT_TRUE(runUntil([&] { return stack->frame().width() == 6 + 50 + 10 + 70 + 6; })) << stack->frame().width();
    EXPECT_EQ(stack->frame().height(), 4 + 30 + 4);
    // Inside the lower inset of 4, the spare 30 - 20 = 10 points are shared evenly, so y = 4 + 5 =
    // 9.
    EXPECT_EQ(first->frame(), Rect(6, 9, 50, 20)) << "centred across the row";
    // It starts after the inset, the first view and the spacing: 6 + 50 + 10 = 66.
    EXPECT_EQ(second->frame(), Rect(66, 4, 70, 30));
}

TEST_F(DesktopViewMirrorTest, AStackKeepsItsViewsAtLeastAsTallAsTheirContent)
{
    // A column of views with content and no size of their own, centred in the window (as a progress window is):
    // the stack's pull towards its views does not squeeze them to nothing.
    ASSERT_TRUE(ready());
    auto window = showWindow();
    auto title = Label::make("Checking update…");
    title->setFont(Font::system(15, FontWeight::Semibold));
    auto note = Label::makeWrapping("Mac storage: 51.6 GB available");
    auto cancel = Button::make("Cancel", "cancel:", Target::responderChain());
    std::vector<std::shared_ptr<View>> column = {title, note, cancel};
    auto stack = StackView::make(LayoutOrientation::Vertical, column);
    stack->setAlignment(LayoutAttribute::Leading);
    stack->setSpacing(14);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    View& content = window->contentView();
    content.addSubview(stack);
    // Only the note has a fixed width, and nothing fixes a height. Centring places the stack
    // without giving it a size, so the heights must come from the content.
    ASSERT_TRUE(View::activate({
        LayoutConstraint::fixed(*note, LayoutAttribute::Width, 300),
        LayoutConstraint::equal(*stack, LayoutAttribute::CenterX, content),
        LayoutConstraint::equal(*stack, LayoutAttribute::CenterY, content),
    }));
    ASSERT_TRUE(runUntilDrawn(*window));
    // The note's width of 300 is the sign that a solved layout has been written back; the heights
    // are read only after it.
    ASSERT_TRUE(runUntil([&] { return note->frame().width() == 300; }));
    double heights = 0;
    for (const auto& view : column) {
        int minimum = 0;
        // The -1 asks for the height without a given width. Only the minimum is wanted, and GTK
        // takes null for the other results.
        gtk_widget_measure(
            mirror(*window).contentWidgetFor(*view), GTK_ORIENTATION_VERTICAL, -1, &minimum, nullptr, nullptr, nullptr);
        // With a minimum of zero the next check would pass for a view squeezed to nothing.
        EXPECT_GT(minimum, 0);
        EXPECT_GE(view->frame().height(), minimum);
        heights += view->frame().height();
    }
    // Three views have two gaps between them, 28 points, and no insets are set. A larger or
    // smaller stack would mean space lost or added somewhere.
    EXPECT_EQ(stack->frame().height(), heights + 2 * 14);
    // In the kit's coordinates (y up) each view sits the spacing below the one before.
    EXPECT_EQ(title->frame().minY(), note->frame().maxY() + 14);
    // The upper view's lower edge is compared with the lower view's upper edge, in the order in
    // which the views were given to the stack.
    EXPECT_EQ(note->frame().minY(), cancel->frame().maxY() + 14);
}

TEST_F(DesktopViewMirrorTest, TheWidgetsFollowTheKitsTreeAfterEachPieceOfWork)
{
    ASSERT_TRUE(ready());
    auto window = showWindow();
    auto label = Label::make("Reading the disc…");
    auto back = std::make_shared<View>(Rect(0, 0, 100, 100));
    // `back` goes in first and so lies behind the label.
    window->contentView().addSubview(back);
    window->contentView().addSubview(label);
    ASSERT_TRUE(runUntilDrawn(*window));
    // Kept to tell later whether the label still has this very widget or was given a new one.
    GtkWidget* labelWidget = mirror(*window).widgetFor(*label);
    ASSERT_NE(labelWidget, nullptr);
    // GTK draws siblings in order, so the one before the label lies behind it.
    EXPECT_EQ(gtk_widget_get_prev_sibling(labelWidget), mirror(*window).widgetFor(*back));

    // Work on the queue changes the tree; the sync after it brings the widgets along.
    queue().post([&] {
        label->setText("Done");
        // The view is already in this superview; adding it again moves it to the end, in front of
        // the label.
        window->contentView().addSubview(back); // to the front
    });
    // The label's text and the new order come from the same piece of work, so once the text shows
    // the order can be checked too.
    ASSERT_TRUE(runUntil([&] {
        return std::string(gtk_label_get_text(GTK_LABEL(mirror(*window).contentWidgetFor(*label)))) == "Done";
    }));
    // A new widget with the same text would lose what GTK keeps in the old one, such as the focus.
    EXPECT_EQ(mirror(*window).widgetFor(*label), labelWidget) << "the same widget, updated";
    EXPECT_EQ(gtk_widget_get_prev_sibling(mirror(*window).widgetFor(*back)), labelWidget);

    // The test still holds the label, so its widget has to go because the view left the tree and
    // not because the view was destroyed.
    queue().post([&] { label->removeFromSuperview(); });
    ASSERT_TRUE(runUntil([&] { return mirror(*window).widgetFor(*label) == nullptr; }));
    // Taking the label out leaves the other view's widget where it was, directly in the host.
    EXPECT_EQ(gtk_widget_get_parent(mirror(*window).widgetFor(*back)), mirror(*window).host());
}

} // namespace
} // namespace cvii::platform::test_desktop
