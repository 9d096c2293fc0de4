// A view that shows moving pictures: the player's and the camera's screens. It draws the pictures of its video
// source fitted into its bounds with their aspect kept (black around them, and black while there is no source or
// no picture). The headless kit keeps the source as a value; a drawing backend draws its frames, again each time
// the source announces a new one.
#pragma once

#include "platform/core/VideoFrames.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {

// Takes keys (the player's shortcuts) when its window makes it the first responder. Main thread only.
class VideoView : public View {
public:
    using View::View;

    bool acceptsFirstResponder() const override { return true; }

    // The source whose pictures the view shows; none at first. The source must outlive the view or be unset
    // (nullptr) before it goes.
    VideoFrameSource* videoSource() const { return videoSource_; }
    void setVideoSource(VideoFrameSource* source) { changeLook(videoSource_, source); }

    // Where the picture is drawn, in the view's coordinates: the source's picture fitted into the bounds and
    // centred; the zero rectangle without a source or a picture.
    Rect pictureRect() const;

private:
    VideoFrameSource* videoSource_ = nullptr;
};

} // namespace cvii::platform
