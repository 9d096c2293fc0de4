// The player's control bar on the headless kit: time texts, the timeline and its keys, drags through the window's
// queued events, the transport buttons, the audio and subtitle pop-ups with their journal lines and scripted
// answers, and the menu tracking that keeps the bar interacting.
#include "main/player/LibraryMovieControls.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/desktop/DesktopSymbols.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::player {
namespace {

using platform::ControlState;
using platform::EventType;
using platform::InputEvent;
using platform::KeyModifier;
using platform::MediaSelectionOption;
using platform::Menu;
using platform::MenuItem;

// The timeline is 220 points wide at (100, 10) in the window's content: with the regular knob (20 points) its bar
// runs from x = 10 to x = 210 in the slider, so over a 100-second movie a value v sits at window x = 110 + 2v.
constexpr double kTimelineLeft = 100;
// The slider is 20 points high, so mouse events at this plus 10 hit its middle line.
constexpr double kTimelineTop = 10;

// Turns a value on the 100-second timeline into the window x to press: 50 gives 210. It assumes a
// left-to-right slider; in the right-to-left drag case the x it returns for 1 reads as 99.
double windowXOf(double value)
{
    return kTimelineLeft + 10 + 2 * value;
}

// Builds an audio option from its zero-based position. The track id is one higher, so the two
// cannot be mixed up unnoticed.
MediaSelectionOption option(int position, std::string name)
{
    MediaSelectionOption made;
    made.propertyList.position = position;
    made.propertyList.title = name;
    // The name is moved here, after the title has taken its copy; in the other order the title
    // would be read from a moved-from string.
    made.displayName = std::move(name);
    made.trackId = position + 1;
    return made;
}

// Stands between the timeline and the bar: notes the current time the bar shows at each change, and lets a test
// feed a position update in the middle of a drag, as the player's periodic observer would.
class TimelineTap final : public platform::ActionTarget {
public:
    explicit TimelineTap(LibraryMovieControls& bar)
        : bar_(bar)
    {
    }
    // The tap accepts exactly the actions the bar accepts, so putting it in between does not
    // change what the slider can send.
    bool respondsTo(std::string_view action) const override { return bar_.respondsTo(action); }
    void perform(std::string_view action, const platform::ActionSender& sender) override
    {
        // The hook runs before the bar hears of the change. That is the moment when a position
        // update from outside could overwrite the value the user has just dragged to.
        if (duringChange) {
            duringChange();
        }
        bar_.perform(action, sender);
        // Read after forwarding, so the text is the one the bar has set for this change and not
        // the one before it.
        shownTimes.push_back(bar_.currentTime().text());
    }

    // Empty means no interruption. The tests set it just for the span of a drag.
    std::function<void()> duringChange;
    std::vector<std::string> shownTimes;

private:
    // Not owned: the bar has to outlive the tap. Tests keep the tap as a local while the fixture
    // holds the bar.
    LibraryMovieControls& bar_;
};

// Holds one bar in a headless window and records what it reports: seeks, play or pause requests,
// ended interactions and chosen audio options. Tests act on the bar through its controls, its keys
// or queued mouse events, then compare these records, clearing them themselves when they loop over
// cases.
class LibraryMovieControlsTest : public platform::test_ui::UiKitTest {
protected:
    LibraryMovieControlsTest()
    {
        bar_ = std::make_shared<LibraryMovieControls>(kit());
        bar_->setFrame(platform::Rect(0, 0, 960, 60));
        // The timeline's frame is set by hand, because the drag tests turn values into window
        // positions from these exact numbers.
        bar_->timeline().setFrame(platform::Rect(kTimelineLeft, kTimelineTop, 220, 20));
        window_.contentView().addSubview(bar_);
        bar_->onSeek = [this](double to) {
            seeks_.push_back(to);
        };
        bar_->onPlayPause = [this] {
            ++playPauses_;
        };
        bar_->onInteractionEnded = [this] {
            ++interactionsEnded_;
        };
        bar_->onAudioSelection = [this](const MediaSelectionOption& chosen) {
            audioChoices_.push_back(chosen);
        };
    }

    LibraryMovieControls& bar() { return *bar_; }

    InputEvent mouse(EventType type, double x) const
    {
        return InputEvent::mouse(type, platform::Point{x, kTimelineTop + 10});
    }
    // Posts the event to the window's queue without delivering it. A press handed to the
    // timeline's mouseDown then takes the queued drags and the release from there, so they must be
    // queued before the press.
    void queueMouse(EventType type, double x) { window_.mouseEvents().post(mouse(type, x)); }

    // The "menu" lines of the player's journal, for `identifier`.
    std::vector<OrderedJson> menuLines(std::string_view identifier)
    {
        std::vector<OrderedJson> lines;
        for (const auto& event : journal().events()) {
            // The lookups carry an empty default, so journal events that lack one of these keys
            // are passed over instead of raising an error.
            if (event.value("event", "") == "player" && event.value("action", "") == "menu" &&
                event.value("identifier", "") == identifier) {
                lines.push_back(event);
            }
        }
        return lines;
    }

    // "Off", "English" (marked, represented object 2), a separator, "Appearance" opening "Large"; actions to
    // target_, the delegate on the top menu.
    std::unique_ptr<Menu> subtitleMenu()
    {
        auto menu = std::make_unique<Menu>("Subtitle menu");
        // Items keep the enabled state they are given and are not switched by whether a target
        // answers.
        menu->setAutoenablesItems(false);
        // The delegate's address is stored in the menu so that a test can check that the installed
        // copy carries the same one.
        menu->setDelegate(&delegate_);
        menu->addItem("Off", "selectSubtitle:").setTarget(platform::Target::object(target_));
        MenuItem& english = menu->addItem("English", "selectSubtitle:");
        english.setTarget(platform::Target::object(target_));
        english.setRepresentedObject(2);
        english.setState(ControlState::On);
        menu->addSeparator();
        auto appearance = std::make_unique<Menu>("Appearance");
        appearance->addItem("Large", "selectAppearance:").setTarget(platform::Target::object(target_));
        menu->addItem("Appearance", "").setSubmenu(std::move(appearance));
        return menu;
    }

