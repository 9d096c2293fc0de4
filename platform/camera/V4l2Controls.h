// The automatic controls a V4L2 camera is given before it streams: continuous focus and automatic exposure, each
// only where the camera offers it; a camera without them is left as it is. The decision is a pure function of
// what the camera says about its controls; the device is reached through one ioctl call, which tests replace.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace cvii::platform {

// What a camera says about one of its controls (VIDIOC_QUERYCTRL, and VIDIOC_QUERYMENU for a menu).
struct V4l2ControlOffer {
    std::uint32_t id = 0; // V4L2_CID_*
    bool settable = false; // neither disabled nor read-only
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::vector<std::int64_t> menu; // a menu control's listed values; empty for any other control

    friend bool operator==(const V4l2ControlOffer&, const V4l2ControlOffer&) = default;
};

// One value to set (VIDIOC_S_CTRL).
struct V4l2ControlSetting {
    std::uint32_t id = 0;
    std::int32_t value = 0;

    friend bool operator==(const V4l2ControlSetting&, const V4l2ControlSetting&) = default;
};

// The settings for `offered`, focus first: V4L2_CID_FOCUS_AUTO on (1) when it is settable and 1 lies within its
// range; V4L2_CID_EXPOSURE_AUTO at V4L2_EXPOSURE_AUTO when its menu lists that, else at
// V4L2_EXPOSURE_APERTURE_PRIORITY (automatic exposure time, the fixed iris of most cameras) when listed. Manual and
// shutter-priority exposure are no automatic exposure: nothing is set then. Other controls are ignored.
std::vector<V4l2ControlSetting> automaticControlSettings(const std::vector<V4l2ControlOffer>& offered);

// One ioctl on the camera's descriptor: answers the call's result (-1 with errno set on failure).
using V4l2Ioctl = std::function<int(unsigned long request, void* argument)>;

// The offers of the focus and exposure controls the camera has (a control it does not know is left out).
std::vector<V4l2ControlOffer> queryAutomaticControls(const V4l2Ioctl& ioctl);

// Queries, decides and sets, in that order; a setting the camera refuses is skipped silently, as the camera then
// keeps what it had.
void setAutomaticControls(const V4l2Ioctl& ioctl);

} // namespace cvii::platform
