// Stacks and texts on the desktop as the kit means them: a wrapping text is as wide as the layout lets it be and
// shows all its lines, a one-line text keeps its width, a stack's free length goes to the view that holds its
// content least, views without a size of their own stretch across a stack, and a row keeps its places while its
// texts change.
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
#include "tests/platform/desktop/DesktopKitFixture.h"

namespace cvii::platform::test_desktop {
namespace {

// Lays out stack views in real desktop windows and compares the resulting frames with what GTK and
// Pango report for the same labels. Each test builds a window of known content size, pins or
// centres one outer stack in it, waits until it is drawn and settled, and only then reads frames,
// because positions are not final before that. Expected places are worked out from the window
// size, insets and spacings, while text sizes are asked of the label's own widget, so the checks
// do not depend on the installed font's exact metrics. Heights and places in the content are
// compared with y pointing up.
class DesktopStackLayoutTest : public DesktopKitTest {
protected:
    // The caller owns the window and has to keep it until its last measurement, since the helpers
    // below find each label's widget through it.
    std::unique_ptr<Window> showWindow(Size content)
    {
        auto window = std::make_unique<Window>(kit(), Rect(Point{}, content), WindowStyleMask{WindowStyle::Titled});
        window->setTitle("Stacks");
        window->makeKeyAndOrderFront();
        return window;
    }

    GtkLabel* gtkLabel(const Window& window, const Label& label)
    {
        return GTK_LABEL(mirror(window).contentWidgetFor(label));
    }