    // The title item comes first in the result, and a separator shows up as an empty title.
    std::vector<std::string> itemTitles(const platform::PopUpButton& popUp) const
    {
        std::vector<std::string> titles;
        for (const MenuItem* item : popUp.menu().items()) {
            titles.push_back(item->title());
        }
        return titles;
    }
    std::vector<ControlState> itemMarks(const platform::PopUpButton& popUp) const
    {
        std::vector<ControlState> marks;
        for (const MenuItem* item : popUp.menu().items()) {
            marks.push_back(item->state());
        }
        return marks;
    }

    platform::Window window_{
        kit(), platform::Rect(0, 0, 960, 560), platform::WindowStyleMask{platform::WindowStyle::Titled}};
    std::shared_ptr<LibraryMovieControls> bar_;
    platform::MenuDelegate delegate_;
    // Answers to these two actions and lists the ones performed, which shows that a choice in the
    // bar's copy of the menu still reaches the original target.
    platform::test_ui::RecordingTarget target_{{"selectSubtitle:", "selectAppearance:"}};
    std::vector<double> seeks_;
    int playPauses_ = 0;
    int interactionsEnded_ = 0;
    std::vector<MediaSelectionOption> audioChoices_;
};

TEST(LibraryMovieControlsTimeText, WholeSecondsAsMinutesOrHours)
{
    // The largest double below 2^63 is 9223372036854774784, the last value that still gets a time.
    // It is 2562047788015215 hours and 784 seconds, hence 13:04 at the end.
    const double beforeLimit = std::nextafter(9223372036854775808.0, 0.0);
    // Seconds are cut, not rounded: 59.9 stays at 0:59 and 3599.99 does not become an hour.
    // Negative zero counts as zero, but -0.001 already gives the dashes, as do 2^63, infinity and
    // NaN.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00"},
        {-0.0, "0:00"},
        {59.9, "0:59"},
        {61, "1:01"},
        {3599, "59:59"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {36000, "10:00:00"},
        {beforeLimit, "2562047788015215:13:04"},
        {9223372036854775808.0, "\u2013:\u2013"},
        {-1, "\u2013:\u2013"},
        {-0.001, "\u2013:\u2013"},
        {std::numeric_limits<double>::infinity(), "\u2013:\u2013"},
        {std::numeric_limits<double>::quiet_NaN(), "\u2013:\u2013"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(LibraryMovieControls::timeText(seconds), text) << seconds;
    }
}

TEST_F(LibraryMovieControlsTest, ANewBarShowsNothingToPlayYet)
{
    EXPECT_FALSE(bar().timeline().isEnabled());
    EXPECT_EQ(bar().timeline().value(), 0);
    // The same ten seconds that an arrow key moves.
    EXPECT_EQ(bar().timeline().accessibilityStep(), 10);
    EXPECT_EQ(bar().timeline().accessibilityValueDescription(), "Duration unavailable");
    EXPECT_EQ(bar().currentTime().text(), "0:00");
    EXPECT_EQ(bar().totalTime().text(), "\u2013:\u2013");
    EXPECT_FALSE(bar().previousChapter().isEnabled());
    EXPECT_FALSE(bar().nextChapter().isEnabled());
    EXPECT_EQ(bar().volume().value(), 1);
    EXPECT_EQ(bar().volume().accessibilityStep(), 0.1);
    EXPECT_EQ(bar().timeline().accessibilityRole(), platform::AccessibilityRole::Slider);
    EXPECT_EQ(bar().volume().accessibilityRole(), platform::AccessibilityRole::Slider);

    struct Shown {
        platform::Button* button;
        std::string identifier;
        std::string symbol;
        std::string label;
    };
    // One label must appear in three places: the image's description, the tool tip and the
    // accessibility label. The loop checks them together so that they cannot drift apart.
    for (const auto& shown : std::vector<Shown>{
             {&bar().previousChapter(), "moviePreviousChapter", "backward.end.fill", "Previous Chapter"},
             {&bar().playButton(), "moviePlayPause", "play.fill", "Play"},
             {&bar().stopButton(), "movieStop", "stop.fill", "Stop and Return to Movie Gallery"},
             {&bar().nextChapter(), "movieNextChapter", "forward.end.fill", "Next Chapter"},
             {&bar().muteButton(), "movieMute", "speaker.wave.2.fill", "Mute"},
             {&bar().fullscreenButton(), "movieFullscreen", "arrow.up.left.and.arrow.down.right", "Enter Full Screen"},
         }) {
        SCOPED_TRACE(shown.identifier);
        EXPECT_EQ(shown.button->identifier(), shown.identifier);
        // An assertion, since the lines below read the optional image and must not run without
        // one.
        ASSERT_TRUE(shown.button->image().has_value());
        EXPECT_EQ(shown.button->image()->symbolName(), shown.symbol);
        EXPECT_EQ(shown.button->image()->accessibilityDescription(), shown.label);
        EXPECT_EQ(shown.button->toolTip(), shown.label);
        EXPECT_EQ(shown.button->accessibilityLabel(), shown.label);
    }

    EXPECT_FALSE(bar().audio().isEnabled());
    EXPECT_EQ(bar().audio().titleOfShownItem(), "Audio");
    EXPECT_EQ(bar().audio().toolTip(), "Audio tracks");
    // With nothing to offer, the two pop-ups differ: audio stays in the row, disabled, while
    // subtitles disappear.
    EXPECT_TRUE(bar().subtitles().isHidden());
    EXPECT_FALSE(bar().subtitles().hasMenu());
    EXPECT_FALSE(bar().isInteracting());
}

TEST_F(LibraryMovieControlsTest, TheTimelineShowsThePositionWithinAKnownDuration)
{
    struct Case {
        double position;
        std::optional<double> duration;
        bool enabled;
        double value;
        std::string current;
        std::string total;
        std::string description;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A known duration clamps the position: 500 of 100 shows 1:40, and -5 or NaN shows the
    // beginning. 6130 s is 1 h, 42 min and 10 s. Without a finite duration above zero the position
    // is ignored altogether, so 10 shows as 0:00.
    const std::vector<Case> cases = {
        {65, 6130, true, 65, "1:05", "1:42:10", "1:05 of 1:42:10"},
        {500, 100, true, 100, "1:40", "1:40", "1:40 of 1:40"},
        {-5, 100, true, 0, "0:00", "1:40", "0:00 of 1:40"},
        {nan, 100, true, 0, "0:00", "1:40", "0:00 of 1:40"},
        {10, std::nullopt, false, 0, "0:00", "\u2013:\u2013", "Duration unavailable"},
        {10, 0, false, 0, "0:00", "\u2013:\u2013", "Duration unavailable"},
        {10, -3, false, 0, "0:00", "\u2013:\u2013", "Duration unavailable"},
        {10, infinity, false, 0, "0:00", "\u2013:\u2013", "Duration unavailable"},
        {10, nan, false, 0, "0:00", "\u2013:\u2013", "Duration unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        bar().setTimeline(30, 6000); // a value of its own first, to see it replaced
        bar().setTimeline(c.position, c.duration);
        EXPECT_EQ(bar().timeline().isEnabled(), c.enabled);
        EXPECT_EQ(bar().timeline().value(), c.value);
        EXPECT_EQ(bar().currentTime().text(), c.current);
        EXPECT_EQ(bar().totalTime().text(), c.total);
        EXPECT_EQ(bar().timeline().accessibilityValueDescription(), c.description);
    }
    // The last row set a range of 6000 and then passed a NaN duration, so 6000 is what must
    // remain.
    EXPECT_EQ(bar().timeline().maxValue(), 6000); // an unknown duration leaves the range alone
    EXPECT_TRUE(seeks_.empty()); // a value set from code seeks nowhere
}

TEST_F(LibraryMovieControlsTest, KeysPlayPauseAndSeek)
{
    struct Case {
        const char* name;
        double at;
        InputEvent key;
        bool consumed;
        int playPauses;
        std::vector<double> seeks;
    };
    // The repeat flag marks a key that is being held down.
    const auto key = [](std::uint16_t code, platform::KeyModifiers modifiers = {}, bool repeat = false) {
        return InputEvent::keyDown(code, modifiers, repeat);
    };
    using namespace platform::key_code;
    // Arrows move ten seconds and stop at the ends: 5 goes to 0 and 95 to 100. A held Space is
    // consumed without toggling again, or playback would flicker between play and pause. Shift is
    // tolerated, but Control, Option and Command leave the key to others, even together with
    // Shift.
    const std::vector<Case> cases = {
        {"Space", 50, key(kSpace), true, 1, {}},
        {"held Space", 50, key(kSpace, {}, true), true, 0, {}},
        {"Shift-Space", 50, key(kSpace, KeyModifier::Shift), true, 1, {}},
        {"Control-Space", 50, key(kSpace, KeyModifier::Control), false, 0, {}},
        {"Option-Space", 50, key(kSpace, KeyModifier::Option), false, 0, {}},
        {"Command-Space", 50, key(kSpace, KeyModifier::Command), false, 0, {}},
        {"Shift-Command-Right", 50, key(kRightArrow, {KeyModifier::Shift, KeyModifier::Command}), false, 0, {}},
        {"Left at 0:05", 5, key(kLeftArrow), true, 0, {0}},
        {"Left", 50, key(kLeftArrow), true, 0, {40}},
        {"Right near the end", 95, key(kRightArrow), true, 0, {100}},
        {"Shift-Right", 50, key(kRightArrow, KeyModifier::Shift), true, 0, {60}},
        {"Home", 50, key(kHome), true, 0, {0}},
        {"End", 50, key(kEnd), true, 0, {100}},
        {"another key", 50, key(0), false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar().setTimeline(c.at, 100);
        playPauses_ = 0;
        seeks_.clear();
        EXPECT_EQ(bar().handlePlaybackKey(c.key), c.consumed);
        EXPECT_EQ(playPauses_, c.playPauses);
        EXPECT_EQ(seeks_, c.seeks);
        // After a seek by key the bar shows the target at once, without waiting for a new position
        // from the player.
        if (!c.seeks.empty()) {
            EXPECT_EQ(bar().timeline().value(), c.seeks.back());
            EXPECT_EQ(bar().currentTime().text(), LibraryMovieControls::timeText(c.seeks.back()));
        }
    }
}

TEST_F(LibraryMovieControlsTest, WithoutADurationOnlySpaceIsTaken)
{
    bar().setTimeline(50, std::nullopt);
    // With no duration there is no range to move in, so these keys are left unconsumed for someone
    // else to handle.
    for (const auto code :
         {platform::key_code::kHome,
          platform::key_code::kEnd,
          platform::key_code::kLeftArrow,
          platform::key_code::kRightArrow}) {
        EXPECT_FALSE(bar().handlePlaybackKey(InputEvent::keyDown(code))) << code;
    }
    EXPECT_TRUE(seeks_.empty());
    EXPECT_TRUE(bar().handlePlaybackKey(InputEvent::keyDown(platform::key_code::kSpace)));
    EXPECT_EQ(playPauses_, 1);

    bar().onPlayPause = nullptr; // no one to play: Space is not taken either
    EXPECT_FALSE(bar().handlePlaybackKey(InputEvent::keyDown(platform::key_code::kSpace)));
}

TEST_F(LibraryMovieControlsTest, TheTimelinesKeyHookSendsItsKeysToTheBar)
{
    bar().setTimeline(50, 100);
    // Keys sent to the window go to its first responder, so the timeline needs the focus before
    // its key hook can pass anything on.
    window_.makeFirstResponder(&bar().timeline());
    window_.sendEvent(InputEvent::keyDown(platform::key_code::kRightArrow));
    EXPECT_EQ(seeks_, (std::vector<double>{60}));
}

// One drag: the state before the press, the press, the events waiting in the queue, and what must
// be seen during and after it. An empty seeks list means that the drag must not commit.
struct DragCase {
    const char* name;
    platform::LayoutDirection direction;
    double start; // the timeline's value before the press
    double pressX; // window x
    std::vector<std::pair<EventType, double>> queued;
    std::vector<std::string> shownTimes; // the current time at each change, during the drag
    std::vector<double> seeks;
    double endValue;
};

TEST_F(LibraryMovieControlsTest, ADragFollowsTheQueuedEventsAndSeeksOnceAtTheRelease)
{
    // On the knob, the press is at x 214 and the drag ends at 234. Keeping the 4-point offset
    // gives 60; without it the result would be 62. That press changes no value, so only the drag
    // adds a text. A press beside the knob is itself a change, hence the leading 0:10, and a
    // release at the last dragged place adds no further text.
    const std::vector<DragCase> cases = {
        // Pressed 4 points right of the knob's centre: the knob does not jump, and keeps that offset.
        {"on the knob",
         platform::LayoutDirection::LeftToRight,
         50,
         windowXOf(50) + 4,
         {{EventType::LeftMouseDragged, windowXOf(60) + 4}, {EventType::LeftMouseUp, windowXOf(60) + 4}},
         {"1:00"},
         {60},
         60},
        // Pressed beside the knob: the value under the pointer, then dragged from there.
        {"beside the knob",
         platform::LayoutDirection::LeftToRight,
         50,
         windowXOf(10),
         {{EventType::LeftMouseDragged, windowXOf(20)},
          {EventType::LeftMouseDragged, windowXOf(25)},
          {EventType::LeftMouseUp, windowXOf(25)}},
         {"0:10", "0:20", "0:25"},
         {25},
         25},
        // Right to left: near the left end is near the maximum.
        {"right to left",
         platform::LayoutDirection::RightToLeft,
         0,
         windowXOf(1),
         {{EventType::LeftMouseUp, windowXOf(1)}},
         {"1:39"},
         {99},
         99},
        // The queue runs dry before a release: no commit, no seek.
        {"cut off",
         platform::LayoutDirection::LeftToRight,
         50,
         windowXOf(10),
         {{EventType::LeftMouseDragged, windowXOf(30)}},
         {"0:10", "0:30"},
         {},
         30},
    };
    TimelineTap tap(bar());
    // The timeline's actions now go to the tap, which passes them on to the bar.
    bar().timeline().setTarget(platform::Target::object(tap));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The direction stays on the slider between rows, so it is set each time, before the
        // starting value.
        bar().timeline().setUserInterfaceLayoutDirection(c.direction);
        bar().setTimeline(c.start, 100);
        seeks_.clear();
        tap.shownTimes.clear();
        interactionsEnded_ = 0;
        // The whole gesture is queued in advance because mouseDown follows it to the end before it
        // returns.
        for (const auto& [type, x] : c.queued) {
            queueMouse(type, x);
        }
        // The expectations inside the hook run at every change, in the middle of the drag, where
        // the test body cannot look.
        tap.duringChange = [this] {
            EXPECT_TRUE(bar().isScrubbing());
            EXPECT_TRUE(bar().isInteracting());
            bar().setTimeline(5, 200); // the player's position update: ignored while dragged
        };
        bar().timeline().mouseDown(mouse(EventType::LeftMouseDown, c.pressX));
        // Removed once the drag is over, so that nothing later in the round runs it.
        tap.duringChange = nullptr;
        EXPECT_EQ(tap.shownTimes, c.shownTimes);
        EXPECT_EQ(seeks_, c.seeks);
        // A drag that was cut off keeps the value it had reached, here 30, although no seek was
        // reported.
        EXPECT_EQ(bar().timeline().value(), c.endValue);
        // The hook tried to set a length of 200 during the drag; a maximum of 100 shows that this
        // was not taken over.
        EXPECT_EQ(bar().timeline().maxValue(), 100);
        // The end of an interaction is reported along with a committed seek and not for a drag
        // that was cut off.
        EXPECT_EQ(interactionsEnded_, c.seeks.empty() ? 0 : 1);
        EXPECT_FALSE(bar().isScrubbing());
        EXPECT_TRUE(window_.mouseEvents().empty());
    }
}

TEST_F(LibraryMovieControlsTest, ADragCutOffByADisabledTimelineSeeksNowhere)
{
    TimelineTap tap(bar());
    bar().timeline().setTarget(platform::Target::object(tap));
    bar().setTimeline(50, 100);
    // Had the drag gone on, these two events would have ended it with a seek to 30.
    queueMouse(EventType::LeftMouseDragged, windowXOf(30));
    queueMouse(EventType::LeftMouseUp, windowXOf(30));
    tap.duringChange = [this] {
        bar().setTimeline(0, std::nullopt);
    }; // the movie went away
    // The press at 10 is already a change, so the hook disables the timeline before the queued
    // events are looked at.
    bar().timeline().mouseDown(mouse(EventType::LeftMouseDown, windowXOf(10)));
    EXPECT_TRUE(seeks_.empty());
    EXPECT_FALSE(bar().timeline().isEnabled());
    EXPECT_FALSE(bar().isScrubbing());
    EXPECT_EQ(interactionsEnded_, 0);
}

TEST_F(LibraryMovieControlsTest, AssistiveChangesSeekAtOnceAndTheVolumeReportsEveryChange)
{
    std::vector<float> volumes;
    bar().onVolume = [&](float volume) {
        volumes.push_back(volume);
    };
    bar().setTimeline(50, 100);
    // Up ten and down ten from 50 give 60 and 50, and then 12.5 is set directly. Each is reported
    // as a seek, unlike a value given through setTimeline, which seeks nowhere.
    EXPECT_TRUE(bar().timeline().accessibilityPerformIncrement());
    EXPECT_TRUE(bar().timeline().accessibilityPerformDecrement());
    bar().timeline().setAccessibilityValue(12.5);
    EXPECT_EQ(seeks_, (std::vector<double>{60, 50, 12.5}));
    // The spoken text drops the half second just as the visible one does.
    EXPECT_EQ(bar().timeline().accessibilityValueDescription(), "0:12 of 1:40");

    EXPECT_TRUE(bar().volume().accessibilityPerformDecrement());
    EXPECT_TRUE(bar().volume().accessibilityPerformDecrement());
    ASSERT_EQ(volumes.size(), 2U);
    // Compared with a float tolerance, because steps of 0.1 from 1 are not exact in binary.
    EXPECT_FLOAT_EQ(volumes[0], 0.9F);
    EXPECT_FLOAT_EQ(volumes[1], 0.8F);
}

TEST_F(LibraryMovieControlsTest, TheButtonsRaiseTheirCallbacks)
{
    std::vector<std::string> calls;
    bar().onPlayPause = [&] {
        calls.emplace_back("play");
    };
    bar().onStop = [&] {
        calls.emplace_back("stop");
    };
    bar().onPreviousChapter = [&] {
        calls.emplace_back("previous");
    };
    bar().onNextChapter = [&] {
        calls.emplace_back("next");
    };
    bar().onMute = [&] {
        calls.emplace_back("mute");
    };
    bar().onFullscreen = [&] {
        calls.emplace_back("fullscreen");
    };
    // A new bar has both chapter buttons disabled, and a click should reach all six.
    bar().setChapters(true, true);
    for (platform::Button* button :
         {&bar().playButton(),
          &bar().stopButton(),
          &bar().previousChapter(),
          &bar().nextChapter(),
          &bar().muteButton(),
          &bar().fullscreenButton()}) {
        EXPECT_TRUE(button->performClick()) << button->identifier();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"play", "stop", "previous", "next", "mute", "fullscreen"}));

    bar().setChapters(false, true);
    EXPECT_FALSE(bar().previousChapter().isEnabled());
    EXPECT_TRUE(bar().nextChapter().isEnabled());
    bar().onStop = nullptr; // a missing callback does nothing
    // The click itself still succeeds; there is merely nobody to tell.
    EXPECT_TRUE(bar().stopButton().performClick());
}

// The desktop draws a symbol only when its table names an icon for it (DesktopSymbols.h); the desktop's own tests
// check that each of those icons is in the installed theme.
TEST_F(LibraryMovieControlsTest, EverySymbolTheStripShowsHasADesktopIcon)
{
    // True when the desktop's table has an entry whose symbol equals the given name exactly.
    const auto known = [](const std::string& symbol) {
        const auto table = platform::desktopSymbols();
        return std::any_of(table.begin(), table.end(), [&symbol](const platform::DesktopSymbol& each) {
            return each.symbol == symbol;
        });
    };
    // The three low bits stand for playing, muted and full screen, so 0 to 7 covers all eight
    // combinations. For example, 5 is playing in full screen with the sound on.
    for (const int state : {0, 1, 2, 3, 4, 5, 6, 7}) {
        bar().setTransport((state & 1) != 0, (state & 2) != 0, 0.5F, (state & 4) != 0);
        for (platform::Button* button :
             {&bar().previousChapter(),
              &bar().playButton(),
              &bar().stopButton(),
              &bar().nextChapter(),
              &bar().muteButton(),
              &bar().fullscreenButton()}) {
            ASSERT_TRUE(button->image().has_value()) << button->identifier();
            EXPECT_TRUE(known(button->image()->symbolName()))
                << button->identifier() << " shows " << button->image()->symbolName();
        }
    }
}

TEST_F(LibraryMovieControlsTest, TheTransportShowsItsStateAndReplacesImagesOnlyWithTheirLabels)
{
    struct Case {
        bool playing;
        bool muted;
        bool fullscreen;
        std::string play;
        std::string mute;
        std::string fullscreenSymbol;
    };
    // Each row flips all three states at once, so every button has to change between the rows.
    for (const auto& c : std::vector<Case>{
             {true, true, true, "pause.fill", "speaker.slash.fill", "arrow.down.right.and.arrow.up.left"},
             {false, false, false, "play.fill", "speaker.wave.2.fill", "arrow.up.left.and.arrow.down.right"},
         }) {
        bar().setTransport(c.playing, c.muted, 0.5F, c.fullscreen);
        EXPECT_EQ(bar().playButton().image()->symbolName(), c.play);
        EXPECT_EQ(bar().muteButton().image()->symbolName(), c.mute);
        EXPECT_EQ(bar().fullscreenButton().image()->symbolName(), c.fullscreenSymbol);
    }
    // The last row of the loop left the transport stopped, which is the state read here.
    EXPECT_EQ(bar().playButton().toolTip(), "Play");
    bar().setTransport(true, true, 0.5F, true);
    EXPECT_EQ(bar().playButton().toolTip(), "Pause");
    EXPECT_EQ(bar().muteButton().accessibilityLabel(), "Unmute");
    EXPECT_EQ(bar().fullscreenButton().toolTip(), "Exit Full Screen");

    // The same labels again leave the images as they are.
    bar().playButton().setImage(std::nullopt);
    // Still playing, so the play button's label remains Pause and its emptied image is not filled
    // in again. Mute goes from on to off in the same call, so that button does get its new image.
    bar().setTransport(true, false, 0.5F, true);
    EXPECT_FALSE(bar().playButton().image().has_value());
    EXPECT_EQ(bar().muteButton().image()->symbolName(), "speaker.wave.2.fill");

    // The volume is held between 0 and 1, and NaN counts as 0. The in-range value 0.25 is exact
    // both as float and as double, which allows a plain comparison.
    const std::vector<std::pair<float, double>> volumes = {
        {0.25F, 0.25}, {1.5F, 1}, {-0.2F, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& [given, shown] : volumes) {
        bar().setTransport(false, false, given, false);
        EXPECT_EQ(bar().volume().value(), shown) << given;
    }
}

TEST_F(LibraryMovieControlsTest, AudioItemsAreToldApartByPosition)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> titles;
    };
    // Equal names get a number in brackets, while a name that occurs once stays plain. An empty
    // name becomes Track with the one-based position, so two nameless options still differ.
    const std::vector<Case> cases = {
        {{"English", "English", "Commentary"}, {"Audio", "English (1)", "English (2)", "Commentary"}},
        {{"", "French"}, {"Audio", "Track 1", "French"}},
        {{"", ""}, {"Audio", "Track 1", "Track 2"}},
        {{"Deutsch"}, {"Audio", "Deutsch"}},
    };
    for (const auto& c : cases) {
        std::vector<MediaSelectionOption> options;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            options.push_back(option(static_cast<int>(i), c.names[i]));
        }
        // Nothing is selected here, so any mark or shown title comes from the title item alone.
        bar().setAudioOptions(options, std::nullopt);
        EXPECT_EQ(itemTitles(bar().audio()), c.titles);
        EXPECT_EQ(bar().audio().menu().title(), "Audio tracks");
        EXPECT_FALSE(bar().audio().menu().autoenablesItems());
        EXPECT_EQ(bar().audio().titleOfShownItem(), "Audio");
        EXPECT_EQ(bar().audio().indexOfSelectedItem(), 0U);
        EXPECT_TRUE(bar().audio().isEnabled());
        // The title item carries no action, so picking it cannot report a track.
        EXPECT_TRUE(bar().audio().menu().itemAt(0)->action().empty());
        for (std::size_t i = 0; i < options.size(); ++i) {
            // Menu index 0 is the title, so option i sits at i + 1.
            const MenuItem* item = bar().audio().menu().itemAt(i + 1);
            EXPECT_EQ(item->action(), "audioSelected:");
            // The item carries the whole option, so a choice can be reported without mapping a
            // title back to a track; for equal names that would be ambiguous.
            EXPECT_EQ(std::any_cast<MediaSelectionOption>(item->representedObject()), options[i]);
        }
    }
}

