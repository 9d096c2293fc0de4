/*
 * Drives the application object through launch, run, termination, reopening, modal runs and
 * scripted menu picks, and checks what its delegate, its windows and the journal saw. The tests
 * hook into the launch through a recording delegate and queue their timers and tasks there or
 * before the run, so the work happens inside run() or runModal(). Time is that of a manual clock,
 * so a timer of seconds costs no waiting and elapsed time can be compared exactly. The result of a
 * run tells how it ended: Stopped after terminate(), Finished when the queue had nothing left to
 * do.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/Json.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

using namespace std::chrono_literals;

// Counts the delegate calls and answers them from public fields, which a test sets before the step
// that triggers the call. The two hooks let a test act from inside a callback, where the
// application is in the middle of launching or reopening.
class Controller final : public ApplicationDelegate {
public:
    void applicationDidFinishLaunching(Application& application) override
    {
        ++launches;
        // Calling an empty std::function throws, so a test that sets no hook needs this check.
        if (onLaunch) {
            onLaunch(application);
        }
    }
    bool applicationShouldHandleReopen(Application& /*application*/, bool hasVisibleWindows) override
    {
        reopenedWithVisibleWindows.push_back(hasVisibleWindows);
        // The hook runs before the answer is returned, so a window it shows is already up when the
        // application goes on with the reopen.
        if (onReopen) {
            onReopen();
        }
        return handleReopen;
    }
    bool applicationShouldTerminateAfterLastWindowClosed(Application& /*application*/) override
    {
        ++lastWindowQuestions;
        return terminateAfterLastWindow;
    }
    void applicationWillTerminate(Application& /*application*/) override { ++willTerminate; }

    std::function<void(Application&)> onLaunch;
    std::function<void()> onReopen;
    // True leaves the rest of the reopen to the application, which then restores a miniaturized
    // window; false says the delegate has dealt with it.
    bool handleReopen = true;
    bool terminateAfterLastWindow = false;
    int launches = 0;
    int lastWindowQuestions = 0;
    int willTerminate = 0;
    // Keeps the argument of every call, so one comparison checks both how often the delegate was
    // asked and what it was told.
    std::vector<bool> reopenedWithVisibleWindows;
};

class ApplicationRunTest : public UiKitTest {
protected:
    ApplicationRunTest() { app().setDelegate(&controller_); }
    // The application belongs to the base fixture and outlives controller_, so the pointer is
    // taken back before the member is destroyed.
    ~ApplicationRunTest() override { app().setDelegate(nullptr); }

    Controller controller_;
};

// The timer is added by the launch itself, so reaching three ticks also proves that the run went
// on after the launch and after the stray stop.
TEST_F(ApplicationRunTest, RunLaunchesOnceFromTheQueueAndEndsOnlyWithTerminate)
{
    int ticks = 0;
    controller_.onLaunch = [&](Application& application) {
        application.setActivationPolicy(ActivationPolicy::Accessory);
        // A stop meant for someone else's run must not end the application's run.
        queue().stop();
        // Repeating, so the queue does not fall idle and the run cannot end as Finished before the
        // third tick.
        queue().addTimer(2s, TimerRepeat::Repeating, kCommonModes, [&] {
            if (++ticks == 3) {
                app().terminate();
            }
        });
    };
    // Setting the delegate launches nothing; the launch waits for run().
    EXPECT_EQ(controller_.launches, 0);

    const auto started = clock().steadyNow();
    EXPECT_EQ(app().run(), RunResult::Stopped);
    EXPECT_EQ(controller_.launches, 1);
    EXPECT_EQ(ticks, 3);
    // The firings come 2s, 4s and 6s after the launch, and the third one terminates. A larger
    // difference would mean the run went on after terminate().
    EXPECT_EQ(clock().steadyNow() - started, 6s);
    EXPECT_TRUE(app().isTerminated());
    EXPECT_EQ(controller_.willTerminate, 1);

    EXPECT_EQ(app().run(), RunResult::Stopped); // a terminated application does not run again
    EXPECT_EQ(controller_.launches, 1);
    // The whole journal is compared, so neither the stray stop nor the second run() may add a
    // line.
    EXPECT_EQ(
        journalLines(),
        (std::vector<std::string>{
            R"({"event":"application","action":"activation-policy","policy":"accessory"})",
            R"({"event":"application","action":"terminated"})",
        }));
}

