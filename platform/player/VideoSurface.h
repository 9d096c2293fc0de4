// Where a movie's picture goes: its display size and the rectangle it takes in a surface.
#pragma once

namespace cvii::platform {

// A movie's display size (sample aspect applied), in pixels; zero when there is no picture.
struct VideoSize {
    double width = 0;
    double height = 0;

    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    friend bool operator==(const VideoSize&, const VideoSize&) = default;
};

// A rectangle in a surface's points, y down from its top left.
struct VideoRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    friend bool operator==(const VideoRect&, const VideoRect&) = default;
};

// The picture of `display` scaled to fit inside `bounds` with its aspect kept, centred; empty when either is.
VideoRect fittedVideoRect(VideoSize display, VideoRect bounds);

} // namespace cvii::platform
