// The player window on the headless player, the manual clock and queue, and real streaming processes: opening,
// the resume prompt, the return action, the resume points, the window's part in starts, failures and the end of a
// movie (notices, closing), playhead reports, the control strip, the pointer and input. Its tracks are in
// LibraryMovieWindowTracksTest; the session's own state machines without a window in LibraryMovieSessionTest.
#include "main/player/LibraryMovieWindow.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiCursor.h"
#include "tests/main/player/LibraryMovieWindowFixture.h"

namespace cvii::player {
namespace {

using namespace std::chrono_literals;
using namespace test_fixture;
using platform::HeadlessMediaScript;
using platform::MediaSource;

// No movie is opened here: the first call to window() makes the window, so these are the values it
// starts with. The frame's autosave name is compared as well, so renaming it fails this test.
TEST_F(LibraryMovieWindowTest, TheWindowIsMadeOnceCentredAndRemembersItsFrame)
{
    auto& shown = window().window();
    EXPECT_EQ(shown.contentRect().size.width, 960);
    EXPECT_EQ(shown.contentRect().size.height, 560);
    EXPECT_EQ(shown.frameAutosaveName(), "CVIILibraryPlayback");
    EXPECT_FALSE(shown.isVisible());
    EXPECT_TRUE(window().screen().isHidden());
    EXPECT_TRUE(window().controls().isHidden());
}

// The plain path through a start: the file has no resume point, so no prompt comes up, one
// streaming process is started at 0, and the landing shows the video and sets it playing. The
// other tests build on this state.
TEST_F(LibraryMovieWindowTest, AMovieThatIsNotDirectlyPlayableStreamsFromTheStartAndPlays)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    // The second notice belongs to the streaming path; a file that plays directly shows only the
    // first. The order is compared as well.
    EXPECT_EQ(notices(), (std::vector<std::string>{"Opening movie\u2026", "Preparing movie for playback\u2026"}));
    // The whole journal entry is compared, so a field added to it or a changed value fails here.
    EXPECT_EQ(
        playerLines("landed").front(),
        (OrderedJson{{"event", "player"}, {"action", "landed"}, {"stream", true}, {"plays", true}}));
    // The streaming script appends the start position it is given to a file, one line per process.
    // A single "0.0" therefore shows both where the stream began and that no second process was
    // started.
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"0.0"}));
    EXPECT_EQ(window().window().title(), "Film \u2014 Corvane II");
    EXPECT_TRUE(session().wantsPlayback());
    EXPECT_TRUE(session().hasWorker());
    EXPECT_FALSE(session().isStartingUp());
    EXPECT_FALSE(window().screen().isHidden());
    EXPECT_TRUE(window().playbackNotice().isHidden());
    EXPECT_TRUE(window().controlVisibility().isEnabled());
    EXPECT_TRUE(player->seeks().empty()); // a start at 0 makes no seek
    play(5s);
    EXPECT_NEAR(session().moviePosition(), 5, 1e-6);
}

// The saved position is shown as saved, with its fraction dropped, while playback begins two
// seconds earlier: 95.5 s reads as 1:35 and the stream is started at 93.5. The answer is scripted
// before open(), since opening is what brings the prompt up.
TEST_F(LibraryMovieWindowTest, TheResumePromptOffersTheSavedPositionAndResumesTwoSecondsBefore)
{
    LibraryMoviePositionStore(defaults).record(95.5, movie);
    answers.script("alert", "Resume");
    open();
    ASSERT_TRUE(landedAgain(0));
    const auto alerts = journal.events();
    // The journal holds other events besides alerts, so the first alert is searched for instead of
    // being taken by its index.
    const auto alert =
        std::find_if(alerts.begin(), alerts.end(), [](const auto& e) { return e.value("event", "") == "alert"; });
    ASSERT_NE(alert, alerts.end());
    EXPECT_EQ(alert->value("message", ""), "Resume Film?");
    EXPECT_EQ(alert->value("informative", ""), "You stopped at 1:35.");
    EXPECT_EQ((*alert)["buttons"], (OrderedJson{"Resume", "Start from Beginning", "Cancel"}));
    // The position is given to the streaming process when it starts. A start at 0 followed by a
    // seek would leave "0.0" in this list.
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"93.5"}));
    EXPECT_NEAR(session().moviePosition(), 93.5, 1e-6);
    // A start at a position other than 0 names the scene in its notice, where a start from the
    // beginning names the movie.
    EXPECT_EQ(notices().back(), "Preparing scene\u2026");
}

