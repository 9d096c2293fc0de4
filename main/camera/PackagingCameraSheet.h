// The camera sheet in the UI kit: the message line, the camera picker, the preview with the guide over it, the
// help row for access problems and the bottom row with "Reset learned framing" and "Cancel", coloured by the
// page's palette. It is the camera's view side (PackagingCameraHost) and the target of its controls, which it
// hands to the camera. Main thread. The camera holds the sheet; the sheet holds the camera only weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/camera/PackagingAcquisitionGuide.h"
#include "main/camera/PackagingCamera.h"
#include "platform/core/Clock.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/ui/UiAction.h"
#include "platform/ui/UiVideoView.h"

namespace cvii::platform {
class Button;
class Label;
class PopUpButton;
class Sound;
class StackView;
class UiKit;
class View;
class Window;
} // namespace cvii::platform

namespace cvii::camera {

inline constexpr const char* kSheetTitle = "Scan packaging barcode";
inline constexpr const char* kResetToolTip =
    "Reset framing learned from successful reads on this camera. No photos or barcode numbers are recorded.";

class PackagingCameraSheet final
    : public PackagingCameraHost
    , public platform::ActionTarget {
public:
    struct Feedback {
        // The confirmation sound, played at volume 0.65; none: a confirmed read is silent.
        std::function<platform::Sound*()> shutter;
        // Opens an address in the user's programs.
        std::function<void(const std::string&)> openUrl;
    };

    PackagingCameraSheet(platform::UiKit& kit, Feedback feedback);
    ~PackagingCameraSheet() override;
    PackagingCameraSheet(const PackagingCameraSheet&) = delete;
    PackagingCameraSheet& operator=(const PackagingCameraSheet&) = delete;

    // Builds the sheet with `palette`'s colours, begins it on `parent` and lets `camera` ask for access; the
    // camera's completion is `completion`. Once per sheet.
    void present(
        platform::Window& parent,
        const std::shared_ptr<PackagingCamera>& camera,
        const std::optional<Palette>& palette,
        PackagingCamera::Completion completion);

    // PackagingCameraHost.
    void setGuideState(GuideState state, bool force) override;
    void setGuideRegion(const NormalizedRect& region) override;
    void showPreviewFrame(const GreyFrame& frame) override;
    void setNote(const std::string& text, bool emphasised) override;
    void setLayout(const SheetLayout& layout, bool keepSettings) override;
    void setCameraItems(const std::vector<std::string>& names, std::optional<std::size_t> selected) override;
    std::optional<std::size_t> selectedCamera() const override;
    void setTitle(const std::string& title) override;
    void playCaptured() override;
    void closeSheet() override;
    void openUrl(const std::string& url) override;

    // The controls' actions: "cancelScan", "changeCamera", "openCameraSettings", "retryAccess",
    // "resetLearnedFraming".
    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const platform::ActionSender& sender) override;

    // The sheet window; nullptr once the sheet has closed (a camera serves one request, so it is let go then).
    platform::Window* sheet() const { return sheet_.get(); }
    platform::Label& note() const { return *note_; }
    platform::PopUpButton& cameras() const { return *cameras_; }
    // The preview draws previewPicture(); the guide view fills it and holds the outline, a bordered view at the
    // guide's rectangle in the colour, opacity and line width of its state.
    platform::VideoView& preview() const { return *preview_; }
    platform::View& guideView() const { return *guideView_; }
    platform::View& guideOutline() const { return *guideOutline_; }
    const PackagingAcquisitionGuide& guide() const { return guide_; }
    // The preview's picture: the newest camera frame, for the video view that draws it.
    GreyFrameSource& previewPicture() { return previewPicture_; }
    platform::StackView& cameraHelp() const { return *cameraHelp_; }
    platform::Button& cameraSettings() const { return *cameraSettings_; }
    platform::Button& retryCamera() const { return *retryCamera_; }
    platform::Button& resetFraming() const { return *resetFraming_; }
    platform::Button& cancel() const { return *cancel_; }

private:
    void layOutGuide();
    void drawGuide();
    double pulseOpacity() const;
    void stopPulse();
    void releaseClosedSheet();

    platform::UiKit& kit_;
    Feedback feedback_;
    std::weak_ptr<PackagingCamera> camera_;
    std::unique_ptr<platform::Window> sheet_;
    bool closed_ = false;
    bool performing_ = false; // inside a control's action: the window is let go once the action has returned
    std::shared_ptr<platform::Label> note_;
    std::shared_ptr<platform::PopUpButton> cameras_;
    std::shared_ptr<platform::VideoView> preview_;
    std::shared_ptr<platform::View> guideView_;
    std::shared_ptr<platform::View> guideOutline_;
    GreyFrameSource previewPicture_;
    PackagingAcquisitionGuide guide_;
    std::shared_ptr<platform::StackView> cameraHelp_;
    std::shared_ptr<platform::Button> cameraSettings_;
    std::shared_ptr<platform::Button> retryCamera_;
    std::shared_ptr<platform::Button> resetFraming_;
    std::shared_ptr<platform::Button> cancel_;
    platform::TimerId pulseTimer_ = 0; // draws the pulsing guide again, while it pulses
    platform::Clock::SteadyTime pulseStart_;
    platform::LifetimeToken lifetime_; // last: the pulse's timer tasks see it invalidated first
};

} // namespace cvii::camera