TEST_F(LibraryMovieControlsTest, TheSameOptionsKeepTheMenuAndMoveTheMarks)
{
    const std::vector<MediaSelectionOption> options = {option(0, "English"), option(1, "Commentary")};
    bar().setAudioOptions(options, options[0]);
    // The menu's address serves as its identity: while it stays the same, the menu was updated in
    // place and not built again.
    const Menu* built = &bar().audio().menu();
    EXPECT_EQ(
        itemMarks(bar().audio()), (std::vector<ControlState>{ControlState::Off, ControlState::On, ControlState::Off}));
    EXPECT_EQ(bar().audio().toolTip(), "English");

    bar().setAudioOptions(options, options[1]);
    EXPECT_EQ(&bar().audio().menu(), built);
    EXPECT_EQ(
        itemMarks(bar().audio()), (std::vector<ControlState>{ControlState::Off, ControlState::Off, ControlState::On}));
    EXPECT_EQ(bar().audio().toolTip(), "Commentary");

    // With no selection the mark goes back to the title item and the tool tip to its general text.
    bar().setAudioOptions(options, std::nullopt);
    EXPECT_EQ(&bar().audio().menu(), built);
    EXPECT_EQ(
        itemMarks(bar().audio()), (std::vector<ControlState>{ControlState::On, ControlState::Off, ControlState::Off}));
    EXPECT_EQ(bar().audio().toolTip(), "Audio tracks");

    // Position and track id stay the same; a different display name alone is enough to need a new
    // menu.
    auto renamed = options;
    renamed[1].displayName = "Director";
    bar().setAudioOptions(renamed, renamed[1]);
    EXPECT_NE(&bar().audio().menu(), built);
    EXPECT_EQ(itemTitles(bar().audio()), (std::vector<std::string>{"Audio", "English", "Director"}));

    // No options: disabled, the title alone and marked.
    bar().setAudioOptions({}, std::nullopt);
    EXPECT_FALSE(bar().audio().isEnabled());
    EXPECT_EQ(itemTitles(bar().audio()), (std::vector<std::string>{"Audio"}));
    EXPECT_EQ(itemMarks(bar().audio()), (std::vector<ControlState>{ControlState::On}));
    EXPECT_EQ(bar().audio().titleOfShownItem(), "Audio");
    EXPECT_EQ(bar().audio().toolTip(), "Audio tracks");
}

