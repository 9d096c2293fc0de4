// A modal alert as a person meets it: a message dialog showing the alert's texts and buttons, answered by a
// person's keys and clicks, or by a scripted answer pressing the real button once the dialog is drawn.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "tests/platform/desktop/DialogsFixture.h"

namespace cvii::platform::test_desktop {
namespace {

struct SeenDialog {
    std::string text;
    std::string secondary;
    std::vector<std::string> buttons;
    bool modal = false;
    GtkWindow* transientFor = nullptr;
};

SeenDialog look(GtkWindow* window)
{
    SeenDialog seen;
    char* text = nullptr;
    char* secondary = nullptr;
    g_object_get(window, "text", &text, "secondary-text", &secondary, nullptr);
    seen.text = text != nullptr ? text : "";
    seen.secondary = secondary != nullptr ? secondary : "";
    g_free(text);
    g_free(secondary);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(window), 0); first != nullptr) {
        seen.buttons = buttonRow(first);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    seen.modal = gtk_window_get_modal(window) != FALSE;
    seen.transientFor = gtk_window_get_transient_for(window);
    return seen;
}

bool isMessageDialog(GtkWindow* window)
{
    return GTK_IS_MESSAGE_DIALOG(window);
}

// Matches the message dialog that shows `message`.
std::function<bool(GtkWindow*)> titled(const char* message)
{
    return [message](GtkWindow* window) {
        return GTK_IS_MESSAGE_DIALOG(window) && showsText(GTK_WIDGET(window), message);
    };
}

// Watches each message dialog from the moment it is mapped: the clicks on its buttons, by title, and how many
// frames of it had been painted at each click.
class DialogWatch {
public:
    DialogWatch()
        : mapSignal_(g_signal_lookup("map", widgetType()))
        , hook_(g_signal_add_emission_hook(mapSignal_, 0, onMap, this, nullptr))
    {
    }
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;
    ~DialogWatch() { g_signal_remove_emission_hook(mapSignal_, hook_); }

    struct Click {
        std::string title;
        int paintsBefore = 0;
    };
    std::vector<Click> clicks;

private:
    // The type with its class made, so that its signals can be looked up before any widget exists.
    static GType widgetType()
    {
        g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET)); // a static class stays once made
        return GTK_TYPE_WIDGET;
    }
    static gboolean onMap(GSignalInvocationHint*, guint, const GValue* parameters, gpointer self)
    {
        auto* watch = static_cast<DialogWatch*>(self);
        auto* widget = G_OBJECT(g_value_get_object(&parameters[0]));
        if (GTK_IS_MESSAGE_DIALOG(widget)) {
            g_signal_connect(
                gtk_widget_get_frame_clock(GTK_WIDGET(widget)),
                "after-paint",
                G_CALLBACK(+[](GdkFrameClock*, gpointer watched) { ++static_cast<DialogWatch*>(watched)->paints_; }),
                watch);
            watch->watchButtons(GTK_WIDGET(widget));
        }
        return TRUE;
    }
    static void onClicked(GtkButton* button, gpointer self)
    {
        auto* watch = static_cast<DialogWatch*>(self);
        watch->clicks.push_back({gtk_button_get_label(button), watch->paints_});
    }
    void watchButtons(GtkWidget* widget)
    {
        if (GTK_IS_BUTTON(widget)) {
            g_signal_connect(widget, "clicked", G_CALLBACK(onClicked), this);
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
             child = gtk_widget_get_next_sibling(child)) {
            watchButtons(child);
        }
    }

    guint mapSignal_;
    gulong hook_;
    int paints_ = 0;
};

TEST_F(DesktopDialogsTest, ModalAlertShowsItsTextsAndButtonsInOrderAndReturnPressesTheFirst)
{
    const Parent parent = showParent();
    const auto alert = makeAlert("Traykey", "Another copy is running.", {"OK", "Cancel", "Quit"});
    SeenDialog seen;
    const WhenDrawn person(isMessageDialog, [&seen](GtkWindow* dialog) {
        seen = look(dialog);
        pressKey(dialog, "Return");
    });

    EXPECT_EQ(dialogs->runAlert(*alert, parent.window), 0U);
    EXPECT_TRUE(person.acted());
    EXPECT_EQ(seen.text, "Traykey");
    EXPECT_EQ(seen.secondary, "Another copy is running.");
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"OK", "Cancel", "Quit"}));
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.transientFor, parent.window);
    EXPECT_EQ(shownToplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr); // gone once answered
    gtk_window_destroy(parent.window);
}

