// A window shown as a sheet and laid out by constraints, as a person sees it: a column of a wrapping message, a
// picker, a 300-point picture and a row of buttons, inset 18 and spaced 12, in a sheet that begins short and then
// grows to show its picture. Every view shown lies inside the sheet and none overlaps another, a wrapping text
// included (its frame is as tall as its lines at its width).
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiButton.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiVideoView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"

namespace cvii::platform::test_desktop {
namespace {

constexpr double kInset = 18;
constexpr double kSpacing = 12;
constexpr double kPictureHeight = 300;

struct SheetViews {
    std::shared_ptr<Label> message;
    std::shared_ptr<PopUpButton> picker;
    std::shared_ptr<VideoView> picture;
    std::shared_ptr<StackView> help;
    std::shared_ptr<StackView> bottom;
    std::vector<std::shared_ptr<View>> column;
};

// The column of the sheet, built into `sheet`'s content view with its picker, picture and help row hidden.
SheetViews buildColumn(Window& sheet)
{
    SheetViews views;
    views.message = Label::makeWrapping(
        "Hold the barcode and its printed numbers steady inside the camera view. No photographs are saved or "
        "uploaded.");
    views.message->setFont(Font::system(14));
    views.picker = std::make_shared<PopUpButton>();
    views.picker->setFont(Font::system(14));
    views.picker->addItem("Desk camera");
    views.picture = std::make_shared<VideoView>();
    views.help = StackView::make(
        LayoutOrientation::Horizontal,
        {Button::make("Open Camera Settings", "open:", Target::responderChain()),
         Button::make("Try Again", "retry:", Target::responderChain())});
    views.help->setSpacing(kSpacing);
    views.help->setDetachesHiddenViews(true);
    views.help->setHidden(true);
    views.bottom = StackView::make(
        LayoutOrientation::Horizontal,
        {Button::make("Reset learned framing", "reset:", Target::responderChain()),
         Button::make("Cancel", "cancel:", Target::responderChain())});
    views.bottom->setSpacing(kSpacing);
    views.bottom->setDetachesHiddenViews(true);
    views.picker->setHidden(true);
    views.picture->setHidden(true);
    views.column = {views.message, views.picker, views.picture, views.help, views.bottom};
    auto stack = StackView::make(LayoutOrientation::Vertical, views.column);
    stack->setSpacing(kSpacing);
    stack->setDetachesHiddenViews(true); // a hidden view takes no room and no spacing
    stack->setEdgeInsets(EdgeInsets{kInset, kInset, kInset, kInset});
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    View& content = sheet.contentView();
    content.addSubview(stack);
    View::activate({
        LayoutConstraint::equal(*stack, LayoutAttribute::Leading, content),
        LayoutConstraint::equal(*stack, LayoutAttribute::Trailing, content),
        LayoutConstraint::equal(*stack, LayoutAttribute::Top, content),
        LayoutConstraint::equal(*stack, LayoutAttribute::Bottom, content),
        LayoutConstraint::equal(*views.message, LayoutAttribute::Width, *stack, -2 * kInset),
        LayoutConstraint::equal(*views.picture, LayoutAttribute::Width, *stack, -2 * kInset),
        LayoutConstraint::fixed(*views.picture, LayoutAttribute::Height, kPictureHeight),
    });
    return views;
}

std::string describe(const Rect& rect)
{
    std::ostringstream out;
    out << rect.minX() << ',' << rect.minY() << ' ' << rect.width() << 'x' << rect.height();
    return out.str();
}

class DesktopSheetLayoutTest : public DesktopKitTest {
protected:
    // The text's height when it wraps at `width`, as GTK draws it.
    double wrappedHeight(const Window& sheet, const Label& label, double width)
    {
        int minimum = 0;
        gtk_widget_measure(
            mirror(sheet).contentWidgetFor(label),
            GTK_ORIENTATION_VERTICAL,
            static_cast<int>(width),
            &minimum,
            nullptr,
            nullptr,
            nullptr);
        return minimum;
    }