// With no work queued, run() returns instead of waiting. That is a pause and not an end: the
// application still counts as running, and a later run() picks up without a second launch.
TEST_F(ApplicationRunTest, AnIdleManualQueueReturnsFromRunWithoutLaunchingAgain)
{
    EXPECT_EQ(app().run(), RunResult::Finished);
    EXPECT_EQ(app().run(), RunResult::Finished);
    EXPECT_EQ(controller_.launches, 1);
    EXPECT_TRUE(app().isRunning());
}

TEST_F(ApplicationRunTest, TerminateTellsObserversOnceAndRemovedObserversNotAtAll)
{
    int first = 0;
    int second = 0;
    app().addWillTerminateObserver([&] { ++first; });
    // The returned handle is what removeObserver() needs; the first observer's handle is dropped
    // because that observer stays.
    const auto removed = app().addWillTerminateObserver([&] { ++second; });
    app().removeObserver(removed);

    app().terminate();
    // The second call must change nothing: the counts below stay at 1 for the observer and the
    // delegate.
    app().terminate();

    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(controller_.willTerminate, 1);
}

TEST_F(ApplicationRunTest, ClosingTheLastWindowAsksTheDelegateAfterTheClose)
{
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "delegate says terminate" : "delegate says keep running");
        // Each pass builds its own kit, since the pass that terminates leaves an application that
        // does not run again. The order matters: the kit refers to the clock, queue, journal and
        // backend, so they are declared first and destroyed after it.
        ManualClock clock;
        ManualMainQueue queue(clock);
        UiJournal journal;
        HeadlessUiBackend backend;
        UiKit kit({backend, queue, journal, answers(), clock, defaults()});
        Controller controller;
        controller.terminateAfterLastWindow = terminate;
        kit.application().setDelegate(&controller);
        Window window(kit, Rect(0, 0, 1180, 900), {WindowStyle::Titled, WindowStyle::Closable});
        controller.onLaunch = [&](Application&) {
            window.makeKeyAndOrderFront();
        };
        // This run launches, shows the window and drains the queue, so what the next run does
        // comes from the close alone.
        ASSERT_EQ(kit.application().run(), RunResult::Finished);

        window.close();
        EXPECT_EQ(controller.lastWindowQuestions, 0) << "asked only once the closing event is over";
        // The question about the last window is waiting in the queue, and this run serves it. A
        // yes terminates the application and gives Stopped; a no leaves the queue idle and gives
        // Finished.
        const RunResult result = kit.application().run();

        EXPECT_EQ(controller.lastWindowQuestions, 1);
        EXPECT_EQ(result, terminate ? RunResult::Stopped : RunResult::Finished);
        EXPECT_EQ(kit.application().isTerminated(), terminate);
        EXPECT_FALSE(window.isVisible());
        // The controller is declared after the kit and so is destroyed before it; the kit must not
        // keep its address.
        kit.application().setDelegate(nullptr);
    }
}

TEST_F(ApplicationRunTest, ClosingOneOfTwoWindowsDoesNotAskAboutTheLastWindow)
{
    // A yes is prepared, so a question asked by mistake would show up twice: in the counter and as
    // a terminated application.
    controller_.terminateAfterLastWindow = true;
    Window first(kit(), Rect(0, 0, 400, 300), {WindowStyle::Titled, WindowStyle::Closable});
    Window second(kit(), Rect(50, 50, 400, 300), {WindowStyle::Titled, WindowStyle::Closable});
    first.makeKeyAndOrderFront();
    second.makeKeyAndOrderFront();
    ASSERT_EQ(app().run(), RunResult::Finished);

    // The first window is still on the screen, so this is not the last one.
    second.close();
    EXPECT_EQ(app().run(), RunResult::Finished);

    EXPECT_EQ(controller_.lastWindowQuestions, 0);
    EXPECT_FALSE(app().isTerminated());
}

TEST_F(ApplicationRunTest, ReopenActivatesAndLetsTheDelegateBringTheClosedWindowBack)
{
    Window window(kit(), Rect(0, 0, 1180, 900), {WindowStyle::Titled, WindowStyle::Closable});
    window.setTitle("Corvane II");
    controller_.onReopen = [&] {
        window.makeKeyAndOrderFront();
    };
    window.makeKeyAndOrderFront();
    window.close();
    // Deactivated by hand, so that the isActive() check after the reopen shows a change and not
    // the earlier state.
    app().simulateDeactivate();
    ASSERT_FALSE(app().isActive());

    // Acts at once, without a run of the queue: the delegate is told that no window is visible,
    // its hook shows the window again, and the application becomes active.
    app().simulateReopen();

    // The braces make a list of one element, false, and not an empty vector of size zero; so
    // exactly one call is expected.
    EXPECT_EQ(controller_.reopenedWithVisibleWindows, std::vector<bool>{false});
    EXPECT_TRUE(app().isActive());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isKeyWindow());
}