// Each row is one way past the prompt: none needed, declined, or cancelled. A cancelled prompt
// must start no process, close the window and still run the return action, so that the caller gets
// control back.
TEST_F(LibraryMovieWindowTest, ResumePromptAnswers)
{
    struct Case {
        double saved;
        std::string answer;
        std::vector<std::string> seeks; // the streams started
        bool closed;
    };
    // The first row sits on the boundary: 2.0 saved less the two seconds of lead gives 0, which is
    // the same as starting from the beginning, so there is nothing to ask.
    const std::vector<Case> cases = {
        {2.0, "", {"0.0"}, false}, // resume seconds 0: no prompt
        {95.5, "Start from Beginning", {"0.0"}, false},
        {95.5, "Cancel", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The script appends to this file, so without its removal a row would also see the starts
        // of the rows before it. For the cancelled row the missing file has to read as an empty
        // list.
        std::filesystem::remove(runtime / "seeks.txt");
        // Each row gets a file of its own. Opening the movie that is already shown would only
        // replace the return action, and a shared file would also carry over the resume point of
        // an earlier row.
        const auto file = sandbox().writeFile("Movies/Case " + std::to_string(returns) + c.answer + ".mkv", "x");
        LibraryMoviePositionStore(defaults).record(c.saved, file);
        if (!c.answer.empty()) {
            answers.script("alert", c.answer);
        }
        const int before = returns;
        // Landings add up over the whole test, so the count is taken before opening and the wait
        // below is for one more than that.
        const auto landed = landings();
        open(file);
        if (c.closed) {
            pump([&] { return returns > before; });
            // What is still queued runs before the count is checked, so a return action posted a
            // second time would be seen.
            queue.runUntilIdle();
            EXPECT_FALSE(window().window().isVisible());
            EXPECT_EQ(returns, before + 1); // once
            EXPECT_FALSE(window().selected().has_value());
        } else {
            ASSERT_TRUE(landedAgain(landed));
        }
        EXPECT_EQ(seeksAsked(), c.seeks);
    }
}

// The first prompt must not outlive its movie: an answer to it after the second open() would act
// on a file that is no longer selected.
TEST_F(LibraryMovieWindowTest, OpeningAnotherMovieWhileThePromptIsUpDismissesIt)
{
    LibraryMoviePositionStore(defaults).record(95.5, movie);
    open();
    // The prompt does not block open(), and the queue has not been run since, so it is still
    // waiting for its answer here.
    EXPECT_TRUE(window().isResumePromptUp());
    const auto second = sandbox().writeFile("Movies/Second.mkv", "x");
    open(second, "Second");
    EXPECT_FALSE(window().isResumePromptUp());
    ASSERT_TRUE(landedAgain(0));
    // The second file has no resume point and starts at 0. A "93.5" in this list would mean that
    // the dismissed prompt had resumed the first movie after all.
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"0.0"}));
    EXPECT_EQ(window().selected(), second);
    EXPECT_EQ(returns, 0); // the first session's return action is dropped, not run
}

// Opening the movie that is already playing must not interrupt it. The session's revision goes up
// with a restart or a reset, so an unchanged revision shows that neither took place.
TEST_F(LibraryMovieWindowTest, OpeningTheShownMovieAgainOnlyReplacesTheReturnAction)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    const auto revision = session().revision();
    int second = 0;
    window().open(movie, "Film", [&] { ++second; });
    EXPECT_EQ(session().revision(), revision);
    // Stop runs the action given last and drops the earlier one. That action refers to the local
    // counter, so the queue is run while the counter still exists.
    window().controls().onStop();
    queue.runUntilIdle();
    EXPECT_EQ(returns, 0);
    EXPECT_EQ(second, 1);
}

