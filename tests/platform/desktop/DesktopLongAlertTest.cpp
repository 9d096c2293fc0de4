// An alert with a long informative text (an engine switch printing 60 lines) as a person meets it: the text scrolls
// inside the alert, and the alert with its buttons stays inside the window (a sheet) or on the screen (a modal
// dialog), where a person's click on OK answers it.
#include <optional>
#include <string>

#include "tests/platform/desktop/DialogsFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"
#include "tests/platform/desktop/WidgetSearch.h"

namespace cvii::platform::test_desktop {
namespace {

constexpr int kScreenHeight = 1080; // the private X server's screen (XvfbDisplay)

std::string sixtyLines()
{
    std::string text;
    for (int line = 1; line <= 60; ++line) {
        text += "Step " + std::to_string(line) + " of the engine switch finished without a problem.\n";
    }
    text += "The last line of the report.";
    return text;
}

// The scrolling box around the informative text inside `root`; nullptr when there is none.
GtkScrolledWindow* scrollingBox(GtkWidget* root)
{
    GtkWidget* found = findWidget(root, [](GtkWidget* widget) {
        return GTK_IS_SCROLLED_WINDOW(widget) && gtk_widget_has_css_class(widget, "cvii-alert-text");
    });
    return found == nullptr ? nullptr : GTK_SCROLLED_WINDOW(found);
}

// Whether the text in `box` is taller than what it shows: a person scrolls to read the rest.
bool scrolls(GtkScrolledWindow* box)
{
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(box);
    return gtk_adjustment_get_upper(vertical) - gtk_adjustment_get_lower(vertical) >
        gtk_adjustment_get_page_size(vertical) + 1;
}

class DesktopLongAlertTest : public DesktopDialogsTest {
protected:
    // Begins `alert` as a sheet on `parent`, its answer going to `answer`, and waits until its button `title` is
    // drawn; that button.
    GtkWidget* sheetDrawn(
        const Parent& parent, const Alert& alert, std::optional<std::size_t>& answer, const std::string& title)
    {
        dialogs->beginAlertSheet(alert, parent.window, parent.layer, [&answer](std::size_t index) { answer = index; });
        GtkWidget* button = findButton(GTK_WIDGET(parent.layer), title);
        if (button == nullptr) {
            ADD_FAILURE() << "no button " << title;
            return nullptr;
        }
        bool drawn = false;
        const desktop_dialogs::DrawnWatch watch(button, [&drawn] { drawn = true; });
        EXPECT_TRUE(iterateUntil([&drawn] { return drawn; }));
        return button;
    }
};

TEST_F(DesktopLongAlertTest, AsASheetTheTextScrollsInsideTheWindowAndOkIsClickable)
{
    const Parent parent = showParent(); // 640 x 480
    const auto alert = makeAlert("The engine was switched.", sixtyLines(), {"OK"});
    std::optional<std::size_t> answer;
    GtkWidget* ok = sheetDrawn(parent, *alert, answer, "OK");
    ASSERT_NE(ok, nullptr);

    const int windowHeight = gtk_widget_get_height(GTK_WIDGET(parent.window));
    const Box button = boxOf(ok, parent.window);
    EXPECT_GT(button.height, 0);
    EXPECT_GE(button.y, 0);
    EXPECT_LE(button.y + button.height, windowHeight) << "the OK button below the window's bottom";
    EXPECT_LE(windowHeight, 600) << "the window grew with the text";
    GtkScrolledWindow* text = scrollingBox(GTK_WIDGET(parent.layer));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(scrolls(text));

    ASSERT_TRUE(click(ok));
    ASSERT_TRUE(runQueueUntil([&answer] { return answer.has_value(); }));
    EXPECT_EQ(answer, 0U);
    gtk_window_destroy(parent.window);
}

TEST_F(DesktopLongAlertTest, AsAModalDialogTheTextScrollsOnTheScreenAndOkIsClickable)
{
    const auto alert = makeAlert("The engine was switched.", sixtyLines(), {"OK", "Cancel"});
    std::optional<Box> button;
    std::optional<int> dialogHeight;
    bool scrolled = false;
    const WhenDrawn person(
        [](GtkWindow* window) { return GTK_IS_MESSAGE_DIALOG(window); },
        [&](GtkWindow* dialog) {
            GtkWidget* ok = findButton(GTK_WIDGET(dialog), "OK");
            ASSERT_NE(ok, nullptr);
            button = boxOf(ok, dialog);
            dialogHeight = gtk_widget_get_height(GTK_WIDGET(dialog));
            GtkScrolledWindow* text = scrollingBox(GTK_WIDGET(dialog));
            scrolled = text != nullptr && scrolls(text);
            // The dialog sits at the screen's top left (no window manager): a click in its box is on the screen.
            click(ok);
        });

    EXPECT_EQ(dialogs->runAlert(*alert, nullptr), 0U) << "a click on OK answers";
    ASSERT_TRUE(button && dialogHeight);
    EXPECT_LE(*dialogHeight, kScreenHeight);
    EXPECT_GT(button->height, 0);
    EXPECT_LE(button->y + button->height, kScreenHeight) << "the OK button below the screen's bottom";
    EXPECT_TRUE(scrolled);
}

// A short text is shown whole, with no scrolling.
TEST_F(DesktopLongAlertTest, AShortTextIsShownWhole)
{
    const Parent parent = showParent();
    const auto alert = makeAlert("Delete “Alien”?", "Its files stay on the disk.", {"Delete", "Cancel"});
    std::optional<std::size_t> answer;
    GtkWidget* cancel = sheetDrawn(parent, *alert, answer, "Cancel");
    ASSERT_NE(cancel, nullptr);
    GtkScrolledWindow* text = scrollingBox(GTK_WIDGET(parent.layer));
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(scrolls(text));
    EXPECT_TRUE(showsText(GTK_WIDGET(parent.layer), "Its files stay on the disk."));
    ASSERT_TRUE(click(cancel));
    ASSERT_TRUE(runQueueUntil([&answer] { return answer.has_value(); }));
    EXPECT_EQ(answer, 1U);
    gtk_window_destroy(parent.window);
}

} // namespace
} // namespace cvii::platform::test_desktop