    // The height of `label`'s text wrapped at `width` pixels, and the width of its longest word, as GTK draws them.
    int wrappedHeight(const Window& window, const Label& label, double width)
    {
        // This is the minimum height GTK gives for that width. The cast drops a fraction of a
        // point, so a column of 380.5 is measured at 380, which can only ask for as much height or
        // more.
        int height = 0;
        gtk_widget_measure(
            GTK_WIDGET(gtkLabel(window, label)),
            GTK_ORIENTATION_VERTICAL,
            static_cast<int>(width),
            &height,
            nullptr,
            nullptr,
            nullptr);
        return height;
    }
    int longestWord(const Window& window, const Label& label)
    {
        int longest = 0;
        std::string word;
        // The added space ends the last word too, so the loop needs no extra step after it.
        // Splitting on the space byte is sound for UTF-8: a character such as the ellipsis never
        // contains that byte and stays with its word.
        const std::string text = label.text() + " ";
        for (const char c : text) {
            if (c != ' ') {
                word += c;
                continue;
            }
            PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(gtkLabel(window, label)), word.c_str());
            // A layout made from the widget carries the widget's font but not the attributes set
            // on the label itself. Without copying them, a label whose size or weight is set that
            // way would be measured in the wrong font.
            pango_layout_set_attributes(layout, gtk_label_get_attributes(gtkLabel(window, label)));
            int width = 0;
            pango_layout_get_pixel_size(layout, &width, nullptr);
            g_object_unref(layout);
            longest = std::max(longest, width);
            word.clear();
        }
        return longest;
    }
    int lineCount(const Window& window, const Label& label)
    {
        // Asks the layout the label draws from, so the count holds for the width the label was
        // last given. Read before the window has settled, it could still be the count of an
        // earlier width.
        return pango_layout_get_line_count(gtk_label_get_layout(gtkLabel(window, label)));
    }
};

TEST_F(DesktopStackLayoutTest, AWrappingTextBesideASpinnerTakesTheRestOfItsRowAndShowsEveryLine)
{
    // A progress window's build: a spinner beside a column of a heading and a wrapping text, the row 28 points in
    // from the sides.
    ASSERT_TRUE(ready());
    auto window = showWindow(Size{520, 165});
    auto heading = Label::make("Updating Corvane II…");
    heading->setFont(Font::system(16, FontWeight::Semibold));
    auto text = Label::makeWrapping(
        "Your settings and saved connections are kept. Media files stay in place, and capture stays paused.");
    text->setFont(Font::system(13));
    auto spinner = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
    spinner->startAnimation();
    auto lines = StackView::make(LayoutOrientation::Vertical, {heading, text});
    lines->setAlignment(LayoutAttribute::Leading);
    lines->setSpacing(9);
    auto row = StackView::make(LayoutOrientation::Horizontal, {spinner, lines});
    row->setSpacing(20);
    row->setTranslatesAutoresizingMaskIntoConstraints(false);
    View& content = window->contentView();
    content.addSubview(row);
    // The two insets fix the row's width at 520 - 28 - 28 = 464. Only its centre is fixed
    // vertically, so its height follows from the spinner and the texts.
    ASSERT_TRUE(View::activate({
        LayoutConstraint::equal(*row, LayoutAttribute::Leading, content, 28),
        LayoutConstraint::equal(*row, LayoutAttribute::Trailing, content, -28),
        LayoutConstraint::equal(*row, LayoutAttribute::CenterY, content),
    }));
    ASSERT_TRUE(runUntilDrawn(*window));
    // Being drawn once does not mean the wrapped text has its final width, so the test waits for
    // its right edge to reach 492, the row's trailing edge.
    ASSERT_TRUE(runUntil([&] { return frameInContent(*text).maxX() == 520 - 28; })) << frameInContent(*text).maxX();
    settle();

    const Rect drawn = frameInContent(*text);
    // The text begins exactly one spacing after the spinner, and with the right edge at 492 this
    // proves that it takes all the rest of the row.
    EXPECT_EQ(drawn.minX(), frameInContent(*spinner).maxX() + 20);
    EXPECT_GE(drawn.width(), longestWord(*window, *text));
    EXPECT_EQ(lineCount(*window, *text), 2) << "a text of two lines in its " << drawn.width() << "-point column";
    EXPECT_GE(drawn.height(), wrappedHeight(*window, *text, drawn.width())) << "every line shows";
    EXPECT_GE(drawn.minY(), 0);
    const Rect top = frameInContent(*heading);
    // The row is centred, so a column that grew too tall would run out at both ends: the text
    // below 0 and the heading above the content's 165 points.
    EXPECT_LE(top.maxY(), 165) << "the heading shows";
    int headingWidth = 0;
    // With -1 for the other dimension and the natural size asked for, this gives the heading's
    // width on a single unbroken line.
    gtk_widget_measure(
        GTK_WIDGET(gtkLabel(*window, *heading)),
        GTK_ORIENTATION_HORIZONTAL,
        -1,
        nullptr,
        &headingWidth,
        nullptr,
        nullptr);
    EXPECT_GE(top.width(), headingWidth) << "the heading keeps its one line";
    // As y points up, the heading's lower edge lies 9 points, the column's spacing, above the
    // text's upper edge.
    EXPECT_EQ(top.minY(), drawn.maxY() + 9);
}

TEST_F(DesktopStackLayoutTest, AWrappingTextStaysOnOneLineWhereTheWindowHasRoomForIt)
{
    struct Case {
        const char* text;
        double windowWidth;
        int lines;
    };
    // The same sentence appears at two window widths: at 960 it may use up to 912 points and must
    // not wrap, at 200 only 152 are left and it must take three lines.
    for (const Case& at : {
             Case{"Preparing movie for playback…", 960, 1},
             Case{"This movie could not be played in Corvane II.", 960, 1},
             Case{"This movie could not be played in Corvane II.", 200, 3},
         }) {
        SCOPED_TRACE(std::string(at.text) + " in " + std::to_string(static_cast<int>(at.windowWidth)));
        ASSERT_TRUE(ready());
        auto window = showWindow(Size{at.windowWidth, 400});
        auto message = Label::makeWrapping(at.text);
        message->setFont(Font::system(15, FontWeight::Medium));
        message->setAlignment(TextAlignment::Center);
        auto spinner = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Spinning);
        auto notice = StackView::make(LayoutOrientation::Vertical, {spinner, message});
        notice->setSpacing(12);
        notice->setTranslatesAutoresizingMaskIntoConstraints(false);
        View& content = window->contentView();
        content.addSubview(notice);
        // The width is only limited, not set: the notice can be as narrow as its message and grows
        // no further than 24 points from each side.
        ASSERT_TRUE(View::activate({
            LayoutConstraint::equal(*notice, LayoutAttribute::CenterX, content),
            LayoutConstraint::equal(*notice, LayoutAttribute::CenterY, content),
            LayoutConstraint::relate(*notice, LayoutAttribute::Width, LayoutRelation::LessOrEqual, content, -48),
        }));
        ASSERT_TRUE(runUntilDrawn(*window));
        // A label that has not been laid out yet has no width, and its line count would say
        // nothing about the final layout.
        ASSERT_TRUE(runUntil([&] { return message->frame().width() > 0; }));
        settle();
        const Rect drawn = frameInContent(*message);
        EXPECT_EQ(lineCount(*window, *message), at.lines) << drawn.width();
        EXPECT_GE(drawn.width(), longestWord(*window, *message));
        EXPECT_LE(drawn.width(), at.windowWidth - 48);
        EXPECT_GE(drawn.height(), wrappedHeight(*window, *message, drawn.width())) << "every line shows";
    }
}