// The return action belongs to an opened movie, not to the window: closing the window before
// anything was opened has none to run, and a stop after a landing runs it exactly once.
TEST_F(LibraryMovieWindowTest, StopRunsTheReturnActionOnceAndClosingAnEmptyWindowRunsNothing)
{
    window().window().close();
    queue.runUntilIdle();
    EXPECT_EQ(returns, 0);
    open();
    ASSERT_TRUE(landedAgain(0));
    const pid_t pid = session().workerPid();
    window().controls().onStop();
    queue.runUntilIdle();
    EXPECT_EQ(returns, 1);
    EXPECT_FALSE(window().window().isVisible());
    EXPECT_FALSE(session().hasWorker());
    EXPECT_TRUE(window().screen().isHidden());
    EXPECT_GT(pid, 0);
}

// The landing writes 0, which counts as no resume point, and starts the five seconds. At 4.8 s
// nothing more is written, by 5.2 s a position near 5 is, and at 8.2 s the next write is not yet
// due. Ending the application does not wait for it.
TEST_F(LibraryMovieWindowTest, PlayingWritesTheResumePointAtMostEveryFiveSecondsAndAtOnceOnQuit)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    // A second store over the same defaults reads what the window's own store wrote, so the test
    // sees the saved value and not the session's state.
    LibraryMoviePositionStore store(defaults);
    play(4800ms);
    EXPECT_FALSE(store.resumePoint(movie).has_value()); // 0, written when it landed
    play(400ms);
    ASSERT_TRUE(store.resumePoint(movie).has_value());
    // The tolerance allows for the steps in which playback positions are seen: the write takes
    // place at the first one that is due, not at exactly 5 s.
    EXPECT_NEAR(store.resumePoint(movie)->savedSeconds, 5, 0.21);
    const double first = store.resumePoint(movie)->savedSeconds;
    play(3s);
    EXPECT_EQ(store.resumePoint(movie)->savedSeconds, first);
    kit.application().terminate();
    // 4.8 + 0.4 + 3 gives 8.2 s, the position at the moment of ending and not that of the last
    // periodic write.
    EXPECT_NEAR(store.resumePoint(movie)->savedSeconds, 8.2, 1e-6);
}

// The process ends at once and offers no stream. The start was already at 0, so there is no
// earlier position to retry from and the failure is final.
TEST_F(LibraryMovieWindowTest, AStartWhoseProcessEndsWithoutAnOfferFallsBackOnce)
{
    writeStreamingScript("exit 0\n");
    open();
    ASSERT_TRUE(pump([&] { return !notices().empty() && notices().back() == std::string(notice::kCouldNotPlay); }));
    queue.runUntilIdle();
    // Processes run in real time while the clock is manual, so only a real sleep gives a late
    // result the chance to arrive. A second fall-back would add a notice and fail the comparison
    // below.
    std::this_thread::sleep_for(100ms);
    queue.runUntilIdle();
    EXPECT_EQ(
        notices(),
        (std::vector<std::string>{
            "Opening movie\u2026",
            "Preparing movie for playback\u2026",
            "This movie could not be played in Corvane II."}));
    EXPECT_EQ(playerLines("notice").back()["loading"], false);
    EXPECT_TRUE(window().hasReturnAction()); // closing the window still runs it
    window().window().close();
    queue.runUntilIdle();
    EXPECT_EQ(returns, 1);
}