TEST_F(LibraryMovieControlsTest, ChoosingAnAudioItemReportsItsOption)
{
    const std::vector<MediaSelectionOption> options = {option(0, "English"), option(1, "French")};
    bar().setAudioOptions(options, options[0]);
    // Choosing French must report the option at index 1, although English is still the one marked.
    EXPECT_TRUE(bar().audio().trackMenu({"French"}));
    ASSERT_EQ(audioChoices_.size(), 1U);
    EXPECT_EQ(audioChoices_[0], options[1]);
    // Returns false because the title item has no action to run, and the count below stays at one.
    EXPECT_FALSE(bar().audio().trackMenu({"Audio"})); // the title is no choice
    EXPECT_EQ(audioChoices_.size(), 1U);
}

TEST_F(LibraryMovieControlsTest, TheSubtitlePopUpShowsACopyUnderItsTitleOrHides)
{
    // The button row gives the pop-up a place only while it is shown.
    const auto* row = dynamic_cast<const platform::StackView*>(bar().subtitles().superview());
    ASSERT_NE(row, nullptr);
    // Asks the row afresh at each call, since the answer changes as the pop-up is shown and
    // hidden.
    const auto placed = [&] {
        const auto views = row->placedArrangedSubviews();
        return std::find(views.begin(), views.end(), &bar().subtitles()) != views.end();
    };
    EXPECT_FALSE(placed());
    auto menu = subtitleMenu();
    bar().setSubtitleMenu(menu.get());
    // A reference into the pop-up's current menu. It is used just up to the loop at the end, where
    // that menu is replaced and removed.
    const auto& installed = bar().subtitles().menu();
    EXPECT_FALSE(bar().subtitles().isHidden());
    EXPECT_TRUE(placed());
    EXPECT_NE(&installed, menu.get());
    // The empty title is the separator.
    EXPECT_EQ(
        itemTitles(bar().subtitles()), (std::vector<std::string>{"Subtitles", "Off", "English", "", "Appearance"}));
    EXPECT_TRUE(installed.itemAt(0)->action().empty());
    EXPECT_EQ(bar().subtitles().indexOfSelectedItem(), 0U);
    EXPECT_EQ(bar().subtitles().titleOfShownItem(), "Subtitles");
    EXPECT_EQ(installed.delegate(), &delegate_);
    const MenuItem* english = installed.itemAt(2);
    EXPECT_EQ(english->action(), "selectSubtitle:");
    // The copy points at the original target, not at the bar, so choices go straight to the menu's
    // owner.
    EXPECT_EQ(english->target(), platform::Target::object(target_));
    EXPECT_EQ(english->state(), ControlState::On);
    EXPECT_EQ(std::any_cast<int>(english->representedObject()), 2);
    ASSERT_NE(installed.itemAtTitlePath({"Appearance", "Large"}), nullptr);
    // The submenu is copied as well: the same path leads to a different item in each menu.
    EXPECT_NE(installed.itemAtTitlePath({"Appearance", "Large"}), menu->itemAtTitlePath({"Appearance", "Large"}));
    // Off, English, the separator and Appearance; the Subtitles title was added to the copy alone.
    EXPECT_EQ(menu->numberOfItems(), 4U); // the given menu is left alone

    // Choosing from the copy runs the original item's action.
    EXPECT_TRUE(bar().subtitles().trackMenu({"Appearance", "Large"}));
    EXPECT_EQ(target_.performed, (std::vector<std::string>{"selectAppearance:"}));

    // A menu without items is treated like no menu at all, so the pop-up never opens on a bare
    // title.
    const Menu empty;
    for (const Menu* hiding : {static_cast<const Menu*>(nullptr), &empty}) {
        // Shown again at the start of each round, so that the second round also has something to
        // hide.
        bar().setSubtitleMenu(menu.get());
        bar().setSubtitleMenu(hiding);
        EXPECT_TRUE(bar().subtitles().isHidden());
        EXPECT_FALSE(bar().subtitles().hasMenu());
        EXPECT_FALSE(placed());
    }
}

