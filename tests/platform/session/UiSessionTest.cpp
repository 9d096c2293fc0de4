// An application's UI session as a windowed program starts it: the journal and the answers from the environment,
// the window frames kept in the application's defaults, and the real run loop.
#include "platform/session/UiSession.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/MainQueue.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/system/SystemPrograms.h"
#include "platform/testing/RecordingLog.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowStyle.h"
#include "platform/web/HeadlessWebEngine.h"
#include "platform/web/WebView.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitScale.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

// Starts real UI sessions inside a sandbox and checks what they keep, read and log. The fixture
// points the session's environment variables into the sandbox before a test starts a session, so a
// test that changes a variable or the file it names does so before the next start. What one run
// leaves for the next is tested by ending a session in an inner block and starting another on the
// same domain. Sessions of one test share one recording log, so its errors add up across them. The
// screen parser is also tested directly, without a session.
class UiSessionTest : public test::SandboxedTest {
protected:
    UiSessionTest()
    {
        environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string());
        environment_.set("CORVANE_UI_JOURNAL", sandbox().path("journal.jsonl").string());
        // No value means unset here, so answers named in the environment of the test run itself
        // cannot reach a session.
        environment_.set("CORVANE_UI_ANSWERS", std::nullopt);
    }

    // Shows a window saved under "Main", moved to `frame` when given; answers the frame it was shown at.
    static Rect showWindow(UiSession& session, std::optional<Rect> frame = std::nullopt)
    {
        Window window(session.kit(), Rect(0, 0, 400, 300), WindowStyleMask{WindowStyle::Titled});
        // False when no frame is saved under the name, as on the first showing; only then is the
        // window centred, so a restored position is not overwritten.
        if (!window.setFrameUsingName("Main")) {
            window.center();
        }
        // Named before the move below, so that the frame set there is the one saved for the next
        // session.
        window.setFrameAutosaveName("Main");
        if (frame) {
            window.setFrame(*frame);
        }
        window.makeKeyAndOrderFront();
        return window.frame();
    }

    test::ScopedEnvironment& environment() { return environment_; }

    // The errors logged, in order. Whether a session can listen for reopen requests is an informational line that
    // depends on other copies of this test program running at the same time, so it is left out.
    std::vector<std::string> errors() const
    {
        std::vector<std::string> messages;
        for (const LogEntry& entry : log.entries()) {
            if (entry.level == LogLevel::Error) {
                messages.push_back(entry.message);
            }
        }
        return messages;
    }

    // Belongs to the fixture, so it outlives the sessions that test bodies create and can still be
    // read after they end.
    RecordingLog log{"corvanesuite.test", "Session"};

private:
    test::ScopedEnvironment environment_;
};

TEST_F(UiSessionTest, KeepsWindowFramesInTheApplicationsDefaultsAndJournalsWhatItShows)
{
    const Rect moved(120, 80, 500, 360);
    {
        UiSession session = UiSession::start("corvanesuite.test", log).value();
        showWindow(session, moved);
        EXPECT_EQ(session.journal().file(), sandbox().path("journal.jsonl"));
    }
    // Looked at only after the block has ended the first session.
    EXPECT_TRUE(std::filesystem::exists(sandbox().path("journal.jsonl")));
    EXPECT_NE(test::Sandbox::readFile(sandbox().path("journal.jsonl")).find(R"("event":"window")"), std::string::npos);
    UiSession next = UiSession::start("corvanesuite.test", log).value();
    // No frame is passed, so the moved one can only come from the saved defaults: a window that
    // found none would be centred at its initial 400 by 300, not 500 by 360.
    EXPECT_EQ(showWindow(next), moved);
    EXPECT_TRUE(errors().empty());
}

TEST_F(UiSessionTest, TakesTheScriptedAnswersAndLogsAFileItCannotRead)
{
    sandbox().writeFile("answers.json", R"([{"alert":"Cancel"}])");
    environment().set("CORVANE_UI_ANSWERS", sandbox().path("answers.json").string());
    {
        UiSession session = UiSession::start("corvanesuite.test", log).value();
        EXPECT_EQ(session.kit().answers().remaining().size(), 1U);
    }
    // The variable still names this path, so the next start reads the new content; the single
    // error counted below also shows that the first start logged none.
    sandbox().writeFile("answers.json", "not json");
    UiSession session = UiSession::start("corvanesuite.test", log).value();
    EXPECT_TRUE(session.kit().answers().remaining().empty());
    ASSERT_EQ(errors().size(), 1U);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the reason after it open.
    EXPECT_EQ(errors().front().rfind("The scripted UI answers could not be read: ", 0), 0U);
}