TEST_F(DesktopDialogsTest, EscapeAndTheWindowManagersCloseGiveTheCancelAnswer)
{
    struct Case {
        const char* name;
        std::vector<std::string> buttons;
        bool escape; // else closed as the window manager closes it
        std::size_t answer;
    };
    const Case cases[] = {
        {"Escape, a Cancel button", {"Delete", "Cancel", "Keep"}, true, 1},
        {"Escape, no Cancel button: the last", {"Save", "Don't Save"}, true, 1},
        {"Escape, one button", {"OK"}, true, 0},
        {"closed, a Cancel button", {"Quit", "Cancel"}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto alert = makeAlert("Delete the movie?", "", c.buttons);
        const WhenDrawn person(isMessageDialog, [&c](GtkWindow* dialog) {
            if (c.escape) {
                pressKey(dialog, "Escape");
            } else {
                gtk_window_close(dialog); // what GTK does on the window manager's WM_DELETE_WINDOW
            }
        });
        EXPECT_EQ(dialogs->runAlert(*alert, nullptr), c.answer);
        EXPECT_TRUE(person.acted());
    }
}

TEST_F(DesktopDialogsTest, ScriptedAnswerClicksTheNamedRealButtonOnceTheDialogIsDrawn)
{
    answers.script("alert", "Quit");
    const auto alert = makeAlert("Quit Corvane II?", "A capture is running.", {"Cancel", "Quit"});
    const DialogWatch watch;

    EXPECT_EQ(dialogs->runAlert(*alert, nullptr), 1U);
    ASSERT_EQ(watch.clicks.size(), 1U);
    EXPECT_EQ(watch.clicks[0].title, "Quit");
    EXPECT_GE(watch.clicks[0].paintsBefore, 1);
    EXPECT_TRUE(answers.remaining().empty());
    EXPECT_TRUE(answers.problems().empty());
}

TEST_F(DesktopDialogsTest, ScriptedAnswerThatFitsNoButtonPressesTheFirstAndIsNoted)
{
    answers.script("alert", "Maybe");
    const auto alert = makeAlert("Quit Corvane II?", "", {"Quit", "Cancel"});
    const DialogWatch watch;

    EXPECT_EQ(dialogs->runAlert(*alert, nullptr), 0U);
    ASSERT_EQ(watch.clicks.size(), 1U);
    EXPECT_EQ(watch.clicks[0].title, "Quit");
    ASSERT_EQ(answers.problems().size(), 1U);
    EXPECT_NE(answers.problems()[0].find("\"Maybe\""), std::string::npos) << answers.problems()[0];
    EXPECT_TRUE(answers.remaining().empty()); // used up
}

TEST_F(DesktopDialogsTest, APersonsClickOnAButtonAnswers)
{
    const auto alert = makeAlert("Eject the disc?", "", {"Eject", "Cancel", "Later"});
    const WhenDrawn person(isMessageDialog, [](GtkWindow* dialog) {
        GtkWidget* later = findButton(GTK_WIDGET(dialog), "Later");
        ASSERT_NE(later, nullptr);
        click(later);
    });

    EXPECT_EQ(dialogs->runAlert(*alert, nullptr), 2U);
}

TEST_F(DesktopDialogsTest, WithoutAScriptedAnswerTheDialogWaitsForAPerson)
{
    answers.script("panel", nullptr); // an answer of another kind does not answer an alert
    const auto alert = makeAlert("Eject the disc?", "", {"Eject", "Cancel"});
    bool stillUp = false;
    const WhenDrawn person(isMessageDialog, [&stillUp](GtkWindow* dialog) {
        // A few more frames and turns without an answer: the dialog is still there.
        const auto until = g_get_monotonic_time() + 300 * 1000;
        while (g_get_monotonic_time() < until) {
            g_main_context_iteration(nullptr, FALSE);
        }
        stillUp = gtk_widget_get_mapped(GTK_WIDGET(dialog)) != FALSE;
        pressKey(dialog, "Escape");
    });

    EXPECT_EQ(dialogs->runAlert(*alert, nullptr), 1U);
    EXPECT_TRUE(stillUp);
    EXPECT_EQ(answers.remaining().size(), 1U);
}

TEST_F(DesktopDialogsTest, AnAlertAnsweredUnderANestedModalAlertReturnsOnceThatOneEnds)
{
    const auto outer = makeAlert("Outer", "", {"Keep", "Discard"});
    const auto inner = makeAlert("Inner", "", {"Retry", "Stop"});
    GtkWindow* outerDialog = nullptr;
    std::optional<std::size_t> innerAnswer;
    // A task of the outer alert's modal run shows another modal alert, which runs the queue again.
    const WhenDrawn first(titled("Outer"), [&](GtkWindow* dialog) {
        outerDialog = dialog;
        queue.post([&] { innerAnswer = dialogs->runAlert(*inner, nullptr); });
    });
    // The outer alert is answered while the inner one is up, then the inner one.
    const WhenDrawn second(titled("Inner"), [&](GtkWindow* dialog) {
        g_signal_emit_by_name(findButton(GTK_WIDGET(outerDialog), "Discard"), "clicked");
        g_signal_emit_by_name(findButton(GTK_WIDGET(dialog), "Retry"), "clicked");
    });

    EXPECT_EQ(dialogs->runAlert(*outer, nullptr), 1U);
    EXPECT_EQ(innerAnswer, 0U);
}

TEST_F(DesktopDialogsTest, EndingTheModalRunsTakesDownEveryRunningAlertWithItsCancelAnswer)
{
    // The cancel answer: the "Cancel" button where there is one, else the last.
    const auto outer = makeAlert("Restore the previous CVII version?", "", {"Restore Previous Version", "Cancel"});
    const auto inner = makeAlert("Inner", "", {"Retry", "Stop"});
    std::optional<std::size_t> innerAnswer;
    const WhenDrawn first(titled("Restore the previous CVII version?"), [&](GtkWindow* /*dialog*/) {
        queue.post([&] { innerAnswer = dialogs->runAlert(*inner, nullptr); });
    });
    // The application ends while both are up: neither waits for a person any more.
    const WhenDrawn second(titled("Inner"), [&](GtkWindow* /*dialog*/) { dialogs->endModalRuns(); });

    EXPECT_EQ(dialogs->runAlert(*outer, nullptr), 1U);
    EXPECT_EQ(innerAnswer, 1U);
    EXPECT_EQ(shownToplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);
    dialogs->endModalRuns(); // with nothing running, nothing happens
}

TEST_F(DesktopDialogsTest, AnAccessoryViewIsShownInTheDialogAndInTheSheet)
{
    const auto accessory = std::make_shared<View>();
    std::vector<const View*> asked;
    dialogs->setAccessoryWidgets([&asked](const std::shared_ptr<View>& view) {
        asked.push_back(view.get());
        return gtk_label_new("Drive: BD-RE");
    });
    const auto alert = makeAlert("Choose the drive", "", {"OK"});
    alert->setAccessoryView(accessory);
    bool shown = false;
    const WhenDrawn person(isMessageDialog, [&shown](GtkWindow* dialog) {
        shown = showsText(GTK_WIDGET(dialog), "Drive: BD-RE");
        pressKey(dialog, "Return");
    });
    EXPECT_EQ(dialogs->runAlert(*alert, nullptr), 0U);
    EXPECT_TRUE(shown);

    const Parent parent = showParent();
    dialogs->beginAlertSheet(*alert, parent.window, parent.layer, [](std::size_t) {});
    EXPECT_TRUE(showsText(GTK_WIDGET(parent.layer), "Drive: BD-RE"));
    EXPECT_EQ(asked, (std::vector<const View*>{accessory.get(), accessory.get()}));
    gtk_window_destroy(parent.window);
}

} // namespace
} // namespace cvii::platform::test_desktop