TEST_F(LibraryMovieControlsTest, EachMenuCallWritesTheInstalledMenuToTheJournal)
{
    // The bar's own first call: no options.
    ASSERT_EQ(menuLines("movieAudioTracks").size(), 1U);
    EXPECT_EQ(
        menuLines("movieAudioTracks")[0].dump(),
        R"({"event":"player","action":"menu","identifier":"movieAudioTracks","items":[{"title":"Audio","on":true}]})");

    // Two equal names, so the journal must carry the numbered titles that the user sees, not the
    // raw names.
    const std::vector<MediaSelectionOption> options = {option(0, "English"), option(1, "English")};
    bar().setAudioOptions(options, options[1]);
    bar().setAudioOptions(options, options[1]); // unchanged, written again
    const auto audio = menuLines("movieAudioTracks");
    // One line comes from the bar's construction and one from each of the two calls, even though
    // the second call changed nothing.
    ASSERT_EQ(audio.size(), 3U);
    // The raw string needs its own delimiter j, because the bracket and quote after "English (1"
    // would end a plain one.
    EXPECT_EQ(
        audio[2]["items"].dump(),
        R"j([{"title":"Audio","on":false},{"title":"English (1)","on":false},{"title":"English (2)","on":true}])j");

    auto menu = subtitleMenu();
    bar().setSubtitleMenu(menu.get());
    bar().setSubtitleMenu(nullptr);
    const auto subtitles = menuLines("movieSubtitles");
    ASSERT_EQ(subtitles.size(), 2U);
    // A separator is written as a bare "-", and a submenu as a nested items list.
    EXPECT_EQ(
        subtitles[0]["items"].dump(),
        R"([{"title":"Subtitles","on":false},{"title":"Off","on":false},{"title":"English","on":true},"-",)"
        R"({"title":"Appearance","on":false,"items":[{"title":"Large","on":false}]}])");
    // Hiding the pop-up writes a line too, with an empty list.
    EXPECT_EQ(subtitles[1]["items"].dump(), "[]");
}