TEST_F(ApplicationRunTest, ReopenBringsBackAMiniaturizedWindowUnlessTheDelegateHandledIt)
{
    for (const bool delegateHandles : {false, true}) {
        SCOPED_TRACE(delegateHandles ? "delegate handles it" : "application handles it");
        // The two flags are opposites. In the first pass delegateHandles is false, the delegate
        // answers true, and the application restores the window; in the second it answers false
        // and the window stays miniaturized.
        controller_.handleReopen = !delegateHandles;
        // Declared inside the loop, so the window of the first pass is gone before the second
        // reopen looks for one to bring back.
        Window window(kit(), Rect(0, 0, 400, 300), {WindowStyle::Titled, WindowStyle::Miniaturizable});
        window.makeKeyAndOrderFront();
        window.miniaturize();

        app().simulateReopen();

        EXPECT_EQ(window.isMiniaturized(), delegateHandles);
        EXPECT_EQ(window.isVisible(), !delegateHandles);
    }
}

TEST_F(ApplicationRunTest, AModalRunServesCommonModesButNotDefaultOnlyWork)
{
    Window progress(kit(), Rect(0, 0, 520, 165), {WindowStyle::Titled});
    bool defaultRan = false;
    bool timerFired = false;
    // Posted before the timer and due at once, so only its mode can keep it from running while the
    // modal run waits a second.
    queue().post([&] { defaultRan = true; }, kDefaultModes);
    queue().addTimer(1s, TimerRepeat::Once, kCommonModes, [&] {
        timerFired = true;
        EXPECT_EQ(app().modalWindow(), &progress);
        // The code given here becomes the return value of runModal().
        app().stopModal(7);
    });

    EXPECT_EQ(app().runModal(progress), 7);

    EXPECT_TRUE(timerFired);
    EXPECT_FALSE(defaultRan);
    // Nothing in the test orders the window front; runModal() has to show it and make it key.
    EXPECT_TRUE(progress.isKeyWindow());
    EXPECT_EQ(app().modalWindow(), nullptr);
    // The default-mode task was held back, not dropped, and runs as soon as the queue is served
    // outside the modal run.
    queue().runUntilIdle();
    EXPECT_TRUE(defaultRan);
}

TEST_F(ApplicationRunTest, AnOutcomePostedBeforeTheModalRunStillEndsIt)
{
    Window progress(kit(), Rect(0, 0, 520, 165), {WindowStyle::Titled});
    // Work that ends before the window is on the screen hands its outcome over through the queue.
    queue().post([&] { app().stopModal(); });

    // The task waits in the queue until the modal run serves it, when there is a modal run to
    // stop. Without an argument stopModal() gives kModalResponseStop.
    EXPECT_EQ(app().runModal(progress), kModalResponseStop);
}

TEST_F(ApplicationRunTest, AModalRunWithNothingLeftToRunAborts)
{
    Window progress(kit(), Rect(0, 0, 520, 165), {WindowStyle::Titled});

    // With an empty queue nothing could ever call stopModal(), so the run gives up by itself. The
    // value is the one a modal run cut short by terminate() returns.
    EXPECT_EQ(app().runModal(progress), -1001);
}

TEST_F(ApplicationRunTest, TerminateDuringAModalRunEndsTheModalAndTheOuterRun)
{
    Window progress(kit(), Rect(0, 0, 520, 165), {WindowStyle::Titled});
    // Empty until runModal() has returned, which tells a modal run that never came back from one
    // that returned a code.
    std::optional<ModalResponse> modalResult;
    controller_.onLaunch = [&](Application& application) {
        // A repeating timer keeps the queue busy, so neither run can end for lack of work; both
        // have to be ended by terminate().
        queue().addTimer(1s, TimerRepeat::Repeating, kCommonModes, [&] { app().terminate(); });
        modalResult = application.runModal(progress);
    };

    EXPECT_EQ(app().run(), RunResult::Stopped);

    EXPECT_EQ(modalResult, std::optional<ModalResponse>(-1001));
    // A stop request left behind would end the next run of this queue before it had done anything.
    EXPECT_FALSE(queue().isStopRequested());
}