// A resume that fails may be the fault of its position, so one more start is made at 0. When that
// fails too the session gives up: exactly two processes are started, at 93.5 and at 0.0.
TEST_F(LibraryMovieWindowTest, AFailedResumeStartIsRetriedOnceFromTheBeginning)
{
    writeStreamingScript("echo \"$4\" >> \"$PWD/seeks.txt\"\nexit 0\n");
    LibraryMoviePositionStore(defaults).record(95.5, movie);
    open();
    ASSERT_TRUE(pump([&] { return !notices().empty() && notices().back() == std::string(notice::kCouldNotPlay); }));
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"93.5", "0.0"}));
    // Never seen playing: the old resume point stays.
    EXPECT_EQ(LibraryMoviePositionStore(defaults).resumePoint(movie)->savedSeconds, 95.5);
    EXPECT_EQ(
        notices(),
        (std::vector<std::string>{
            "Opening movie\u2026",
            "Preparing scene\u2026",
            "Preparing scene\u2026",
            "Preparing movie for playback\u2026",
            "This movie could not be played in Corvane II."}));
}

// The file in Runtime sets where the stream says it begins. 90.12 for a target of 90 is too far
// off, while the next test's 90.05 is accepted, so the permitted distance lies between 0.05 and
// 0.12 s.
TEST_F(LibraryMovieWindowTest, ALandingFarFromTheTargetFallsBack)
{
    sandbox().writeFile("Runtime/origin", "90.12");
    LibraryMoviePositionStore(defaults).record(92, movie); // resume at 90
    open();
    // The stream begins after the target: seeked to 0, it lands 0.12 s late, and the start falls back to 0.
    ASSERT_TRUE(landedAgain(0));
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"90.0", "0.0"}));
}

TEST_F(LibraryMovieWindowTest, AStreamThatBeginsAtTheTargetLandsWithoutASeek)
{
    // A seek would wait for the stream's reader, here for ever (a live stream whose next segments do not come).
    scriptMedia(platform::MediaSource::url(kStream), 7200, [](platform::HeadlessMediaScript& script) {
        // The hour passes on the manual clock, which this test does not move that far. A seek
        // would therefore never finish, and the landing itself shows that none was waited for.
        script.seekTime = std::chrono::hours(1);
    });
    sandbox().writeFile("Runtime/origin", "90.05");
    LibraryMoviePositionStore(defaults).record(92, movie); // resume at 90
    open();
    ASSERT_TRUE(landedAgain(0));
    EXPECT_TRUE(player->seeks().empty());
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"90.0"}));
    EXPECT_NE(notices().back(), "This movie could not be played in Corvane II.");
}

// One reload is allowed for each opening of a movie. The first failure restarts the stream at the
// last position seen, the second ends playback with a notice, and opening the movie again gives a
// new allowance.
TEST_F(LibraryMovieWindowTest, AStreamFailureWhilePlayingReloadsOnceThenStops)
{
    sandbox().writeFile("Runtime/origin", "600");
    LibraryMoviePositionStore(defaults).record(602, movie);
    open();
    ASSERT_TRUE(landedAgain(0));
    // With the file gone, the reload's stream begins where it is asked to instead of at 600 again.
    std::filesystem::remove(runtime / "origin");
    play(30300ms); // the last position seen is 30.2 s into the stream
    player->failCurrentItem(platform::mediaError(platform::MediaErrorCode::PlaybackFailed, "broke off"));
    queue.runUntilIdle();
    EXPECT_EQ(notices().back(), "Playback interrupted. Reloading scene\u2026");
    EXPECT_TRUE(session().retriedPlayback());
    ASSERT_TRUE(landedAgain(1));
    // Positions in the movie are the stream's origin plus the time within the stream: 600 + 30.2
    // gives 630.2.
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"600.0", "630.2"}));
    play(1s);
    player->failCurrentItem(platform::mediaError(platform::MediaErrorCode::PlaybackFailed, "broke off"));
    queue.runUntilIdle();
    EXPECT_EQ(notices().back(), "Playback stopped in Corvane II. Reopen the movie to try again.");
    EXPECT_FALSE(session().hasWorker());
    // Opening the movie again allows one more reload.
    answers.script("alert", "Resume");
    // Playback has stopped, so the same file is started again here instead of only taking a new
    // return action. Its saved position brings up the prompt, which is why an answer was scripted.
    open();
    ASSERT_TRUE(landedAgain(2));
    EXPECT_FALSE(session().retriedPlayback());
}