TEST_F(LibraryMovieControlsTest, AnOpenMenuOfEitherPopUpKeepsTheBarInteractingUntilItCloses)
{
    std::vector<bool> interacting;
    // Notes what the bar says at the moment a menu opens. By then the bar must already count
    // itself as interacting.
    const auto token =
        kit().menuTracking().addObserver([&](Menu&) { interacting.push_back(bar().isInteracting()); }, [&](Menu&) {});
    const std::vector<MediaSelectionOption> options = {option(0, "English")};
    bar().setAudioOptions(options, options[0]);
    auto menu = subtitleMenu();
    bar().setSubtitleMenu(menu.get());

    // False because nothing was chosen, but opening and closing still counts as one interaction.
    EXPECT_FALSE(bar().audio().trackMenu({})); // opened and dismissed
    EXPECT_TRUE(bar().subtitles().trackMenu({"Off"}));
    EXPECT_EQ(interacting, (std::vector<bool>{true, true}));
    EXPECT_EQ(interactionsEnded_, 2);
    EXPECT_FALSE(bar().isInteracting());

    // A submenu counts as the pop-up's; it ends once.
    Menu& appearance = *bar().subtitles().menu().itemWithTitle("Appearance")->submenu();
    // Posted by hand to stand for a submenu that opens without its pop-up being tracked.
    kit().menuTracking().postBegan(appearance);
    EXPECT_TRUE(bar().isInteracting());
    kit().menuTracking().postEnded(appearance);
    kit().menuTracking().postEnded(appearance);
    // Two from the pop-ups and one from the submenu; the repeated end found nothing open and added
    // none.
    EXPECT_EQ(interactionsEnded_, 3);
    EXPECT_FALSE(bar().isInteracting());

    // A menu of another window, and the given menu the copy was made from, are not the bar's.
    platform::Window other{
        kit(), platform::Rect(0, 0, 300, 200), platform::WindowStyleMask{platform::WindowStyle::Titled}};
    auto elsewhere = std::make_shared<platform::PopUpButton>(platform::Rect(0, 0, 92, 22), true);
    elsewhere->setMenu(subtitleMenu());
    other.contentView().addSubview(elsewhere);
    // The same kind of menu, tracked through the same kit, so the bar has to look at whose menu it
    // is and not merely at whether one is open.
    elsewhere->trackMenu({});
    kit().menuTracking().postBegan(*menu);
    EXPECT_FALSE(bar().isInteracting());
    kit().menuTracking().postEnded(*menu);
    EXPECT_EQ(interactionsEnded_, 3);
    // The observer refers to a local vector, so it is taken off before that goes out of scope.
    kit().menuTracking().removeObserver(token);
}

