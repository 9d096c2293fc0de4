// Alerts and panels as sheets: a card in the parent window's sheet layer over content it blocks, answered through
// the main queue by a script, a click or a key; a parent that goes ends its sheet with the cancel answer.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Json.h"
#include "platform/ui/UiOpenPanel.h"
#include "tests/platform/desktop/DialogsFixture.h"

namespace cvii::platform::test_desktop {
namespace {

using Paths = std::vector<std::filesystem::path>;

// Each test gets a new parent window whose content is a button that counts its clicks into
// contentClicks. beginSheet puts an alert in the window's sheet layer and leaves the chosen
// button's index in answer. That index comes later through the queue, so a test first acts on the
// card (by script, click, key or signal), then runs the queue until answer is filled, and last
// looks at the layer and the content.
class DesktopSheetsTest : public DesktopDialogsTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base set-up only returns from that function, so the failure has
        // to be asked for here before a window is built on it.
        DesktopDialogsTest::SetUp();
        if (!HasFatalFailure()) {
            parent = showParent();
            // GTK calls handlers through a plain function pointer, so the lambda captures nothing
            // and gets the counter as its user data. The counter is a member of the fixture and
            // outlives the button, which TearDown destroys with its window.
            g_signal_connect(
                parent.content,
                "clicked",
                G_CALLBACK(+[](GtkButton*, gpointer count) { ++*static_cast<int*>(count); }),
                &contentClicks);
        }
    }
    void TearDown() override
    {
        // The pointer is null when set-up stopped early or destroyParent has already run.
        if (parent.window != nullptr) {
            gtk_window_destroy(parent.window);
        }
    }
    // Destroys the parent window as closing it would; its pointer is only compared afterwards.
    GtkWindow* destroyParent()
    {
        // Clearing the member first keeps TearDown from destroying the same window a second time.
        GtkWindow* gone = std::exchange(parent.window, nullptr);
        gtk_window_destroy(gone);
        return gone;
    }

    // The alert is held in a member so that it lives on while its sheet is up; a second call
    // replaces it. An answer from an earlier sheet is not cleared here, so a test that begins
    // several resets it itself.
    void beginSheet(const std::vector<std::string>& buttons)
    {
        alert = makeAlert("Delete “Alien”?", "Its files stay on the disk.", buttons);
        dialogs->beginAlertSheet(*alert, parent.window, parent.layer, [this](std::size_t index) { answer = index; });
    }
    // Iterates until `widget` has been drawn.
    static void waitUntilDrawn(GtkWidget* widget)
    {
        // The watch holds a reference to this flag and is declared after it, so it goes first. A
        // time-out returns from this helper only: the calling test goes on, with the failure
        // recorded.
        bool drawn = false;
        const desktop_dialogs::DrawnWatch watch(widget, [&drawn] { drawn = true; });
        ASSERT_TRUE(iterateUntil([&drawn] { return drawn; }));
    }
    // A card is added to the layer after the content, so the content is the last child only while
    // no card is up.
    bool sheetUp() const { return gtk_widget_get_last_child(GTK_WIDGET(parent.layer)) != parent.content; }

    Parent parent;
    int contentClicks = 0;
    std::shared_ptr<Alert> alert;
    std::optional<std::size_t> answer;
};