TEST_F(DesktopStackLayoutTest, AOneLineTextWithoutAWidthOfItsOwnShowsItsWholeLineInACentredColumn)
{
    // An update window's build: a status line over a bar and a note of fixed widths, the column centred.
    ASSERT_TRUE(ready());
    auto window = showWindow(Size{510, 220});
    auto status = Label::make("Checking for an update…");
    status->setFont(Font::system(15, FontWeight::Semibold));
    auto bar = std::make_shared<ProgressIndicator>(ProgressIndicatorStyle::Bar);
    auto note = Label::makeWrapping("Mac storage: 51.6 GB available");
    auto cancel = Button::make("Cancel", "cancel:", Target::responderChain());
    auto column = StackView::make(LayoutOrientation::Vertical, {status, bar, note, cancel});
    column->setAlignment(LayoutAttribute::Leading);
    column->setSpacing(14);
    column->setTranslatesAutoresizingMaskIntoConstraints(false);
    View& content = window->contentView();
    content.addSubview(column);
    // Nothing here gives the status line a width. The column gets its 450 from the bar and the
    // note, which leaves (510 - 450) / 2 = 30 points on each side.
    ASSERT_TRUE(View::activate({
        LayoutConstraint::fixed(*bar, LayoutAttribute::Width, 450),
        LayoutConstraint::fixed(*note, LayoutAttribute::Width, 450),
        LayoutConstraint::equal(*column, LayoutAttribute::CenterX, content),
        LayoutConstraint::equal(*column, LayoutAttribute::CenterY, content),
    }));
    ASSERT_TRUE(runUntilDrawn(*window));
    // The second text is much longer than the first and the third shorter, so the label has to
    // grow and shrink in place without being cut off.
    for (const char* text : {"Checking for an update…", "Downloading Corvane II… 12.4 MB of 310.2 MB", "Verifying…"}) {
        SCOPED_TRACE(text);
        status->setText(text);
        settle();
        // Pango answers true only if characters were really replaced by an ellipsis, so this fails
        // when the label kept a width too small for its new text.
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(gtkLabel(*window, *status))))
            << "drawn " << status->frame().width() << " wide";
        EXPECT_EQ(frameInContent(*status).minX(), frameInContent(*bar).minX());
        EXPECT_EQ(column->frame().width(), 450) << "the column keeps its width";
    }
}

