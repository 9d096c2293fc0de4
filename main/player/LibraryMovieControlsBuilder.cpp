// The control strip's builder: its two rows of controls and their layout.
#include "main/player/LibraryMovieControls.h"
#include "main/player/internal/MovieControlsNames.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiStackView.h"

namespace cvii::player {

using namespace controls_names;

namespace {

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutOrientation;

// Text may not be squeezed below its natural width, so when the bar gets narrow the slider gives
// way and the time stays whole. Equal-width digits keep the label from changing size with each
// second that passes.
std::shared_ptr<platform::Label> makeTimeLabel(std::string text, std::string identifier)
{
    auto label = platform::Label::make(std::move(text));
    label->setFont(platform::Font::monospacedDigits(12, platform::FontWeight::Regular));
    label->setTextColor(platform::Color::secondaryLabel());
    label->setAlignment(platform::TextAlignment::Right);
    label->setCompressionResistancePriority(platform::kLayoutPriorityRequired, LayoutOrientation::Horizontal);
    label->setIdentifier(std::move(identifier));
    return label;
}

// A fixed width for `view`.
LayoutConstraint widthOf(platform::View& view, double width)
{
    return LayoutConstraint::fixed(view, LayoutAttribute::Width, width);
}

// At least `width` wide.
LayoutConstraint atLeastWide(platform::View& view, double width)
{
    // Starts as an equality and is then relaxed, so a short "0:59" still reserves the width while
    // a longer "10:00:00" can grow past it.
    LayoutConstraint constraint = LayoutConstraint::fixed(view, LayoutAttribute::Width, width);
    constraint.relation = platform::LayoutRelation::GreaterOrEqual;
    return constraint;
}

} // namespace

// Creates the timeline and both time labels as members and returns the row that holds them. It
// must run before layOutRows, which dereferences the labels.
std::shared_ptr<platform::View> LibraryMovieControls::makeTimelineRow()
{
    timeline_ = std::make_shared<MovieTrackingSlider>();
    // A placeholder range: no movie length is known yet, so the slider also starts disabled, with
    // the unknown-time text as its total.
    timeline_->setRange(0, 1);
    timeline_->setContinuous(true);
    timeline_->setEnabled(false);
    timeline_->setAction(std::string(kTimelineChanged));
    timeline_->setTarget(platform::Target::object(*this));
    timeline_->setAccessibilityRole(platform::AccessibilityRole::Slider);
    timeline_->setAccessibilityLabel("Movie timeline");
    timeline_->setAccessibilityStep(kTimelineStep);
    timeline_->setIdentifier("movieTimeline");
    // The slider is shared and its callbacks hold a raw `this`, so they could run after the bar is
    // gone. Each one checks this token before touching a member.
    const auto alive = lifetime_.watch();
    // The continuous action reports values during the drag; this separate callback marks the
    // drag's end, where timelineCommitted takes over.
    timeline_->setOnMouseCommit([this, alive] {
        if (alive) {
            timelineCommitted();
        }
    });
    // The order matters: `alive` is tested first, so with the bar gone the key is reported as not
    // consumed and no member is called.
    timeline_->setOnKey([this, alive](const platform::InputEvent& event) { return alive && handlePlaybackKey(event); });

    currentTime_ = makeTimeLabel("0:00", "movieCurrentTime");
    totalTime_ = makeTimeLabel(std::string(kUnknownTime), "movieTotalTime");
    auto row = platform::StackView::make(LayoutOrientation::Horizontal, {currentTime_, timeline_, totalTime_});
    row->setAlignment(LayoutAttribute::CenterY);
    row->setSpacing(9);

    return row;
}

// Creates the buttons, the volume slider and both pop-ups. Like makeTimelineRow it must run before
// layOutRows, which sets widths on the members made here.
std::shared_ptr<platform::View> LibraryMovieControls::makeButtonRow()
{
    const auto alive = lifetime_.watch();
    previousChapter_ = configure(std::string(kPreviousChapterPressed), "moviePreviousChapter");
    playButton_ = configure(std::string(kPlayPressed), "moviePlayPause");
    stopButton_ = configure(std::string(kStopPressed), "movieStop");
    nextChapter_ = configure(std::string(kNextChapterPressed), "movieNextChapter");
    // Only these three buttons have a fixed symbol and label. Play, mute and full screen get none
    // here because theirs depend on the state passed to setTransport.
    updateButton(*stopButton_, "stop.fill", "Stop and Return to Movie Gallery");
    updateButton(*previousChapter_, "backward.end.fill", "Previous Chapter");
    updateButton(*nextChapter_, "forward.end.fill", "Next Chapter");
    // Both chapter buttons stay disabled until setChapters says there is somewhere to go.
    previousChapter_->setEnabled(false);
    nextChapter_->setEnabled(false);

    muteButton_ = configure(std::string(kMutePressed), "movieMute");
    fullscreenButton_ = configure(std::string(kFullscreenPressed), "movieFullscreen");
    volume_ = std::make_shared<MovieTrackingSlider>();
    volume_->setRange(0, 1);
    volume_->setValue(1);
    volume_->setControlSize(platform::ControlSize::Small);
    volume_->setContinuous(true);
    volume_->setAction(std::string(kVolumeChanged));
    volume_->setTarget(platform::Target::object(*this));
    volume_->setAccessibilityRole(platform::AccessibilityRole::Slider);
    volume_->setAccessibilityLabel("Volume");
    volume_->setAccessibilityStep(0.1);
    volume_->setIdentifier("movieVolume");
    // Volume values already travel through the action while dragging, so the end of a drag only
    // has to be reported, not the value again.
    volume_->setOnMouseCommit([this, alive] {
        if (alive && onInteractionEnded) {
            onInteractionEnded();
        }
    });

    audio_ = std::make_shared<platform::PopUpButton>(platform::Rect(), true);
    audio_->setControlSize(platform::ControlSize::Small);
    audio_->setAccessibilityLabel(std::string(kAudioMenuTitle));
    audio_->setIdentifier(std::string(kAudioAnswer));
    subtitles_ = std::make_shared<platform::PopUpButton>(platform::Rect(), true);
    subtitles_->setControlSize(platform::ControlSize::Small);
    subtitles_->setAccessibilityLabel(std::string(kSubtitlesTitle));
    subtitles_->setToolTip(std::string(kSubtitlesTitle));
    subtitles_->setIdentifier(std::string(kSubtitlesAnswer));
    // Starts in the state that setSubtitleMenu(nullptr) produces: hidden and without a menu.
    subtitles_->setHidden(true);
    subtitles_->setMenu(nullptr);

    // An empty view that hugs its content weakly, so it soaks up the spare width. This pushes the
    // playback buttons to the leading edge and the sound, subtitle and full screen controls to the
    // trailing edge.
    auto spacer = std::make_shared<platform::View>();
    spacer->setContentHuggingPriority(platform::kLayoutPriorityDefaultLow, LayoutOrientation::Horizontal);
    auto row = platform::StackView::make(
        LayoutOrientation::Horizontal,
        {previousChapter_,
         playButton_,
         stopButton_,
         nextChapter_,
         spacer,
         muteButton_,
         volume_,
         audio_,
         subtitles_,
         fullscreenButton_});
    row->setAlignment(LayoutAttribute::CenterY);
    row->setSpacing(9);
    row->setDetachesHiddenViews(true); // the hidden subtitle pop-up takes no room

    return row;
}

// Stacks the two finished rows, adds them to the bar and fixes the sizes. It comes last, since the
// constraints refer to views from both rows and need them to be inside the bar.
void LibraryMovieControls::layOutRows(
    const std::shared_ptr<platform::View>& timelineRow, const std::shared_ptr<platform::View>& buttonRow)
{
    auto rows = platform::StackView::make(LayoutOrientation::Vertical, {timelineRow, buttonRow});
    rows->setSpacing(4);
    // Without this, constraints derived from the view's frame would compete with the edge
    // constraints below.
    rows->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(rows);
    // Trailing and bottom offsets are negative because they run inward from the far edge. In a bar
    // 600 wide the rows get 600 - 12 - 12 = 576. With subtitles shown, six buttons of 30 plus 72,
    // 68 and 92 make 412, and nine gaps of 9 add 81, so the spacer keeps 576 - 493 = 83. The
    // timeline has no width of its own and takes what the labels leave.
    platform::View::activate({
        atLeastWide(*currentTime_, 50),
        atLeastWide(*totalTime_, 50),
        widthOf(*volume_, 72),
        widthOf(*audio_, 68),
        widthOf(*subtitles_, 92),
        // Both rows stretched to the column's width.
        LayoutConstraint::equal(*timelineRow, LayoutAttribute::Width, *rows),
        LayoutConstraint::equal(*buttonRow, LayoutAttribute::Width, *rows),
        LayoutConstraint::equal(*rows, LayoutAttribute::Top, *this, 5),
        LayoutConstraint::equal(*rows, LayoutAttribute::Bottom, *this, -7),
        LayoutConstraint::equal(*rows, LayoutAttribute::Leading, *this, 12),
        LayoutConstraint::equal(*rows, LayoutAttribute::Trailing, *this, -12),
    });
}

// Makes a button without a title whose action is sent to this bar's perform. The width constraint
// concerns the button alone, so it can be activated before the button has a parent view.
std::shared_ptr<platform::Button> LibraryMovieControls::configure(std::string action, std::string identifier)
{
    auto button = platform::Button::make({}, std::move(action), platform::Target::object(*this));
    button->setBezelStyle(platform::BezelStyle::TexturedRounded);
    button->setIdentifier(std::move(identifier));
    platform::View::activate({widthOf(*button, 30)});
    return button;
}

} // namespace cvii::player