// The stream is 59 s long and the movie 60 s, close enough for the item's end to count as the end
// of the movie. Recording 0 removes the resume point, so the next opening does not ask.
TEST_F(LibraryMovieWindowTest, TheEndOfTheMovieRecordsZeroAndFinishesTheSession)
{
    sandbox().writeFile("Runtime/duration", "60");
    scriptMedia(MediaSource::url(kStream), 59);
    open();
    ASSERT_TRUE(landedAgain(0));
    play(60s); // the item ends 1 s before the movie's end: no playlist check
    queue.runUntilIdle();
    EXPECT_EQ(returns, 1);
    EXPECT_FALSE(window().window().isVisible());
    EXPECT_FALSE(LibraryMoviePositionStore(defaults).resumePoint(movie).has_value());
    EXPECT_FALSE(session().hasWorker());
}

// The process runs but never offers a stream, which keeps the session starting up. A movement of
// the mouse in that state must not bring up a strip that has no movie to control.
TEST_F(LibraryMovieWindowTest, InputReachesTheStripOnlyOnceAMovieIsReady)
{
    writeStreamingScript(kNeverOffers);
    open();
    ASSERT_TRUE(startingUp());
    window().window().sendEvent(platform::InputEvent::mouse(platform::EventType::MouseMoved, {100, 100}));
    EXPECT_TRUE(window().controls().isHidden());
}

// The strip hides after 3 s without input, and the pointer goes with it because it rests over
// playing video in the active application. The next movement brings both back at once.
TEST_F(LibraryMovieWindowTest, TheStripAndThePointerHideOverPlayingVideoAndComeBackOnMovement)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    const auto content = window().window().contentRect();
    kit.pointer().moveTo({content.midX(), content.midY()});
    EXPECT_FALSE(window().controls().isHidden());
    play(3100ms);
    EXPECT_TRUE(window().controls().isHidden());
    // Both sides are checked: the window's own record that it hid the pointer, and the pointer
    // itself. If they came apart, the pointer could stay hidden after the movement below.
    EXPECT_TRUE(window().playbackCursorHidden());
    EXPECT_TRUE(kit.pointer().isHidden());
    window().window().sendEvent(platform::InputEvent::mouse(platform::EventType::MouseMoved, {20, 20}));
    EXPECT_FALSE(window().controls().isHidden());
    EXPECT_FALSE(kit.pointer().isHidden());
    EXPECT_FALSE(window().playbackCursorHidden());
}

// The strip hides in both halves of this test, but the pointer may be hidden only over the video
// and only while the application is active. Elsewhere it would vanish while the user works with
// something else.
TEST_F(LibraryMovieWindowTest, ThePointerStaysWhenItIsOffTheVideoOrTheApplicationIsInactive)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    const auto content = window().window().contentRect();
    kit.pointer().moveTo({content.minX() - 50, content.midY()}); // beside the window
    play(3100ms);
    EXPECT_TRUE(window().controls().isHidden());
    EXPECT_FALSE(window().playbackCursorHidden());
    window().window().sendEvent(platform::InputEvent::mouse(platform::EventType::MouseMoved, {20, 20}));
    // The pointer is put over the video first, so that the inactive application is the only reason
    // left for it to stay visible.
    kit.pointer().moveTo({content.midX(), content.midY()});
    kit.application().simulateDeactivate();
    play(3100ms);
    EXPECT_TRUE(window().controls().isHidden());
    EXPECT_FALSE(window().playbackCursorHidden());
}

