/*
 * Puts a camera scan on screen as a sheet and carries requests both ways: the camera calls in to
 * change text, layout, picture and guide, and clicks go back to it through perform(). The
 * constructor makes the views, present() wires them, begins the sheet and starts the camera, and
 * closeSheet() ends it. Guide changes, and frames of a new size, end in drawGuide(), which also
 * starts and stops the pulse's timer. closed_ and performing_ together decide when the window is
 * destroyed; sheet_ is null from then on.
 */
#include "main/camera/PackagingCameraSheet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"
#include "platform/ui/UiButton.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiSound.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiVideoView.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowStyle.h"

namespace cvii::camera {

namespace {

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutOrientation;

constexpr double kPreviewHeight = 300;
constexpr double kInset = 18;
constexpr double kSpacing = 12;
constexpr double kShutterVolume = 0.65;
constexpr double kPulseSeconds = 0.24; // one way of the guide's pulse
constexpr double kPulseLow = 0.25; // the pulse's lowest opacity
constexpr std::chrono::milliseconds kPulseFrame{33}; // how often a pulsing guide is drawn again

// Searching is reached by leaving the switch, so a value outside the three named states gives it
// too and every path has a result.
PackagingAcquisitionGuide::State guideStateOf(GuideState state)
{
    switch (state) {
    case GuideState::Acquiring:
        return PackagingAcquisitionGuide::State::Acquiring;
    case GuideState::Confirmed:
        return PackagingAcquisitionGuide::State::Confirmed;
    case GuideState::Searching:
        break;
    }
    return PackagingAcquisitionGuide::State::Searching;
}

} // namespace

// The views have shared pointers of their own here, so setters such as setNote() still have
// something to work on after the window is gone. guide_ gets a callback that asks for reduced
// motion when called, not a value read once; it refers to `kit` and must not run once the kit is
// gone.
PackagingCameraSheet::PackagingCameraSheet(platform::UiKit& kit, Feedback feedback)
    : kit_(kit)
    , feedback_(std::move(feedback))
    , sheet_(std::make_unique<platform::Window>(
          kit,
          platform::Rect(0, 0, 600, 460),
          platform::WindowStyleMask{platform::WindowStyle::Titled},
          platform::BackingStore::Buffered,
          false))
    , note_(platform::Label::makeWrapping(CameraTexts::kIntro))
    , cameras_(std::make_shared<platform::PopUpButton>())
    , preview_(std::make_shared<platform::VideoView>())
    , guideView_(std::make_shared<platform::View>())
    , guideOutline_(std::make_shared<platform::View>())
    , previewPicture_(kit.mainQueue())
    , guide_([&kit] { return kit.backend().reduceMotion(); })
    , cameraHelp_(std::make_shared<platform::StackView>(LayoutOrientation::Horizontal))
    , cameraSettings_(std::make_shared<platform::Button>("Open Camera Settings"))
    , retryCamera_(std::make_shared<platform::Button>("Try Again"))
    , resetFraming_(std::make_shared<platform::Button>("Reset learned framing"))
    , cancel_(std::make_shared<platform::Button>("Cancel"))
{
    preview_->setIdentifier("preview");
    guideView_->setIdentifier("acquisitionGuide");
    guideOutline_->setIdentifier("acquisitionGuideOutline");
    guideOutline_->setWantsLayer(true);
    guideView_->addSubview(guideOutline_);
    preview_->setVideoSource(&previewPicture_);
    // The guide sits on the picture as drawn (aspect-fit in the preview), not on the whole preview; there is
    // nothing to sit on before the first frame.
    guide_.setMappedRect([this](const NormalizedRect& region) {
        // Reads the picture's size and the bounds on each call and keeps no copy; that is why
        // showPreviewFrame() lays the guide out again when the size changes.
        return mappedRect(previewPicture_.videoSize(), guideView_->bounds(), region);
    });
}

PackagingCameraSheet::~PackagingCameraSheet()
{
    // The picture goes with the sheet; the preview may be held a little longer by its window.
    stopPulse();
    preview_->setVideoSource(nullptr);
}

void PackagingCameraSheet::present(
    platform::Window& parent,
    const std::shared_ptr<PackagingCamera>& camera,
    const std::optional<Palette>& palette,
    PackagingCamera::Completion completion)
{
    camera_ = camera;
    if (!sheet_ || closed_) {
        return;
    }
    const platform::Color background =
        paletteColor(palette, "background").value_or(platform::Color::windowBackground());
    const platform::Color text = paletteColor(palette, "text").value_or(platform::Color::label());
    const platform::Color accent =
        paletteColor(palette, "accent").value_or(platform::Color::named("controlAccentColor"));
    const platform::Target self = platform::Target::object(*this);

    sheet_->setTitle(kSheetTitle);
    sheet_->setBackgroundColor(background);
    note_->setTextColor(text);
    note_->setFont(platform::Font::system(14));
    platform::View& content = sheet_->contentView();
    content.setWantsLayer(true);
    content.layer()->backgroundColor = background;
    content.layer()->borderColor = accent;
    content.layer()->borderWidth = 1;
    cameras_->setFont(platform::Font::system(14));
    cancel_->setAction("cancelScan");
    cancel_->setTarget(self);
    cancel_->setKeyEquivalent(std::string(platform::kEscapeKey));
    cameraSettings_->setAction("openCameraSettings");
    cameraSettings_->setTarget(self);
    retryCamera_->setAction("retryAccess");
    retryCamera_->setTarget(self);
    cameraHelp_->addArrangedSubview(cameraSettings_);
    cameraHelp_->addArrangedSubview(retryCamera_);
    cameraHelp_->setAlignment(LayoutAttribute::CenterX);
    cameraHelp_->setSpacing(kSpacing);
    // Hidden views give up their place in every stack here: the sheet's heights hold only what is shown.
    cameraHelp_->setDetachesHiddenViews(true);
    // These three start hidden, so only the message and the bottom row take up room until the
    // camera asks for more through setLayout(). The first content height of 200 below goes with
    // that.
    cameraHelp_->setHidden(true);
    cameras_->setHidden(true);
    preview_->setHidden(true);
    resetFraming_->setAction("resetLearnedFraming");
    resetFraming_->setTarget(self);
    resetFraming_->setToolTip(kResetToolTip);
    auto bottom = platform::StackView::make(LayoutOrientation::Horizontal, {resetFraming_, cancel_});
    bottom->setSpacing(kSpacing);
    bottom->setDetachesHiddenViews(true);
    auto stack =
        platform::StackView::make(LayoutOrientation::Vertical, {note_, cameras_, preview_, cameraHelp_, bottom});
    stack->setSpacing(kSpacing);
    stack->setDetachesHiddenViews(true);
    stack->setEdgeInsets(platform::EdgeInsets{kInset, kInset, kInset, kInset});
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    content.addSubview(stack);
    platform::View::activate({
        LayoutConstraint::equal(*stack, LayoutAttribute::Leading, content),
        LayoutConstraint::equal(*stack, LayoutAttribute::Trailing, content),
        LayoutConstraint::equal(*stack, LayoutAttribute::Top, content),
        LayoutConstraint::equal(*stack, LayoutAttribute::Bottom, content),
        LayoutConstraint::equal(*note_, LayoutAttribute::Width, *stack, -2 * kInset),
        LayoutConstraint::equal(*preview_, LayoutAttribute::Width, *stack, -2 * kInset),
        LayoutConstraint::fixed(*preview_, LayoutAttribute::Height, kPreviewHeight),
    });
    preview_->setWantsLayer(true);
    preview_->layer()->backgroundColor = platform::Color::black();
    // The kit lays nothing out: the preview gets the size its constraints give it in the sheet's width.
    preview_->setFrame(platform::Rect(0, 0, 600 - (2 * kInset), kPreviewHeight));
    guide_.setAccent(accent);
    guide_.setState(PackagingAcquisitionGuide::State::Searching, true);
    guideView_->setFrame(preview_->bounds());
    preview_->addSubview(guideView_);
    layOutGuide();
    cameras_->setAction("changeCamera");
    cameras_->setTarget(self);
    sheet_->setContentSize(platform::Size{600, 200});
    // The sheet goes up before the camera starts, so a camera that resizes or closes it from
    // begin() finds it already on its parent.
    parent.beginSheet(*sheet_, nullptr);
    camera->begin(std::move(completion));
}

// The order matters: the guide view takes the preview's present bounds, the guide is laid out in
// them, and only then is the outline drawn.
void PackagingCameraSheet::layOutGuide()
{
    guideView_->setFrame(preview_->bounds());
    guide_.layout(guideView_->bounds());
    drawGuide();
}

// The outline as a bordered view with rounded corners, solid or dashed: hidden while it has no place (no picture
// yet). While it pulses, its opacity follows the pulse.
void PackagingCameraSheet::drawGuide()
{
    const GuideOutline& outline = guide_.outline();
    guideOutline_->setFrame(outline.path);
    // Written as "not greater than 0" so that a NaN size hides the outline as well.
    guideOutline_->setHidden(!(outline.path.width() > 0) || !(outline.path.height() > 0));
    // A copy, so that scaling the alpha does not build up in the guide's own outline from one draw
    // to the next.
    platform::Color stroke = outline.stroke;
    stroke.alpha *= outline.pulsing ? pulseOpacity() : outline.opacity;
    platform::ViewLayer& layer = *guideOutline_->layer();
    layer.borderColor = stroke;
    layer.borderWidth = outline.lineWidth;
    layer.cornerRadius = outline.cornerRadius;
    layer.borderDashPattern = outline.dashPattern;
    // The timer calls drawGuide() itself, so the test for 0 keeps one timer and one starting
    // moment for the whole pulse. Starting afresh at each frame would hold the opacity near its
    // lowest value.
    if (outline.pulsing && pulseTimer_ == 0) {
        pulseStart_ = kit_.clock().steadyNow();
        pulseTimer_ = kit_.mainQueue().addTimer(
            kPulseFrame, platform::TimerRepeat::Repeating, platform::kCommonModes, [this, alive = lifetime_.watch()] {
                // A tick that comes after the sheet object is destroyed must not touch `this`, so
                // the watch is tested first.
                if (alive) {
                    drawGuide();
                }
            });
    } else if (!outline.pulsing) {
        stopPulse();
    }
}

// The pulse: from 0.25 up to 1 in 0.24 s and back down in as long, over and over, from the moment it began.
double PackagingCameraSheet::pulseOpacity() const
{
    const double seconds = std::chrono::duration<double>(kit_.clock().steadyNow() - pulseStart_).count();
    // At 0.36 s the phase is 0.36 / 0.24 = 1.5, on the way down, so rising is 0.5 and the opacity
    // 0.25 + 0.75 * 0.5 = 0.625. The max is needed because fmod keeps the sign of its argument,
    // and a negative phase would give less than kPulseLow.
    const double phase = std::fmod(std::max(seconds, 0.0), 2 * kPulseSeconds) / kPulseSeconds; // 0 to 2
    const double rising = phase <= 1 ? phase : 2 - phase;
    return kPulseLow + ((1 - kPulseLow) * rising);
}

// Puts the id back to 0 as it cancels, so repeated calls do nothing more and drawGuide() can start
// a new pulse later.
void PackagingCameraSheet::stopPulse()
{
    if (pulseTimer_ != 0) {
        kit_.mainQueue().cancelTimer(std::exchange(pulseTimer_, 0));
    }
}

void PackagingCameraSheet::setGuideState(GuideState state, bool force)
{
    guide_.setState(guideStateOf(state), force);
    drawGuide();
}

void PackagingCameraSheet::setGuideRegion(const NormalizedRect& region)
{
    guide_.setRegion(region);
    layOutGuide();
}

// The guide's place depends on the picture's size, not its content, so most frames need no layout.
// The old size has to be read before show() replaces it.
void PackagingCameraSheet::showPreviewFrame(const GreyFrame& frame)
{
    const platform::VideoSize before = previewPicture_.videoSize();
    previewPicture_.show(frame);
    if (previewPicture_.videoSize() != before) {
        layOutGuide();
    }
}

void PackagingCameraSheet::setNote(const std::string& text, bool emphasised)
{
    note_->setText(text);
    if (emphasised) {
        note_->setFont(platform::Font::boldSystem(18));
    }
}

// `keepSettings` leaves the settings button as it was, while the row around it still follows
// `layout.help`. After the window is gone the views are still set and only the resize is skipped.
void PackagingCameraSheet::setLayout(const SheetLayout& layout, bool keepSettings)
{
    preview_->setHidden(!layout.preview);
    cameras_->setHidden(!layout.picker);
    if (!keepSettings) {
        cameraSettings_->setHidden(!layout.settings);
    }
    cameraHelp_->setHidden(!layout.help);
    if (sheet_) {
        sheet_->setContentSize(platform::Size{static_cast<double>(layout.width), static_cast<double>(layout.height)});
    }
}

// Positions in `names` are positions in the menu, so selectedCamera() answers an index into the
// list last given here. A `selected` past the end is passed over.
void PackagingCameraSheet::setCameraItems(const std::vector<std::string>& names, std::optional<std::size_t> selected)
{
    cameras_->removeAllItems();
    for (const auto& name : names) {
        cameras_->addItem(name);
    }
    if (selected && *selected < names.size()) {
        cameras_->selectItem(*selected);
    }
}

std::optional<std::size_t> PackagingCameraSheet::selectedCamera() const
{
    return cameras_->indexOfSelectedItem();
}

void PackagingCameraSheet::setTitle(const std::string& title)
{
    if (sheet_) {
        sheet_->setTitle(title);
    }
}

void PackagingCameraSheet::playCaptured()
{
    platform::Sound* shutter = feedback_.shutter ? feedback_.shutter() : nullptr;
    if (shutter != nullptr) {
        shutter->setVolume(kShutterVolume);
        shutter->play();
    }
}

// closed_ is set before the window is touched, so a further call, even one made from inside these
// steps, returns at once. During a control's action the window is only taken off the screen, as
// the code that delivered the click may still be running in it; perform() then lets it go.
void PackagingCameraSheet::closeSheet()
{
    if (!sheet_ || closed_) {
        return;
    }
    closed_ = true;
    stopPulse();
    if (platform::Window* parent = sheet_->sheetParent()) {
        parent->endSheet(*sheet_);
    }
    sheet_->orderOut();
    if (!performing_) {
        releaseClosedSheet();
    }
}

void PackagingCameraSheet::releaseClosedSheet()
{
    // Steps of the camera that are still queued may outlive the application's kit; the window must not.
    if (closed_) {
        sheet_.reset();
    }
}

void PackagingCameraSheet::openUrl(const std::string& url)
{
    if (feedback_.openUrl) {
        feedback_.openUrl(url);
    }
}

// The names tie three places together: setAction() in present(), this list and the branches in
// perform(). A new control needs its name in all of them.
bool PackagingCameraSheet::respondsTo(std::string_view action) const
{
    return action == "cancelScan" || action == "changeCamera" || action == "openCameraSettings" ||
        action == "retryAccess" || action == "resetLearnedFraming";
}

void PackagingCameraSheet::perform(std::string_view action, const platform::ActionSender& /*sender*/)
{
    // The locked pointer keeps the camera alive until the action has returned, even if the action
    // drops its other owners.
    const auto camera = camera_.lock();
    if (!camera) {
        return;
    }
    performing_ = true;
    if (action == "cancelScan") {
        camera->cancelScan();
    } else if (action == "changeCamera") {
        camera->changeCamera();
    } else if (action == "openCameraSettings") {
        camera->openCameraSettings();
    } else if (action == "retryAccess") {
        camera->retryAccess();
    } else if (action == "resetLearnedFraming") {
        camera->resetLearnedFraming();
    }
    // Lets go of a window that closeSheet() left standing during the action; if the sheet is still
    // open, the release does nothing.
    performing_ = false;
    releaseClosedSheet();
}

} // namespace cvii::camera
