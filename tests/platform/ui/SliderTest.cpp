/*
 * Presses and drags a slider with made-up events and checks the values it sends, the commits and
 * its geometry. A press runs a loop inside mouseDown that takes drags and the release from the
 * window's event queue, so tests post those events before pressing or let a waiter supply them.
 * The loop ends with a commit on release, or without one when input runs out or the slider is
 * disabled. A recorder notes the value at each action and can run a hook in the middle of the
 * loop. Other tests cover values set from code, assistive changes, keys and the journal.
 */
#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UiSlider.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

// A slider 220 points wide at (100, 10) in its window's content: with the regular knob (20 points) the bar runs
// from x = 10 to x = 210 in the slider, so over the range 0 to 100 a value v sits at x = 10 + 2v.
constexpr double kLeft = 100;
constexpr double kTop = 10;

// Records each action with the slider's value at that moment.
class ValueRecorder final : public ActionTarget {
public:
    // Binds to the fixture's pointer itself, so that pointer must be declared before the recorder
    // and outlive it.
    explicit ValueRecorder(const Slider*& slider)
        : slider_(slider)
    {
    }
    bool respondsTo(std::string_view action) const override { return action == "changed:"; }
    void perform(std::string_view /*action*/, const ActionSender& sender) override
    {
        // The slider sends itself as a View pointer, so the recorded one is converted to the same
        // type before the addresses are compared.
        EXPECT_EQ(std::get<View*>(sender), static_cast<const View*>(slider_));
        values.push_back(slider_->value());
        // Runs after the value is noted, so whatever the hook does to the slider cannot alter this
        // entry.
        if (onChange) {
            onChange();
        }
    }

    std::vector<double> values;
    std::function<void()> onChange;

private:
    const Slider*& slider_;
};

class SliderTest : public UiKitTest {
protected:
    SliderTest()
    {
        slider_->setRange(0, 100);
        slider_->setIdentifier("movieTimeline");
        slider_->setAction("changed:");
        slider_->setTarget(Target::object(recorder_));
        // Commits are counted apart from actions: a drag may send many values but commits at most
        // once.
        slider_->setOnMouseCommit([this] { ++commits_; });
        window_.contentView().addSubview(slider_);
    }

    // Takes x in the slider's own coordinates and turns it into a window position at half the
    // slider's height. For x = 110 the event lies at (210, 20).
    static InputEvent at(EventType type, double x) { return InputEvent::mouse(type, Point{kLeft + x, kTop + 10}); }
    static InputEvent pressAt(double x) { return at(EventType::LeftMouseDown, x); }
    // Returns only after the tracking loop has ended, so events posted after this call come too
    // late for it.
    void press(double x) { slider_->mouseDown(pressAt(x)); }
    // This name hides the queue() without arguments that other tests of the kit use, so that one
    // cannot be called plainly in this fixture.
    void queue(EventType type, double x) { window_.mouseEvents().post(at(type, x)); }

    Window window_{kit(), Rect(0, 0, 600, 200), WindowStyleMask{WindowStyle::Titled}};
    std::shared_ptr<Slider> slider_ = std::make_shared<Slider>(Rect(kLeft, kTop, 220, 20));
    // Read through a reference by the recorder below, so it has to be set first.
    const Slider* sliderPointer_ = slider_.get();
    ValueRecorder recorder_{sliderPointer_};
    int commits_ = 0;
};

// One press with the events already waiting behind it. Positions are in the slider's coordinates,
// and a step that leaves the value as it was adds nothing to the values sent.
struct TrackingCase {
    const char* name;
    LayoutDirection direction;
    double start;
    double pressX;
    std::vector<std::pair<EventType, double>> events;
    std::vector<double> sent; // the values the action saw, in order
    bool committed;
};