// Each round sets one of the two flags alone, so either must be enough to keep the strip. The 30 s
// are ten times the usual delay.
TEST_F(LibraryMovieWindowTest, WithVoiceOverOrSwitchControlTheStripNeverHides)
{
    for (const auto status : {platform::AccessibilityStatus{true, false}, platform::AccessibilityStatus{false, true}}) {
        kit.setAccessibility(status);
        open();
        // The queue has not run since open(), so the new landing is not yet in the count that is
        // passed here.
        ASSERT_TRUE(landedAgain(landings()));
        play(30s);
        EXPECT_FALSE(window().controls().isHidden());
        // Stopping ends the movie, so that the next round's open() starts it again instead of only
        // replacing its return action.
        window().controls().onStop();
    }
}

// During a restart there is no item to pause, so Space changes what the pending seek will do when
// it lands. The restart asks to play, one press turns that to false, and the key's repeat must not
// turn it back.
TEST_F(LibraryMovieWindowTest, SpaceDuringARestartFlipsWhetherItPlaysOncePerPress)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    session().restartStream(movie, {300, true, std::nullopt}, false);
    ASSERT_TRUE(session().pendingSeek().has_value());
    window().window().makeFirstResponder(&window().screen()); // the focus is outside the strip
    window().window().sendEvent(platform::InputEvent::keyDown(platform::key_code::kSpace));
    EXPECT_FALSE(session().pendingSeek()->plays);
    window().window().sendEvent(platform::InputEvent::keyDown(platform::key_code::kSpace, {}, true));
    EXPECT_FALSE(session().pendingSeek()->plays) << "a held Space toggles once";
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(playerLines("landed").back()["plays"], false);
    EXPECT_FALSE(session().wantsPlayback());
}

// With no first responder the window itself has the focus. The key press hands it to the video and
// marks the keyboard as in use; a press of the mouse takes that mark away again.
TEST_F(LibraryMovieWindowTest, AKeyPressWhileTheWindowHasTheFocusMovesItToTheVideo)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    window().window().makeFirstResponder(nullptr);
    window().window().sendEvent(platform::InputEvent::keyDown(platform::key_code::kSpace));
    EXPECT_EQ(window().window().firstResponder(), &window().screen());
    EXPECT_TRUE(window().keyboardControlFocus());
    window().window().sendEvent(platform::InputEvent::mouse(platform::EventType::LeftMouseDown, {5, 5}));
    EXPECT_FALSE(window().keyboardControlFocus());
}

// Closing deselects the movie, so opening the same file is a new start with its own prompt and not
// a change of return action. The second "0.0" comes from the answer to start from the beginning.
TEST_F(LibraryMovieWindowTest, OpeningTheSameMovieAfterTheWindowClosedStartsAfresh)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    play(30s);
    window().window().performClose();
    queue.runUntilIdle();
    EXPECT_EQ(returns, 1);
    answers.script("alert", "Start from Beginning");
    open();
    ASSERT_TRUE(landedAgain(1));
    const auto events = journal.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
        return e.value("event", "") == "alert" && e.value("informative", "") == "You stopped at 0:30.";
    }));
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"0.0", "0.0"}));
}

// Reports count from where the stream begins, not from the start of the movie: with the stream at
// 3600, three seconds of playing are reported as 3.000, while the session's own position is 3603.
TEST_F(LibraryMovieWindowServedTest, ReportsCarryStreamTimeAndTheStateAboutOnceASecond)
{
    LibraryMoviePositionStore(defaults).record(3602, movie); // resumes at 3600, where the stream begins
    open();
    ASSERT_TRUE(landedAgain(0));
    // The landing's report is answered first, so that it is not still under way when the clock
    // starts to move.
    ASSERT_TRUE(pump([&] { return !session().playhead().isReportInFlight(); }));
    playServed(3s);
    session().setPlaybackRequested(false);
    ASSERT_TRUE(pump([&] { return !reported().empty() && reported().back().ends_with("paused"); }));
    // Three more seconds while paused must add no reports. The bounds and the loop below would
    // show repeated "paused" lines.
    playServed(3s);
    const auto sent = reported();
    ASSERT_GE(sent.size(), 4U);
    EXPECT_EQ(sent.front(), "0.000 playing");
    EXPECT_EQ(sent.back(), "3.000 paused");
    EXPECT_LE(sent.size(), 6U); // about one a second while playing, one when paused
    // The first and the last report are checked above, so the loop covers those between. Writing
    // the bound as i + 1 keeps the unsigned size from wrapping.
    for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
        EXPECT_TRUE(sent[i].ends_with(" playing")) << sent[i];
    }
    EXPECT_NEAR(session().lastPlaybackPosition().value_or(0), 3603, 1e-6);
}