TEST_F(LibraryMovieControlsTest, ScriptedAnswersChooseFromEachNewMenuInAMainQueueTask)
{
    // Answers wait under the pop-up's identifier and are used in order, one for each new menu: the
    // first audio menu gets French, the next one Klingon.
    answers().script("movieAudioTracks", Json::array({"French"}));
    answers().script("movieAudioTracks", Json::array({"Klingon"}));
    answers().script("movieSubtitles", Json::array({"Appearance", "Large"}));
    const std::vector<MediaSelectionOption> options = {option(0, "English"), option(1, "French")};

    bar().setAudioOptions(options, options[0]);
    EXPECT_TRUE(audioChoices_.empty()); // not before the task runs
    queue().runUntilIdle();
    ASSERT_EQ(audioChoices_.size(), 1U);
    EXPECT_EQ(audioChoices_[0], options[1]);
    EXPECT_EQ(interactionsEnded_, 1); // opened and closed as a person would

    bar().setAudioOptions(options, options[1]); // the same options: no new question
    queue().runUntilIdle();
    // Klingon and the subtitle answer are left, which shows that setting the same options again
    // used nothing up.
    EXPECT_EQ(answers().remaining().size(), 2U);

    // A different second name makes this a new menu, so the next audio answer is taken.
    const std::vector<MediaSelectionOption> others = {option(0, "English"), option(1, "German")};
    bar().setAudioOptions(others, others[0]); // "Klingon" names nothing: used up, nothing chosen
    queue().runUntilIdle();
    EXPECT_EQ(audioChoices_.size(), 1U);
    EXPECT_EQ(answers().problems().size(), 1U);

    auto menu = subtitleMenu();
    // Had this call asked, it would have used up the one subtitle answer, and the real menu after
    // it would have got none.
    bar().setSubtitleMenu(nullptr); // no menu: no question
    bar().setSubtitleMenu(menu.get());
    queue().runUntilIdle();
    EXPECT_EQ(target_.performed, (std::vector<std::string>{"selectAppearance:"}));
    EXPECT_TRUE(answers().remaining().empty());
}