TEST_F(SliderTest, TrackingFollowsTheQueuedDragsAndCommitsOnlyOnRelease)
{
    using enum EventType;
    // Left to right the value is (x - 10) / 2, so 110 gives 50 and 160 gives 75; right to left it
    // is (210 - x) / 2, so 60 gives 75. A press on the knob keeps its offset: at value 50 the
    // centre is 110, a press at 115 is 5 off, and a drag to 135 puts the centre at 130, value 60.
    // The release sets a value as well, which is where the last 50 of the fourth case comes from.
    const std::vector<TrackingCase> cases = {
        {"press beside the knob puts the value under the pointer",
         LayoutDirection::LeftToRight,
         0,
         110,
         {{LeftMouseDragged, 160}, {LeftMouseUp, 160}},
         {50, 75},
         true},
        {"press on the knob keeps the pointer's offset from its centre",
         LayoutDirection::LeftToRight,
         50,
         115,
         {{LeftMouseDragged, 135}, {LeftMouseUp, 135}},
         {60},
         true},
        {"drags past either end are held to the range",
         LayoutDirection::LeftToRight,
         0,
         -50,
         {{LeftMouseDragged, 500}, {LeftMouseDragged, -500}, {LeftMouseUp, -500}},
         {100, 0},
         true},
        {"right to left the minimum lies at the right end",
         LayoutDirection::RightToLeft,
         0,
         60,
         {{LeftMouseDragged, 10}, {LeftMouseUp, 110}},
         {75, 100, 50},
         true},
        {"right to left, a press on the knob does not move it",
         LayoutDirection::RightToLeft,
         25,
         162,
         {{LeftMouseDragged, 112}, {LeftMouseUp, 112}},
         {50},
         true},
        {"an empty queue ends the loop without a commit",
         LayoutDirection::LeftToRight,
         0,
         60,
         {{LeftMouseDragged, 110}},
         {25, 50},
         false},
        {"a release where the press was commits without a change",
         LayoutDirection::LeftToRight,
         0,
         110,
         {{LeftMouseUp, 110}},
         {50},
         true},
    };
    for (const TrackingCase& test : cases) {
        SCOPED_TRACE(test.name);
        slider_->setUserInterfaceLayoutDirection(test.direction);
        slider_->setValue(test.start);
        // The rows share one slider and recorder, so both records start afresh before the press.
        recorder_.values.clear();
        commits_ = 0;
        for (const auto& [type, x] : test.events) {
            queue(type, x);
        }

        press(test.pressX);

        EXPECT_EQ(recorder_.values, test.sent);
        EXPECT_EQ(commits_, test.committed ? 1 : 0);
        EXPECT_FALSE(slider_->isMouseTracking());
        // The loop took every event of the row, the release included.
        EXPECT_TRUE(window_.mouseEvents().empty());
        EXPECT_EQ(window_.firstResponder(), slider_.get());
    }
}

TEST_F(SliderTest, EventsOfOtherKindsStayQueuedAndEventsAfterTheReleaseAreLeftForLater)
{
    // Stands first in the queue, yet the loop passes over it, since it takes drags and releases
    // only. The release at 60 then gives 25 and ends the loop before the last drag is looked at.
    queue(EventType::LeftMouseDown, 200);
    queue(EventType::LeftMouseUp, 60);
    queue(EventType::LeftMouseDragged, 200);

    press(110);

    EXPECT_EQ(recorder_.values, (std::vector<double>{50, 25}));
    EXPECT_EQ(commits_, 1);
    ASSERT_EQ(window_.mouseEvents().size(), 2U);
    // Asking for this kind alone picks out the press that was left behind; its position shows that
    // it is the one posted first.
    const auto left = window_.mouseEvents().nextEvent({EventType::LeftMouseDown});
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->locationInWindow.x, kLeft + 200);
}

TEST_F(SliderTest, AWaiterLetsTheLoopWaitForInputThatArrivesWhileTheButtonIsHeld)
{
    // As a desktop delivers a person's drag: one event per wait, then the release; the headless kit sets no waiter.
    EXPECT_FALSE(window_.mouseEvents().hasWaiter());
    std::vector<std::pair<EventType, double>> arriving = {
        {EventType::LeftMouseDragged, 160}, {EventType::LeftMouseDragged, 210}, {EventType::LeftMouseUp, 210}};
    int waits = 0;
    // Called when the loop finds the queue empty. True means that an event has been posted and the
    // loop may look again; false means that no more will come.
    window_.mouseEvents().setWaiter([&] {
        ++waits;
        // Keeps a loop that goes on asking after the release from waiting for ever.
        if (arriving.empty()) {
            return false;
        }
        queue(arriving.front().first, arriving.front().second);
        arriving.erase(arriving.begin());
        return true;
    });

    press(110);

    EXPECT_EQ(recorder_.values, (std::vector<double>{50, 75, 100}));
    EXPECT_EQ(commits_, 1);
    // One wait for each arriving event. The release ends the loop, so there is no fourth; it came
    // at 210, where the value was already 100, and sent nothing.
    EXPECT_EQ(waits, 3);
    EXPECT_FALSE(slider_->isMouseTracking());
}