// When the item ends well before the movie does, the playlist decides. Without its end tag the
// stream broke off and is reloaded; with the tag the same early end finishes the movie and runs
// the return action.
TEST_F(LibraryMovieWindowServedTest, AStreamThatEndsEarlyEndsTheMovieOnlyWhenItsPlaylistHasEnded)
{
    scriptMedia(MediaSource::url(standIn.url), 20);
    standIn.playlist = "#EXTM3U\n#EXTINF:4,\nsegment.ts\n";
    open();
    ASSERT_TRUE(landedAgain(0));
    playServed(21s);
    ASSERT_TRUE(pump([&] { return session().retriedPlayback(); })); // not ended: a failure, reloaded
    ASSERT_TRUE(landedAgain(1));
    {
        // The server reads the playlist while the test changes it, so the change is made under the
        // server's lock.
        std::lock_guard lock(standIn.mutex);
        // The tag ends in a carriage return and a line feed, unlike the lines before it, so the
        // check must find it with either line ending.
        standIn.playlist += "#EXT-X-ENDLIST\r\n";
    }
    playServed(21s);
    ASSERT_TRUE(pump([&] { return returns == 1; }));
    EXPECT_FALSE(window().window().isVisible());
}

// The strip's callbacks are called directly, as its buttons would, and each effect is read from
// the player or the session and from the strip's own labels. Times are shown in whole seconds
// rounded down, so 2.1 s reads as 0:02.
TEST_F(LibraryMovieWindowTest, TheStripShowsTheMovieAndDrivesThePlayer)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    auto& strip = window().controls();
    ASSERT_FALSE(strip.isHidden());
    EXPECT_TRUE(strip.timeline().isEnabled());
    EXPECT_EQ(strip.totalTime().text(), "2:00:00");
    EXPECT_EQ(strip.playButton().toolTip(), "Pause");
    play(2100ms); // within the 3 s the strip stays up
    EXPECT_EQ(strip.currentTime().text(), "0:02");
    EXPECT_EQ(strip.timeline().accessibilityValueDescription(), "0:02 of 2:00:00");

    strip.onMute();
    EXPECT_TRUE(player->isMuted());
    EXPECT_EQ(strip.muteButton().toolTip(), "Unmute");
    strip.onVolume(0.25F);
    EXPECT_EQ(player->volume(), 0.25F);
    strip.onFullscreen();
    EXPECT_EQ(strip.fullscreenButton().toolTip(), "Exit Full Screen");

    // Space pauses and plays; a held Space does nothing more.
    EXPECT_TRUE(strip.handlePlaybackKey(platform::InputEvent::keyDown(platform::key_code::kSpace)));
    EXPECT_FALSE(session().wantsPlayback());
    EXPECT_EQ(strip.playButton().toolTip(), "Play");
    // The repeat counts as handled even though it changes nothing; otherwise the key would be
    // passed on and could be acted on elsewhere.
    EXPECT_TRUE(strip.handlePlaybackKey(platform::InputEvent::keyDown(platform::key_code::kSpace, {}, true)));
    EXPECT_FALSE(session().wantsPlayback());
    EXPECT_TRUE(strip.handlePlaybackKey(platform::InputEvent::keyDown(platform::key_code::kSpace)));
    EXPECT_TRUE(session().wantsPlayback());

    // End seeks to the end (kept just before it), Home back to the start.
    EXPECT_TRUE(strip.handlePlaybackKey(platform::InputEvent::keyDown(platform::key_code::kEnd)));
    queue.runUntilIdle();
    // The target is kept 0.15 s before the end of the 7200 s movie, so the End key does not itself
    // finish the movie.
    EXPECT_NEAR(session().moviePosition(), 7199.85, 1e-6);
    EXPECT_TRUE(strip.handlePlaybackKey(platform::InputEvent::keyDown(platform::key_code::kHome)));
    queue.runUntilIdle();
    EXPECT_NEAR(session().moviePosition(), 0, 1e-6);
}