TEST_F(DesktopSheetsTest, AlertSheetIsACardOverTheContentAndAScriptedAnswerComesThroughTheQueue)
{
    // The script names a button by its title, while the callback gets its place in the list:
    // "Cancel" in {"Delete", "Cancel"} arrives as 1.
    answers.script("alert", "Cancel");
    beginSheet({"Delete", "Cancel"});

    GtkWidget* remove = findButton(GTK_WIDGET(parent.layer), "Delete");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(buttonRow(remove), (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_TRUE(showsText(GTK_WIDGET(parent.layer), "Delete “Alien”?"));
    EXPECT_TRUE(showsText(GTK_WIDGET(parent.layer), "Its files stay on the disk."));
    EXPECT_FALSE(gtk_widget_get_sensitive(parent.content));
    EXPECT_TRUE(dialogs->hasSheet(parent.window));
    EXPECT_FALSE(answer); // never from within the call

    ASSERT_TRUE(runQueueUntil([this] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1U);
    // The script was used up, so the answer came from it.
    EXPECT_TRUE(answers.remaining().empty());
    EXPECT_FALSE(sheetUp());
    EXPECT_TRUE(gtk_widget_get_sensitive(parent.content));
    EXPECT_FALSE(dialogs->hasSheet(parent.window));
}

TEST_F(DesktopSheetsTest, APersonsClickOnTheCardAnswersAndTheContentBelowTakesNoClick)
{
    beginSheet({"Delete", "Cancel", "Show Files"});
    GtkWidget* show = findButton(GTK_WIDGET(parent.layer), "Show Files");
    ASSERT_NE(show, nullptr);
    // A pointer click needs the button to have its place on the screen, which it has only once
    // drawn.
    waitUntilDrawn(show);

    ASSERT_TRUE(click(parent.content)); // lands on the sheet's scrim (its events come before the next click's)
    ASSERT_TRUE(click(show));
    ASSERT_TRUE(runQueueUntil([this] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 2U);
    // The click on the content was sent before the click that answered, so it has been handled by
    // now and zero means it was blocked.
    EXPECT_EQ(contentClicks, 0);

    // This also shows that the counter works, so the zero above was not merely a handler that
    // never ran.
    ASSERT_TRUE(click(parent.content)); // the content takes clicks again
    ASSERT_TRUE(iterateUntil([this] { return contentClicks == 1; }));
}

TEST_F(DesktopSheetsTest, ReturnPressesTheFirstButtonAndEscapeTheCancelButton)
{
    struct Case {
        const char* key;
        std::size_t answer;
    };
    // Cancel stands third here, so Escape must give 2; a rule that took the second button would
    // give 1.
    for (const Case& c : {Case{"Return", 0}, Case{"Escape", 2}}) {
        SCOPED_TRACE(c.key);
        // The first round's answer would otherwise end the second round's wait at once.
        answer.reset();
        beginSheet({"Delete", "Show Files", "Cancel"});
        waitUntilDrawn(findButton(GTK_WIDGET(parent.layer), "Delete"));
        ASSERT_TRUE(pressKey(parent.window, c.key));
        ASSERT_TRUE(runQueueUntil([this] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.answer);
    }
}

TEST_F(DesktopSheetsTest, AParentThatGoesEndsItsSheetWithTheCancelAnswer)
{
    beginSheet({"Delete", "Cancel"});
    GtkWindow* gone = destroyParent();
    EXPECT_FALSE(answer); // through the queue
    EXPECT_FALSE(dialogs->hasSheet(gone));
    ASSERT_TRUE(runQueueUntil([this] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1U);
}

TEST_F(DesktopSheetsTest, ParentGoneEndsItsSheetsOnlyWithTheCancelAnswer)
{
    // The fixture knows nothing of this second window, so the test destroys it itself.
    const Parent other = showParent();
    std::optional<std::size_t> otherAnswer;
    const auto otherAlert = makeAlert("Eject?", "", {"Eject", "Later"});
    dialogs->beginAlertSheet(*otherAlert, other.window, other.layer, [&](std::size_t i) { otherAnswer = i; });
    beginSheet({"Delete", "Keep"});

    // The window still exists during this call, so its layer can be looked at afterwards to see
    // that the card has gone.
    dialogs->parentGone(parent.window);
    ASSERT_TRUE(runQueueUntil([this] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1U); // no "Cancel": the last button
    EXPECT_FALSE(sheetUp());
    EXPECT_FALSE(otherAnswer);
    EXPECT_TRUE(dialogs->hasSheet(other.window));
    gtk_window_destroy(other.window);
    // The callback writes to a local by reference, so its answer is awaited before that local goes
    // out of scope. Its arrival also shows that the other sheet was still live.
    ASSERT_TRUE(runQueueUntil([&] { return otherAnswer.has_value(); }));
}

TEST_F(DesktopSheetsTest, ASheetWithoutASheetLayerEndsAtOnceWithTheCancelAnswer)
{
    alert = makeAlert("Delete “Alien”?", "", {"Delete", "Cancel"});
    // Without a layer there is nowhere to put a card, so no sheet is recorded and the content
    // stays sensitive, yet the caller still gets its answer.
    dialogs->beginAlertSheet(*alert, parent.window, nullptr, [this](std::size_t index) { answer = index; });
    EXPECT_FALSE(dialogs->hasSheet(parent.window));
    EXPECT_TRUE(gtk_widget_get_sensitive(parent.content));
    ASSERT_TRUE(runQueueUntil([this] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1U);
}

TEST_F(DesktopSheetsTest, ASheetTheKitEndedGoesWithoutAnAnswer)
{
    beginSheet({"Delete", "Cancel"});
    dialogs->sheetsEnded(parent.window);
    EXPECT_FALSE(sheetUp());
    EXPECT_TRUE(gtk_widget_get_sensitive(parent.content));
    // An answer that must not come cannot be waited for, so the queue runs for a fixed time in
    // which a stray one would show.
    queue.runFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(answer);
}

TEST_F(DesktopSheetsTest, DialogsThatGoNeverCallIntoFreedStateAndAnAnswerGivenStillArrives)
{
    beginSheet({"Delete", "Cancel"});
    // The signal is emitted directly and the queue is not run, which leaves the answer pending
    // while the next lines take the dialogs away.
    g_signal_emit_by_name(findButton(GTK_WIDGET(parent.layer), "Cancel"), "clicked"); // answered, not yet delivered
    beginSheet({"Delete", "Cancel"}); // a second sheet, still up when the dialogs go
    dialogs.reset();
    EXPECT_FALSE(sheetUp());
    EXPECT_TRUE(gtk_widget_get_sensitive(parent.content));

    ASSERT_TRUE(runQueueUntil([this] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1U);
    // Cleared so that a late callback, set off by the window's destruction, would be seen.
    answer.reset();
    destroyParent(); // no handler of the gone dialogs is left on it
    queue.runFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(answer);
}

TEST_F(DesktopSheetsTest, PanelSheetIsAChooserForTheParentOverABlockedContent)
{
    const auto a = sandbox().writeFile("a.mkv", "a");
    const auto b = sandbox().writeFile("b.mkv", "b");
    // A panel is scripted with paths, an array since several files may be chosen.
    answers.script("panel", Json::array({a.string(), b.string()}));
    const auto panel = OpenPanel::make(kit);
    panel->setAllowsMultipleSelection(true);
    GtkWindow* chooserParent = nullptr;
    // The watch is in place before the sheet begins, so it catches the chooser as it is mapped and
    // notes which window it belongs to.
    const MapWatch chooser(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) {
        chooserParent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    });
    // The optional tells a choice that has been delivered from one still awaited, whatever the
    // choice itself holds.
    std::optional<UiBackend::PanelChoice> chosen;
    dialogs->beginPanelSheet(*panel, parent.window, parent.layer, [&](UiBackend::PanelChoice c) { chosen = c; });
    EXPECT_TRUE(sheetUp());
    EXPECT_FALSE(gtk_widget_get_sensitive(parent.content));

    ASSERT_TRUE(runQueueUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, (Paths{a, b}));
    EXPECT_EQ(chooserParent, parent.window);
    EXPECT_FALSE(sheetUp());
    EXPECT_TRUE(gtk_widget_get_sensitive(parent.content));
}

} // namespace
} // namespace cvii::platform::test_desktop
