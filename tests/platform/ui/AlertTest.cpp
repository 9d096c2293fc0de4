/*
 * Exercises alerts run modally or as sheets against a headless backend that gives the answers. A
 * modal alert returns its answer straight from runModal, while a sheet reports through a callback
 * once the queue runs, so sheet tests start the sheet, check that it is pending, then drain the
 * queue. Answers come from scripts set beforehand or from the first button, and the journal shows
 * what was asked and answered.
 */
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Json.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiSavePanel.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

class AlertTest : public UiKitTest {
protected:
    // The title set here is what the journal reports as a sheet's "parent".
    AlertTest()
    {
        mainWindow_.setTitle("Corvane II");
        mainWindow_.makeKeyAndOrderFront();
    }

    // The controller's failure alert: a sheet on the main window with one "OK".
    std::shared_ptr<Alert> failureAlert(const std::string& text)
    {
        // The message text doubles as the title quoted when nobody can answer, so it has to match
        // the "Corvane II" in the cases below.
        auto alert = Alert::make(kit());
        alert->setMessageText("Corvane II");
        alert->setInformativeText(text);
        alert->addButton("OK");
        return alert;
    }

    // Being a member of the derived fixture, the window is destroyed before the base fixture that
    // provides kit().
    Window mainWindow_{
        kit(),
        Rect(0, 0, 1180, 900),
        {WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable}};
};