// A pause does not wait for the five-second interval: at 3 s nothing has been saved yet, and the
// pause saves 3 at once.
TEST_F(LibraryMovieWindowTest, APauseSavesTheResumePointAtOnceAndARepeatedRequestDoesNothing)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    play(3s);
    LibraryMoviePositionStore store(defaults);
    EXPECT_FALSE(store.resumePoint(movie).has_value()); // not yet five seconds
    session().setPlaybackRequested(false);
    ASSERT_TRUE(store.resumePoint(movie).has_value());
    EXPECT_NEAR(store.resumePoint(movie)->savedSeconds, 3, 1e-6);
    EXPECT_EQ(window().controls().playButton().toolTip(), "Play");

    session().setPlaybackRequested(true);
    EXPECT_NE(player->rate(), 0);
    // This stops the player without changing the session's play request. Asking to play again is
    // then no change, so the rate stays 0, and the button keeps showing the request and not the
    // rate.
    player->pause(); // behind the window's back
    session().setPlaybackRequested(true); // already wanted: nothing is done
    EXPECT_EQ(player->rate(), 0);
    EXPECT_EQ(window().controls().playButton().toolTip(), "Pause");
}

// An open menu holds the strip however long it stays up, here 12 s. The delay then runs from the
// menu's end: 2.9 s later the strip is still there, and at 3.1 s it is gone.
TEST_F(LibraryMovieWindowTest, AnOpenTrackMenuKeepsTheStripUpAndItsEndStartsTheDelayAgain)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    const auto content = window().window().contentRect();
    kit.pointer().moveTo({content.midX(), content.midY()});
    // The menu is handed out as const, but the tracking notices take a mutable one. It has to be
    // the strip's own object, since another menu does not hold the strip up.
    platform::Menu& audioMenu = const_cast<platform::Menu&>(window().controls().audio().menu());
    kit.menuTracking().postBegan(audioMenu);
    play(10s);
    EXPECT_FALSE(window().controls().isHidden());
    EXPECT_TRUE(window().controls().isInteracting());
    play(2s);
    kit.menuTracking().postEnded(audioMenu);
    play(2900ms);
    EXPECT_FALSE(window().controls().isHidden()); // 3 s from the menu's end, not from the last hide check
    play(200ms);
    EXPECT_TRUE(window().controls().isHidden());

    // A menu that is not the strip's does not hold it up.
    window().window().sendEvent(platform::InputEvent::mouse(platform::EventType::MouseMoved, {20, 20}));
    kit.pointer().moveTo({content.midX(), content.midY()});
    platform::Menu elsewhere("Elsewhere");
    kit.menuTracking().postBegan(elsewhere);
    play(3100ms);
    EXPECT_TRUE(window().controls().isHidden());
    kit.menuTracking().postEnded(elsewhere);
}

// The saved 10 s less two gives a target of 8, past the end of the 3 s file. The target is
// dropped, so the file starts at 0 and the player makes no seek.
TEST_F(LibraryMovieWindowDirectTest, AResumeTargetPastTheEndStartsAtTheBeginning)
{
    LibraryMoviePositionStore(defaults).record(10, mp4);
    open(mp4);
    ASSERT_TRUE(landedAgain(0));
    EXPECT_TRUE(player->seeks().empty());
}

} // namespace
} // namespace cvii::player