TEST_F(SliderTest, AWaiterThatSaysNoMoreInputWillComeEndsTheLoopWithoutACommit)
{
    int waits = 0;
    window_.mouseEvents().setWaiter([&] {
        ++waits;
        if (waits == 1) {
            queue(EventType::LeftMouseDragged, 160);
            return true;
        }
        return false; // the button was let go where the window could not see it
    });

    press(110);

    // The press gives 50 and the one drag 75. Both values stay sent, although the lost release
    // means no commit.
    EXPECT_EQ(recorder_.values, (std::vector<double>{50, 75}));
    EXPECT_EQ(commits_, 0);
    EXPECT_EQ(waits, 2);
}

TEST_F(SliderTest, DisablingTheSliderDuringADragCutsTheLoopOffWithoutACommit)
{
    // The hook runs inside the tracking loop, so the slider is disabled in the middle of its own
    // drag.
    recorder_.onChange = [this] {
        if (slider_->value() >= 50) {
            slider_->setEnabled(false);
        }
    };
    queue(EventType::LeftMouseDragged, 60);
    queue(EventType::LeftMouseDragged, 110);
    queue(EventType::LeftMouseDragged, 160);
    queue(EventType::LeftMouseUp, 160);

    // Lands on the knob at value 0 and sends nothing. The drags to 60 and 110 send 25 and 50, and
    // at 50 the hook disables the slider.
    press(10);

    EXPECT_EQ(recorder_.values, (std::vector<double>{25, 50}));
    EXPECT_EQ(commits_, 0);
    EXPECT_FALSE(slider_->isMouseTracking());
    // The drag to 160 and the release were not taken once the slider was disabled.
    EXPECT_EQ(window_.mouseEvents().size(), 2U);
}

TEST_F(SliderTest, APressIsIgnoredWhileDisabledOutsideAWindowOrWithoutRoomForTheBar)
{
    // A press that was wrongly accepted would take this release, so finding it still queued at the
    // end shows that no loop ran.
    queue(EventType::LeftMouseUp, 110);

    slider_->setEnabled(false);
    press(110);
    slider_->setEnabled(true);

    auto loose = std::make_shared<Slider>(Rect(kLeft, kTop, 220, 20));
    loose->setAction("changed:");
    loose->setTarget(Target::object(recorder_));
    loose->mouseDown(pressAt(110));

    // At 20 points wide the regular knob fills the slider, leaving a bar of no length on which to
    // place a value.
    slider_->setFrame(Rect(kLeft, kTop, 20, 20));
    EXPECT_EQ(slider_->barRect().width(), 0);
    press(5);

    EXPECT_TRUE(recorder_.values.empty());
    EXPECT_EQ(commits_, 0);
    EXPECT_EQ(loose->value(), 0);
    EXPECT_EQ(window_.mouseEvents().size(), 1U);
    // A refused press does not take the keyboard focus either.
    EXPECT_EQ(window_.firstResponder(), nullptr);
}

TEST_F(SliderTest, AValueSetFromCodeSendsNoActionAndStaysInTheRange)
{
    slider_->setValue(40);
    slider_->setValue(250);
    EXPECT_EQ(slider_->value(), 100);
    // NaN has no place in the range, so the value stays as it was instead of being held to an end.
    slider_->setValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(slider_->value(), 100);
    // Narrowing the range pulls the value along, from 100 down to 10.
    slider_->setRange(0, 10);
    EXPECT_EQ(slider_->value(), 10);
    // A range with an infinite end is refused, and the earlier maximum stays.
    slider_->setRange(0, std::numeric_limits<double>::infinity());
    EXPECT_EQ(slider_->maxValue(), 10);

    EXPECT_TRUE(recorder_.values.empty());
}

TEST_F(SliderTest, BarAndKnobFollowTheValueTheControlSizeAndTheDirection)
{
    struct Case {
        ControlSize size;
        LayoutDirection direction;
        double value;
        Rect bar;
        Rect knob;
    };
    // The bar is inset by half a knob at each end, so the knob's centre can reach both. A small
    // knob of 16 leaves 220 - 16 = 204 points from x = 8; value 50 puts the centre at 110 and the
    // knob's left edge at 102. Its top is (20 - 16) / 2 = 2.
    const std::vector<Case> cases = {
        {ControlSize::Regular, LayoutDirection::LeftToRight, 0, Rect(10, 8, 200, 4), Rect(0, 0, 20, 20)},
        {ControlSize::Regular, LayoutDirection::LeftToRight, 100, Rect(10, 8, 200, 4), Rect(200, 0, 20, 20)},
        {ControlSize::Regular, LayoutDirection::RightToLeft, 25, Rect(10, 8, 200, 4), Rect(150, 0, 20, 20)},
        {ControlSize::Small, LayoutDirection::LeftToRight, 50, Rect(8, 8, 204, 4), Rect(102, 2, 16, 16)},
        {ControlSize::Mini, LayoutDirection::LeftToRight, 50, Rect(6, 8, 208, 4), Rect(104, 4, 12, 12)},
    };
    for (const Case& test : cases) {
        slider_->setControlSize(test.size);
        slider_->setUserInterfaceLayoutDirection(test.direction);
        slider_->setValue(test.value);
        EXPECT_EQ(slider_->barRect(), test.bar) << test.value;
        EXPECT_EQ(slider_->knobRect(), test.knob) << test.value;
    }
}