TEST_F(LibraryMovieControlsTest, AnAnswerThatIsNotAListOfTitlesIsUsedUp)
{
    // A bare string, an empty list, a list holding a number, and null: none of them is a path of
    // titles.
    for (const Json& value : {Json("French"), Json::array(), Json::array({1}), Json(nullptr)}) {
        answers().script("movieAudioTracks", value);
    }
    const std::vector<MediaSelectionOption> options = {option(0, "English"), option(1, "French")};
    for (int i = 0; i < 4; ++i) {
        // Emptying the options first makes the next call build a new menu. Without this, rounds
        // two to four would see unchanged options and take no answer.
        bar().setAudioOptions({}, std::nullopt);
        bar().setAudioOptions(options, options[0]);
        queue().runUntilIdle();
    }
    EXPECT_TRUE(audioChoices_.empty());
    EXPECT_TRUE(answers().remaining().empty());
    // One problem for each malformed answer, so a bad script does not pass in silence.
    EXPECT_EQ(answers().problems().size(), 4U);
}

TEST_F(LibraryMovieControlsTest, AnAnswerForAHiddenBarAsksTheWindowToShowItFirst)
{
    answers().script("movieAudioTracks", Json::array({"French"}));
    bar().setHidden(true);
    // Replaces the fixture's callback. The bar has no means here of showing itself, so it reports
    // an ended interaction and relies on the owner to reveal it.
    bar().onInteractionEnded = [this] {
        ++interactionsEnded_;
        bar().setHidden(false); // the window reveals the bar
    };
    const std::vector<MediaSelectionOption> options = {option(0, "English"), option(1, "French")};
    bar().setAudioOptions(options, options[0]);
    queue().runUntilIdle();
    EXPECT_FALSE(bar().isHidden());
    // The answer is carried out once the bar is visible, within the same run of the queue.
    ASSERT_EQ(audioChoices_.size(), 1U);
    EXPECT_EQ(audioChoices_[0], options[1]);

    // A bar the window keeps hidden chooses nothing.
    answers().script("movieAudioTracks", Json::array({"English"}));
    bar().setHidden(true);
    // Without the callback nobody reveals the bar.
    bar().onInteractionEnded = nullptr;
    // Cleared so that the options after it count as a new menu and the waiting answer is taken.
    bar().setAudioOptions({}, std::nullopt);
    bar().setAudioOptions(options, options[1]);
    queue().runUntilIdle();
    EXPECT_EQ(audioChoices_.size(), 1U);
    // The answer is used up although it chose nothing, so it cannot turn up later against another
    // menu.
    EXPECT_TRUE(answers().remaining().empty());
}

} // namespace
} // namespace cvii::player