// A run a backend keeps for itself: it takes the stop of terminate() and ends only on its own terms, then returns to
// the application's run, which must end as well.
struct NestedRun {
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits or underscores, as GoogleTest demands.
    const char* name;
    // Called from inside the launch; it must return once the application is terminated, or the
    // test hangs.
    std::function<void(UiKit&, ManualMainQueue&)> run;

    // Found by GoogleTest when it prints the parameter; without it a failure would show the raw
    // bytes of the struct.
    friend void PrintTo(const NestedRun& nested, std::ostream* out) { *out << nested.name; }
};

// Adds the parameter interface to the existing fixture instead of using TestWithParam, which would
// bring a second testing::Test base.
class TerminateDuringNestedRunTest
    : public ApplicationRunTest
    , public testing::WithParamInterface<NestedRun> {};

TEST_P(TerminateDuringNestedRunTest, EndsTheApplicationsRunOnceTheNestedRunReturns)
{
    int pollsAfterTheNestedRun = 0;
    bool nestedEnded = false;
    controller_.onLaunch = [&](Application& /*application*/) {
        // Between two of the tracking's short runs' ends, so that one of them takes the stop.
        queue().addTimer(1005ms, TimerRepeat::Once, kCommonModes, [&] { app().terminate(); });
        // The application's poll, which a run going on after the end keeps firing (a few times only, so that such
        // a run finishes here instead of hanging).
        auto polls = std::make_shared<int>(0);
        // The timer's id is known only after addTimer() returns, yet the callback needs it to
        // cancel itself. Both counters are shared and captured by copy because the callback fires
        // after this launch function, and its locals, are gone.
        auto poll = std::make_shared<TimerId>(0);
        *poll = queue().addTimer(1s, TimerRepeat::Repeating, kDefaultModes, [&, polls, poll] {
            // The poll is limited to the default modes, so the nested runs, which use other modes,
            // do not serve it. Any firing counted here comes from the application's own run.
            pollsAfterTheNestedRun += nestedEnded ? 1 : 0;
            if (++*polls == 5) {
                queue().cancelTimer(*poll);
            }
        });
        GetParam().run(kit(), queue());
        nestedEnded = true;
    };

    // The nested run has already used up the stop that terminate() sent, so the outer run has to
    // notice the termination by itself.
    EXPECT_EQ(app().run(), RunResult::Stopped);
    EXPECT_TRUE(nestedEnded);
    EXPECT_LE(pollsAfterTheNestedRun, 1); // at most the one firing missed during the nested run
    EXPECT_EQ(controller_.willTerminate, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Runs,
    TerminateDuringNestedRunTest,
    testing::Values(
        // An application-modal alert's run, ended by the backend when the application ends.
        NestedRun{
            "AlertsModalRun",
            [](UiKit& kit, ManualMainQueue& queue) {
                // queue.run() returns when it is stopped, and the loop asks the application, not
                // the run's result, whether to go on. A stop taken here is therefore lost to the
                // outer run.
                while (!kit.application().isTerminated()) {
                    queue.run(RunLoopMode::ModalPanel);
                }
            }},
        // A drag or an open menu, tracked in short runs while the person holds on.
        NestedRun{
            "TrackingInShortRuns",
            [](UiKit& kit, ManualMainQueue& queue) {
                // Counted from the launch, the slices end at 10ms, 20ms and so on; the terminate
                // at 1005ms falls into the one from 1000ms to 1010ms, which takes the stop.
                while (!kit.application().isTerminated()) {
                    queue.runFor(10ms, RunLoopMode::EventTracking);
                }
            }},
        // A kit modal window opened from inside an alert's run.
        NestedRun{
            "KitModalWindowInsideAnAlertsRun",
            [](UiKit& kit, ManualMainQueue& queue) {
                Window progress(kit, Rect(0, 0, 520, 165), {WindowStyle::Titled});
                // Three runs are now stacked: the application's, this loop's and the modal one
                // started by the posted task. The window lives in this function, which does not
                // return before the application is terminated.
                queue.post([&] { static_cast<void>(kit.application().runModal(progress)); });
                while (!kit.application().isTerminated()) {
                    queue.run(RunLoopMode::ModalPanel);
                }
            }}),
    [](const testing::TestParamInfo<NestedRun>& run) { return std::string(run.param.name); });

TEST_F(ApplicationRunTest, ScriptedMenuPicksAreClickedInOrderOnceLaunched)
{
    RecordingTarget target({"useV2", "useV1", "about"});
    std::vector<std::string> seenAtLaunch;
    controller_.onLaunch = [&](Application& application) {
        auto bar = std::make_unique<Menu>();
        MenuItem& top = bar->addItem(std::make_unique<MenuItem>("Corvane"));
        Menu& menu = top.setSubmenu(std::make_unique<Menu>("Corvane"));
        menu.addItem("About", "about").setTarget(Target::object(target));
        menu.addItem("Use Version II", "useV2").setTarget(Target::object(target));
        // The target does respond to useV1, so the refusal of this pick can come only from the
        // disabled state. The hidden item below works the same way with about.
        MenuItem& disabled = menu.addItem("Use Version I", "useV1");
        disabled.setTarget(Target::object(target));
        disabled.setEnabled(false);
        menu.addItem("Nobody", "nobodyHandlesThis");
        MenuItem& hidden = menu.addItem("Hidden", "about");
        hidden.setTarget(Target::object(target));
        hidden.setHidden(true);
        application.setMainMenu(std::move(bar));
        seenAtLaunch = target.performed; // nothing is clicked before the launch is done
    };
    // Eight picks, of which the first and the last can be clicked. The six between them fail in
    // turn as disabled, not found, a menu and not a command, without a handler, hidden, and not an
    // array of titles. A failed pick must not hold up the next.
    for (const char* path : {
             R"(["Corvane", "Use Version II"])",
             R"(["Corvane", "Use Version I"])",
             R"(["Corvane", "Missing"])",
             R"(["Corvane"])",
             R"(["Corvane", "Nobody"])",
             R"(["Corvane", "Hidden"])",
             R"("Corvane")",
             R"(["Corvane", "About"])",
         }) {
        answers().script("menu", Json::parse(path));
    }
    answers().script("alert", "OK"); // other kinds stay in place

    EXPECT_EQ(app().run(), RunResult::Finished);
    EXPECT_TRUE(seenAtLaunch.empty());
    EXPECT_EQ(target.performed, (std::vector<std::string>{"useV2", "about"}));
    std::vector<std::string> performed;
    for (const auto& line : journalLines()) {
        // The journal also holds lines for other events, so the clicks are picked out before
        // comparing.
        if (line.find(R"("action":"performed")") != std::string::npos) {
            performed.push_back(line);
        }
    }
    EXPECT_EQ(
        performed,
        (std::vector<std::string>{
            R"({"event":"menu","action":"performed","title":"Use Version II","selector":"useV2"})",
            R"({"event":"menu","action":"performed","title":"About","selector":"about"})"}));
    const auto problems = answers().problems();
    // An ASSERT, because the indexes 0 and 5 below need all six entries. Problems keep the order
    // of the picks: the disabled item first, the bare string last.
    ASSERT_EQ(problems.size(), 6U);
    EXPECT_NE(problems[0].find("Corvane > Use Version I"), std::string::npos) << problems[0];
    EXPECT_NE(problems[5].find(R"("Corvane")"), std::string::npos) << problems[5];
    EXPECT_EQ(answers().remaining(), (std::vector<UiAnswer>{UiAnswer{"alert", JsonValue(Json("OK"))}}));
}

TEST_F(ApplicationRunTest, AMenuPickThatQuitsEndsThePicks)
{
    RecordingTarget target({"about"});
    controller_.onLaunch = [&](Application& application) {
        auto bar = std::make_unique<Menu>();
        Menu& menu = bar->addItem(std::make_unique<MenuItem>("App")).setSubmenu(std::make_unique<Menu>("App"));
        menu.addItem("About", "about").setTarget(Target::object(target));
        menu.addItem("Quit", "terminate:").setTarget(Target::application());
        application.setMainMenu(std::move(bar));
    };
    answers().script("menu", Json::array({"App", "Quit"}));
    answers().script("menu", Json::array({"App", "About"}));
    // Stopped shows that the Quit pick really ended the run; a run that had worked through both
    // picks would give Finished.
    EXPECT_EQ(app().run(), RunResult::Stopped);
    EXPECT_TRUE(target.performed.empty());
    // Quit was taken from the script and About was left in it, not dropped.
    EXPECT_EQ(answers().remaining().size(), 1U);
}

} // namespace
} // namespace cvii::platform::test_ui
