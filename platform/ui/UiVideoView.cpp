#include "platform/ui/UiVideoView.h"

namespace cvii::platform {

Rect VideoView::pictureRect() const
{
    if (videoSource_ == nullptr) {
        return {};
    }
    const Rect own = bounds();
    const VideoRect fitted =
        fittedVideoRect(videoSource_->videoSize(), VideoRect{own.minX(), own.minY(), own.width(), own.height()});
    if (fitted.isEmpty()) {
        return {};
    }
    // Centred, so the same rectangle whichever way y runs.
    return {fitted.x, fitted.y, fitted.width, fitted.height};
}

} // namespace cvii::platform