    // Every shown view of the column lies inside the sheet as shown, below the one before it, none overlapping,
    // the message as tall as its wrapped lines and each button as wide as its title. The sheet is its content
    // size, or taller where the desktop's controls need more room than that.
    void expectLaidOutInside(const Window& sheet, const SheetViews& views)
    {
        GtkWidget* root = mirror(sheet).root();
        const Size content = sheet.contentRect().size;
        EXPECT_EQ(gtk_widget_get_width(root), static_cast<int>(content.width));
        EXPECT_GE(gtk_widget_get_height(root), static_cast<int>(content.height));
        const Rect bounds(0, 0, gtk_widget_get_width(root), gtk_widget_get_height(root));
        const Rect* above = nullptr;
        std::vector<Rect> frames;
        for (const auto& view : views.column) {
            if (view->isHidden()) {
                continue;
            }
            const Rect frame = frameInContent(*view);
            EXPECT_GT(frame.height(), 0) << describe(frame);
            EXPECT_GE(frame.minX(), 0) << describe(frame);
            EXPECT_GE(frame.minY(), 0) << describe(frame) << " below the sheet of " << describe(bounds);
            EXPECT_LE(frame.maxX(), bounds.maxX()) << describe(frame);
            EXPECT_LE(frame.maxY(), bounds.maxY()) << describe(frame) << " above the sheet of " << describe(bounds);
            if (above != nullptr) {
                EXPECT_LE(frame.maxY() + kSpacing, above->minY()) << describe(frame) << " under " << describe(*above);
            }
            frames.push_back(frame);
            above = &frames.back();
        }
        const Rect message = views.message->frame();
        EXPECT_GE(message.height(), wrappedHeight(sheet, *views.message, message.width()))
            << "the message's lines run out of its frame of " << describe(message);
        for (const auto& button : views.bottom->subviews()) {
            int title = 0;
            gtk_widget_measure(
                mirror(sheet).contentWidgetFor(*button),
                GTK_ORIENTATION_HORIZONTAL,
                -1,
                &title,
                nullptr,
                nullptr,
                nullptr);
            EXPECT_GE(button->frame().width(), title) << "a button cut below its title";
        }
    }
};

TEST_F(DesktopSheetLayoutTest, TheColumnFitsItsSheetBeforeAndAfterTheSheetGrowsToShowItsPicture)
{
    ASSERT_TRUE(ready());
    Window parent(kit(), Rect(0, 0, 900, 700), {WindowStyle::Titled});
    parent.setTitle("Corvane II");
    parent.makeKeyAndOrderFront();
    ASSERT_TRUE(runUntilDrawn(parent));
    Window sheet(kit(), Rect(0, 0, 600, 460), {WindowStyle::Titled});
    const SheetViews views = buildColumn(sheet);
    sheet.setContentSize(Size{600, 200});
    queue().post([&] { parent.beginSheet(sheet); });
    ASSERT_TRUE(runUntil([&] { return backend().windows().find(sheet) != nullptr; }));
    GtkWidget* root = mirror(sheet).root();
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_height(root) == 200 && views.bottom->frame().height() > 0; }))
        << gtk_widget_get_height(root);
    settle();
    {
        SCOPED_TRACE("the short sheet: the message and the buttons");
        expectLaidOutInside(sheet, views);
    }

    // The camera is running: the picker and the picture show and the sheet grows to hold them.
    queue().post([&] {
        views.picker->setHidden(false);
        views.picture->setHidden(false);
        sheet.setContentSize(Size{600, 460});
    });
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_height(root) >= 460; })) << gtk_widget_get_height(root);
    settle();
    {
        SCOPED_TRACE("the tall sheet: the message, the picker, the picture and the buttons");
        expectLaidOutInside(sheet, views);
        EXPECT_EQ(views.picture->frame().height(), kPictureHeight);
        EXPECT_EQ(views.picture->frame().width(), 600 - 2 * kInset);
    }
    queue().post([&] { parent.endSheet(sheet); });
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_parent(root) == nullptr; }));
}

} // namespace
} // namespace cvii::platform::test_desktop