TEST_F(DesktopStackLayoutTest, RowsStretchAcrossTheirColumnAndKeepTheirPlacesWhileTheirTextsChange)
{
    // A control strip's build: a timeline row (times at least 50 wide around a slider) over a button row whose
    // spacer takes the free width, the column pinned 12 in from the sides.
    ASSERT_TRUE(ready());
    auto window = showWindow(Size{800, 80});
    auto current = Label::make("0:00");
    auto total = Label::make("–:–");
    auto timeline = std::make_shared<Slider>();
    auto first = Button::make("A", "a:", Target::responderChain());
    auto second = Button::make("B", "b:", Target::responderChain());
    auto spacer = std::make_shared<View>();
    auto last = Button::make("C", "c:", Target::responderChain());
    // Required resistance keeps the times from being squeezed below their text when the row shares
    // out its width, so the slider has to give way instead.
    for (const auto& label : {current, total}) {
        label->setCompressionResistancePriority(kLayoutPriorityRequired, LayoutOrientation::Horizontal);
    }
    auto top = StackView::make(LayoutOrientation::Horizontal, {current, timeline, total});
    top->setSpacing(9);
    auto bottom = StackView::make(LayoutOrientation::Horizontal, {first, second, spacer, last});
    bottom->setSpacing(9);
    auto rows = StackView::make(LayoutOrientation::Vertical, {top, bottom});
    rows->setSpacing(4);
    rows->setTranslatesAutoresizingMaskIntoConstraints(false);
    View& content = window->contentView();
    content.addSubview(rows);
    // The two written-out constraints have no second view, so they compare the width with the
    // constant alone: at least 50. A time narrower than that leaves its label at 50, which is what
    // keeps the slider still later on.
    ASSERT_TRUE(View::activate({
        LayoutConstraint{
            current.get(),
            LayoutAttribute::Width,
            LayoutRelation::GreaterOrEqual,
            nullptr,
            LayoutAttribute::None,
            1,
            50},
        LayoutConstraint{
            total.get(), LayoutAttribute::Width, LayoutRelation::GreaterOrEqual, nullptr, LayoutAttribute::None, 1, 50},
        LayoutConstraint::fixed(*first, LayoutAttribute::Width, 30),
        LayoutConstraint::fixed(*second, LayoutAttribute::Width, 30),
        LayoutConstraint::fixed(*last, LayoutAttribute::Width, 30),
        LayoutConstraint::equal(*rows, LayoutAttribute::Leading, content, 12),
        LayoutConstraint::equal(*rows, LayoutAttribute::Trailing, content, -12),
        LayoutConstraint::equal(*rows, LayoutAttribute::Bottom, content, -7),
    }));
    ASSERT_TRUE(runUntilDrawn(*window));
    // Frames are relative to the view's own parent, so the last button ends at 776, the row's
    // width, and not at 788, its place in the window.
    ASSERT_TRUE(runUntil([&] { return last->frame().maxX() == 800 - 24; })) << last->frame().maxX();
    settle();
    EXPECT_EQ(top->frame().width(), 800 - 24) << "the timeline row is as wide as the column";
    EXPECT_EQ(bottom->frame().width(), 800 - 24) << "so is the button row";
    EXPECT_EQ(current->frame().width(), 50);
    // That is 776 - 100 - 18 = 658 points, and it holds only while both times fit into their 50.
    EXPECT_EQ(timeline->frame().width(), 800 - 24 - (2 * 50) - (2 * 9)) << "the slider takes the free width";
    EXPECT_EQ(first->frame().minX(), 0);
    // The first button's 30 points and one spacing of 9. The spacer then runs from 78 to 737, and
    // the last button from 746 to 776.
    EXPECT_EQ(second->frame().minX(), 39);

    // A movie's times: the total is known, the current time moves.
    total->setText("1:42:10");
    settle();
    // The reference frames are taken after the total is set, because the longer total may widen
    // its label and move the slider once. From here on only the current time changes.
    const Rect slider = timeline->frame();
    const std::vector<Rect> buttons = {first->frame(), second->frame(), last->frame()};
    // The times go up and down in length, from four characters to five and back, so a label that
    // followed its text's width would shift the slider in at least one step.
    for (const char* time : {"0:01", "0:09", "0:10", "1:59", "10:00", "0:02", "0:03"}) {
        current->setText(time);
        settle();
        // The whole rectangles are compared exactly, so even a shift of a fraction of a point or a
        // change in height ends the test at the time that caused it.
        ASSERT_EQ(timeline->frame(), slider) << "at " << time;
        ASSERT_EQ(first->frame(), buttons[0]) << "at " << time;
        ASSERT_EQ(second->frame(), buttons[1]) << "at " << time;
        ASSERT_EQ(last->frame(), buttons[2]) << "at " << time;
    }
}

} // namespace
} // namespace cvii::platform::test_desktop