TEST_F(SliderTest, AssistiveValuesAndStepsSendTheActionOnlyWhenFreeToMove)
{
    slider_->setAccessibilityStep(10);
    slider_->setValue(95);

    // 95 + 10 would be 105, so 100 is set and sent. The next increment still returns true, as the
    // slider is free to move though already at its end.
    EXPECT_TRUE(slider_->accessibilityPerformIncrement()); // held to 100
    EXPECT_TRUE(slider_->accessibilityPerformIncrement()); // no change: no action
    EXPECT_TRUE(slider_->accessibilityPerformDecrement());
    // Whole and floating-point numbers are both taken. The text "50" and infinity are ignored, so
    // 12.5 remains.
    slider_->setAccessibilityValue(std::any(42));
    slider_->setAccessibilityValue(std::any(12.5));
    slider_->setAccessibilityValue(std::any(std::string("50")));
    slider_->setAccessibilityValue(std::any(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(slider_->accessibilityValue(), 12.5);

    slider_->setEnabled(false);
    EXPECT_FALSE(slider_->accessibilityPerformIncrement());
    EXPECT_FALSE(slider_->accessibilityPerformDecrement());
    slider_->setAccessibilityValue(std::any(70.0));

    EXPECT_EQ(recorder_.values, (std::vector<double>{100, 90, 42, 12.5}));
}

TEST_F(SliderTest, AssistiveChangesAreRefusedWhileTheUserDrags)
{
    std::vector<bool> answers;
    // The action is sent from within the tracking loop, so these calls arrive while the slider is
    // held. Had 99 been accepted, it would show among the recorded values.
    recorder_.onChange = [&] {
        answers.push_back(slider_->accessibilityPerformIncrement());
        slider_->setAccessibilityValue(std::any(99.0));
    };
    queue(EventType::LeftMouseUp, 110);

    press(60);

    // One refusal for the press and one for the release, so the slider still counts as tracked
    // while the release's action is sent.
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(recorder_.values, (std::vector<double>{25, 50}));
}

TEST_F(SliderTest, TheKeyHookTakesWhatItConsumesAndPassesTheRestUp)
{
    // As the slider's superview it receives the keys that the slider passes up.
    class KeyCatcher final : public View {
    public:
        void keyDown(const InputEvent& event) override { passed.push_back(event.keyCode); }
        std::vector<std::uint16_t> passed;
    };
    auto holder = std::make_shared<KeyCatcher>();
    window_.contentView().addSubview(holder);
    holder->addSubview(slider_);
    std::vector<std::uint16_t> seen;
    // True tells the slider that the key is consumed, which stops it there; false sends it on to
    // the superview. The hook sees both keys either way.
    slider_->setOnKey([&](const InputEvent& event) {
        seen.push_back(event.keyCode);
        return event.keyCode == key_code::kSpace;
    });

    slider_->keyDown(InputEvent::keyDown(key_code::kSpace));
    slider_->keyDown(InputEvent::keyDown(key_code::kLeftArrow));

    EXPECT_EQ(seen, (std::vector<std::uint16_t>{key_code::kSpace, key_code::kLeftArrow}));
    EXPECT_EQ(holder->passed, (std::vector<std::uint16_t>{key_code::kLeftArrow}));
}

TEST_F(SliderTest, EachTrackingLoopIsJournalled)
{
    // Used up by the first press, so the second finds an empty queue and ends without a commit.
    queue(EventType::LeftMouseUp, 160);
    press(110);
    press(60);

    const auto lines = journalLines();
    ASSERT_GE(lines.size(), 2U);
    // The journal holds the value at the end of the loop: 75 from the release at 160, not the 50
    // of the press.
    EXPECT_EQ(
        lines[lines.size() - 2],
        R"({"event":"control","action":"slider-tracked","identifier":"movieTimeline","value":75,"committed":true})");
    EXPECT_EQ(
        lines.back(),
        R"({"event":"control","action":"slider-tracked","identifier":"movieTimeline","value":25,"committed":false})");
}

} // namespace
} // namespace cvii::platform::test_ui