TEST_F(AlertTest, AModalAlertPressesTheScriptedButtonOrElseTheFirst)
{
    // Responses count up from 1000 in the order the buttons were added, so "Cancel", the second,
    // gives 1001.
    struct Case {
        const char* name;
        std::optional<const char*> scripted;
        ModalResponse expected;
        std::size_t problems;
    };
    const Case cases[] = {
        {"nothing scripted", std::nullopt, 1000, 0},
        {"the second button", "Cancel", 1001, 0},
        {"the first button", "Restore Previous Version", 1000, 0},
        {"a button the alert lacks", "Quit", 1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers, journal and kit are new for each case, so a leftover script or a recorded
        // problem cannot carry over; the backend and the queue are shared.
        UiAnswers answers;
        if (c.scripted) {
            answers.script("alert", *c.scripted);
        }
        UiJournal journal;
        UiKit kit({backend(), queue(), journal, answers, clock(), defaults()});
        auto alert = Alert::make(kit);
        alert->setMessageText("Restore the previous CVII version?");
        alert->addButton("Restore Previous Version");
        alert->addButton("Cancel");

        EXPECT_EQ(alert->runModal(), c.expected);
        EXPECT_EQ(alert->response(), std::optional<ModalResponse>(c.expected));
        EXPECT_FALSE(alert->isShowing());
        // "Quit" matches neither button, so the alert falls back to the first one and the mismatch
        // is recorded as a problem. Having no script at all is not a problem.
        EXPECT_EQ(answers.problems().size(), c.problems);
    }
}

TEST_F(AlertTest, WithNobodyToAskAQuestionEndsTheProgramInsteadOfBeingAnswered)
{
    // A build without test seams ends like this; builds with them answer by default, as the tests above rely on.
    EXPECT_EQ(backend().unanswered(), HeadlessUiBackend::Unanswered::Default);
    // In this style the child process starts the test program afresh and runs this test up to the
    // death check, instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        // Kept as a function so that the question is asked only inside the child process.
        std::function<void()> ask;
        const char* title;
    } cases[] = {
        {"a modal alert",
         [this] { static_cast<void>(failureAlert("The disc could not be read.")->runModal()); },
         "Corvane II"},
        {"an alert sheet",
         [this] {
             // Beginning the sheet returns at once; its answer is sought when the queue runs, so
             // the queue must be drained to reach the exit.
             failureAlert("The disc could not be read.")->beginSheetModal(mainWindow_);
             queue().runUntilIdle();
         },
         "Corvane II"},
        {"a modal panel",
         [this] {
             auto panel = SavePanel::make(kit());
             panel->setTitle("Choose a Library Folder");
             static_cast<void>(panel->runModal());
         },
         "Choose a Library Folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Used as a regular expression below. The anchors around it require this sentence to be
        // all that the child writes to standard error.
        const std::string sentence = std::string("Nobody can answer \u201c") + c.title +
            "\u201d: there is no display to show it on and no scripted answer, so the program stops without answering.";
        // The statement runs in a child, so the setting does not reach this process. If the
        // question were answered after all, _Exit(0) would end the child with 0 and the expected
        // code 1 would not match.
        EXPECT_EXIT(
            {
                backend().setUnanswered(HeadlessUiBackend::Unanswered::EndProgram);
                c.ask();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1),
            "^" + sentence + "\n$");
    }

    // A scripted answer is a person's answer given ahead: it is taken as ever.
    backend().setUnanswered(HeadlessUiBackend::Unanswered::EndProgram);
    // The setting just above had to be made again in this process, since the earlier ones ended
    // with their children. With a script present, runModal returns even so.
    answers().script("alert", "OK");
    EXPECT_EQ(failureAlert("The disc could not be read.")->runModal(), kAlertFirstButtonReturn);
}

TEST_F(AlertTest, AModalAlertIsOneJournalLineWithItsAnswer)
{
    answers().script("alert", "Quit");
    auto alert = Alert::make(kit());
    alert->setMessageText("The update record needs attention");
    alert->setInformativeText("The update record was changed.");
    alert->addButton("Quit");
    // Lines already in the journal are counted first, so the check is that the run adds exactly
    // one.
    const auto before = journalLines().size();

    EXPECT_EQ(alert->runModal(), 1000);

    const auto lines = journalLines();
    ASSERT_EQ(lines.size(), before + 1);
    // The whole line is compared as text, so the order of its keys is part of what is tested.
    EXPECT_EQ(
        lines.back(),
        R"({"event":"alert","message":"The update record needs attention","informative":"The update record was changed.",)"
        R"("buttons":["Quit"],"presentation":"modal","answer":"Quit"})");
    EXPECT_EQ(backend().alertsShown().size(), 1U);
}

TEST_F(AlertTest, AnAlertWithoutButtonsGetsOK)
{
    auto alert = Alert::make(kit());
    alert->setMessageText("Movie file unavailable");

    // No button was added, yet the answer is the first button's code; the button supplied for it
    // is examined afterwards.
    EXPECT_EQ(alert->runModal(), 1000);
    ASSERT_EQ(alert->buttons().size(), 1U);
    EXPECT_EQ(alert->buttons()[0]->title(), "OK");
    // "\r" is the Return key, so the supplied button acts as the default one.
    EXPECT_EQ(alert->buttons()[0]->keyEquivalent(), "\r");
}

TEST_F(AlertTest, ButtonsAnswerReturnAndEscapeAndCarryTheirCodes)
{
    auto alert = Alert::make(kit());
    alert->addButton("Resume");
    alert->addButton("Start from Beginning");
    alert->addButton("Cancel");

    // Return goes to the first button and Escape to "Cancel", while the one between gets no key.
    EXPECT_EQ(alert->buttons()[0]->keyEquivalent(), "\r");
    EXPECT_EQ(alert->buttons()[1]->keyEquivalent(), "");
    EXPECT_EQ(alert->buttons()[2]->keyEquivalent(), "\x1b");
    // The tag is the response code: 1000 plus index 2.
    EXPECT_EQ(alert->buttons()[2]->tag(), 1002);
}

TEST_F(AlertTest, ASheetIsAnsweredThroughTheQueueAndKeepsItsAlertAlive)
{
    std::optional<ModalResponse> answered;
    std::weak_ptr<Alert> watch;
    {
        // The block ends the test's only strong reference, so the weak pointer stays valid only if
        // something else owns the alert while the sheet is up.
        auto alert = failureAlert("This library folder is unavailable.");
        watch = alert;
        alert->beginSheetModal(mainWindow_, [&](ModalResponse code) { answered = code; });
    }

    // Beginning a sheet must not call back at once, even though an answer is available by default.
    EXPECT_FALSE(answered);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(mainWindow_.attachedAlert(), watch.lock().get());
    EXPECT_TRUE(watch.lock()->isShowing());

    queue().runUntilIdle();

    EXPECT_EQ(answered, std::optional<ModalResponse>(1000));
    EXPECT_FALSE(mainWindow_.hasAttachedSheet());
    // The sheet's line adds the parent's title, and it already holds the answer.
    EXPECT_EQ(
        journalLines().back(),
        R"({"event":"alert","message":"Corvane II","informative":"This library folder is unavailable.",)"
        R"("buttons":["OK"],"presentation":"sheet","parent":"Corvane II","answer":"OK"})");
}

TEST_F(AlertTest, ASheetIsNotAnsweredDuringAModalRun)
{
    Window progress(kit(), Rect(0, 0, 520, 165), {WindowStyle::Titled});
    bool answered = false;
    failureAlert("text")->beginSheetModal(mainWindow_, [&](ModalResponse) { answered = true; });
    // Posted before the run starts, because runModal does not return until something stops it.
    queue().post([&] { app().stopModal(); });

    app().runModal(progress);

    // The modal run worked through the queue far enough to stop itself, yet the sheet's answer was
    // held back. It arrives when the queue is drained outside the run.
    EXPECT_FALSE(answered);
    queue().runUntilIdle();
    EXPECT_TRUE(answered);
}

TEST_F(AlertTest, SheetsOnOneWindowTakeTurns)
{
    // Fits only the first alert; the second has just "OK" and is answered by default.
    answers().script("alert", "Open");
    std::vector<std::string> order;
    auto first = Alert::make(kit());
    first->setMessageText("Open With");
    first->addButton("Open");
    first->addButton("Cancel");
    auto second = failureAlert("second");

    first->beginSheetModal(mainWindow_, [&](ModalResponse code) { order.push_back("first " + std::to_string(code)); });
    second->beginSheetModal(
        mainWindow_, [&](ModalResponse code) { order.push_back("second " + std::to_string(code)); });
    // Only the first sheet is attached; the second waits and does not count as showing.
    EXPECT_EQ(mainWindow_.attachedAlert(), first.get());
    EXPECT_FALSE(second->isShowing());

    queue().runUntilIdle();

    // Both callbacks run in the order the sheets were begun, and one drain of the queue is enough
    // for both.
    EXPECT_EQ(order, (std::vector<std::string>{"first 1000", "second 1000"}));
    // The script was used up, so "first 1000" came from it and not from the default.
    EXPECT_TRUE(answers().remaining().empty());
}

TEST_F(AlertTest, ASheetEndedByTheProgramIgnoresTheLateAnswer)
{
    // In manual mode a sheet stays up while the queue runs, which gives the program time to end it
    // first.
    backend().setSheetAnswering(HeadlessUiBackend::SheetAnswering::Manual);
    std::vector<ModalResponse> codes;
    auto prompt = Alert::make(kit());
    prompt->setMessageText("Resume Heat?");
    prompt->addButton("Resume");
    prompt->beginSheetModal(mainWindow_, [&](ModalResponse code) { codes.push_back(code); });
    queue().runUntilIdle();
    ASSERT_TRUE(codes.empty()) << "held until the test answers";

    // 0 is no button's code, as those start at 1000, so it can be told from a press.
    mainWindow_.endAttachedSheet(0);
    // The backend still counts one sheet as waiting and answers it, but the alert has already
    // finished.
    EXPECT_EQ(backend().answerWaitingSheets(), 1U);

    // One entry only: the late answer neither calls back again nor replaces the stored response.
    EXPECT_EQ(codes, std::vector<ModalResponse>{0});
    EXPECT_EQ(prompt->response(), std::optional<ModalResponse>(0));
    // The answer is null because no button was pressed.
    EXPECT_EQ(
        journalLines().back(),
        R"({"event":"alert","message":"Resume Heat?","informative":"","buttons":["Resume"],)"
        R"("presentation":"sheet","parent":"Corvane II","answer":null})");
}

TEST_F(AlertTest, DestroyingTheParentDropsItsSheets)
{
    // Held by pointer so that the window can be destroyed while its sheets are pending.
    auto parent = std::make_unique<Window>(kit(), Rect(0, 0, 400, 300), WindowStyleMask{WindowStyle::Titled});
    bool called = false;
    failureAlert("first")->beginSheetModal(*parent, [&](ModalResponse) { called = true; });
    // The first sheet is attached and this one waits its turn, so both states are covered.
    failureAlert("waiting")->beginSheetModal(*parent, [&](ModalResponse) { called = true; });

    parent.reset();
    // Gives an answer still in the queue its chance to arrive, without which the check below would
    // prove little.
    queue().runUntilIdle();

    EXPECT_FALSE(called);
}

} // namespace
} // namespace cvii::platform::test_ui