// A store that cannot be opened (here a domain that is no file name; in a run, a user without a home folder).
TEST_F(UiSessionTest, DefaultsThatCannotBeOpenedKeepNothingAndThatIsLogged)
{
    const Rect moved(120, 80, 500, 360);
    Rect centred;
    {
        UiSession session = UiSession::start("not/a/domain", log).value();
        // Shown before any move, this gives the centred frame that the second session must come
        // back to if the move was not kept.
        centred = showWindow(session);
        showWindow(session, moved);
    }
    UiSession next = UiSession::start("not/a/domain", log).value();
    EXPECT_EQ(showWindow(next), centred);
    // One error for each of the two session starts, although three windows were shown.
    ASSERT_EQ(errors().size(), 2U);
    EXPECT_EQ(errors().front().rfind("The application's settings cannot be kept: ", 0), 0U);
}

TEST_F(UiSessionTest, ItsRunLoopRunsPostedWorkAndTimersOnTheSystemClock)
{
    UiSession session = UiSession::start("corvanesuite.test", log).value();
    int ran = 0;
    session.mainQueue().post([&] { ++ran; });
    session.mainQueue().addTimer(10ms, TimerRepeat::Once, kDefaultModes, [&] { ++ran; });
    const auto started = session.clock().steadyNow();
    const auto deadline = test::deadlineIn(10s);
    // Ends as soon as both callbacks have run; the deadline only keeps a lost one from hanging the
    // test.
    while (ran < 2 && std::chrono::steady_clock::now() < deadline) {
        session.mainQueue().runFor(10ms);
    }
    EXPECT_EQ(ran, 2);
    EXPECT_GE(session.clock().steadyNow() - started, 10ms);
}

TEST(HeadlessScreensTest, TestScreensAreReadFromJsonAndAnythingElseKeepsTheDefault)
{
    const auto screens = HeadlessUiBackend::screensFromJson(
        R"([{"frame":[0,0,1440,900],"visible":[0,0,1440,875.5]},{"frame":[-1920,100,1920,1080],"visible":[-1920,100,1920,1080]}])");
    ASSERT_TRUE(screens);
    // Names follow the order in the list, and a screen left of the main one keeps its negative
    // origin.
    EXPECT_EQ(
        *screens,
        (std::vector<Screen>{
            Screen{"Main", Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875.5), 1},
            Screen{"Screen 2", Rect(-1920, 100, 1920, 1080), Rect(-1920, 100, 1920, 1080), 1}}));
    // One bad entry discards the whole list, as the trailing 7 shows. The other entries lack a
    // visible frame, have three numbers instead of four, a string for a number or a negative
    // width; in the 1e308 case, origin plus width exceeds what a double can hold.
    for (const std::string_view text : {
             "",
             "[]",
             "{}",
             "not json",
             R"([{"frame":[0,0,1440,900]}])",
             R"([{"frame":[0,0,1440],"visible":[0,0,1440,875]}])",
             R"([{"frame":[0,0,1440,"900"],"visible":[0,0,1440,875]}])",
             R"([{"frame":[0,0,-1,900],"visible":[0,0,1440,875]}])",
             R"([{"frame":[0,0,1e308,900],"visible":[1e308,0,1e308,875]}])",
             R"([{"frame":[0,0,1440,900],"visible":[0,0,1440,875]}, 7])",
         }) {
        EXPECT_EQ(HeadlessUiBackend::screensFromJson(text), std::nullopt) << text;
    }
}

TEST_F(UiSessionTest, SeamBuildsTakeTheirScreensFromTheEnvironment)
{
    const Screen fallback = HeadlessUiBackend::defaultMainScreen();
    struct Case {
        std::optional<std::string> value;
        Rect mainFrame;
    };
    const std::vector<Case> cases{
        {R"([{"frame":[0,0,1280,800],"visible":[0,0,1280,775]}])", Rect(0, 0, 1280, 800)},
        {std::nullopt, fallback.frame},
        {"", fallback.frame},
        {"[{]", fallback.frame},
    };
    for (const auto& c : cases) {
        environment().set("CORVANE_TEST_SCREENS", c.value);
        UiSession session = UiSession::start("corvanesuite.test", log).value();
        // A build without test seams must ignore the variable, so there even the valid 1280 by 800
        // list is expected to give the default screen.
        const Rect expected = hasTestSeams() ? c.mainFrame : fallback.frame;
        EXPECT_EQ(session.kit().mainScreen().frame, expected) << c.value.value_or("(unset)");
    }
}

TEST_F(UiSessionTest, AHeadlessSessionsWebViewsHaveTheHeadlessEngine)
{
    environment().set("CORVANE_UI_BACKEND", "headless");
    UiSession session = UiSession::start("corvanesuite.test", log).value();
    // Declared after the session and before the view, so the view is destroyed first, then the
    // context, then the pool, and last the session whose queue the context was given.
    ThreadWorkerPool workers(1);
    WebContext context(session.mainQueue(), workers, nullptr, nullptr, session.webEngineFactory());
    const auto view = std::make_shared<WebView>(context);
    // The pointer form of the cast yields null for another engine type, so a mismatch fails the
    // check instead of throwing.
    EXPECT_NE(dynamic_cast<HeadlessWebEngine*>(&view->engine()), nullptr);
    EXPECT_FALSE(session.webEngineProblem().has_value());
}

} // namespace
} // namespace cvii::platform
