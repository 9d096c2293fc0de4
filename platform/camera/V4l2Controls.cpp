/*
 * Asks a camera driver, through the given ioctl function, what it reports about its autofocus and
 * exposure controls, turns the answers into settings and writes those back. Querying, choosing and
 * writing are separate steps joined only by plain values, so the choice itself needs no device. A
 * control that is absent, cannot be set or has no suitable value drops out along the way, and the
 * other one is still handled. No state is kept between calls.
 */
#include "platform/camera/V4l2Controls.h"

#include <algorithm>
#include <optional>

#include <linux/videodev2.h>

namespace cvii::platform {

namespace {

// Menus of these controls hold a handful of items; a driver answering more is not believed further.
constexpr std::int64_t kMaxMenuItems = 64;

bool lists(const V4l2ControlOffer& offer, std::int64_t value)
{
    return std::find(offer.menu.begin(), offer.menu.end(), value) != offer.menu.end();
}

std::optional<V4l2ControlSetting> focusSetting(const V4l2ControlOffer& offer)
{
    // The range alone decides here, not a menu: a control reporting 0 to 1 is switched on, one
    // reporting 0 to 0 is left alone.
    if (!offer.settable || offer.minimum > 1 || offer.maximum < 1) {
        return std::nullopt;
    }
    return V4l2ControlSetting{V4L2_CID_FOCUS_AUTO, 1};
}

std::optional<V4l2ControlSetting> exposureSetting(const V4l2ControlOffer& offer)
{
    if (!offer.settable) {
        return std::nullopt;
    }
    // The order is the preference, and the first listed mode wins. A menu of 1 and 3 (manual and
    // aperture priority) gives 3; a menu of 1 alone gives no setting.
    for (const int mode : {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY}) {
        if (lists(offer, mode)) {
            return V4l2ControlSetting{V4L2_CID_EXPOSURE_AUTO, mode};
        }
    }
    return std::nullopt;
}

std::optional<V4l2ControlOffer> queryControl(const V4l2Ioctl& ioctl, std::uint32_t id)
{
    v4l2_queryctrl query{};
    query.id = id;
    // An answer that carries another id does not describe this control, so it counts as absent
    // just like a failed call.
    if (ioctl(VIDIOC_QUERYCTRL, &query) < 0 || query.id != id) {
        return std::nullopt;
    }
    V4l2ControlOffer offer;
    offer.id = id;
    offer.settable = (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) == 0;
    offer.minimum = query.minimum;
    offer.maximum = query.maximum;
    if (query.type == V4L2_CTRL_TYPE_MENU) {
        // Items a driver skips (EINVAL) are not offered.
        const std::int64_t last = std::min<std::int64_t>(query.maximum, query.minimum + kMaxMenuItems - 1);
        // The item index is unsigned in the ioctl, so a negative minimum starts at 0. With minimum
        // 0 and maximum 1000, last is 63 and at most 64 calls are made. The 64-bit sums keep a
        // minimum near the 32-bit limit from overflowing.
        for (std::int64_t index = std::max<std::int64_t>(query.minimum, 0); index <= last; ++index) {
            v4l2_querymenu item{};
            item.id = id;
            item.index = static_cast<std::uint32_t>(index);
            if (ioctl(VIDIOC_QUERYMENU, &item) == 0) {
                offer.menu.push_back(index);
            }
        }
    }
    return offer;
}

} // namespace

std::vector<V4l2ControlSetting> automaticControlSettings(const std::vector<V4l2ControlOffer>& offered)
{
    std::vector<V4l2ControlSetting> settings;
    for (const std::uint32_t id : {std::uint32_t{V4L2_CID_FOCUS_AUTO}, std::uint32_t{V4L2_CID_EXPOSURE_AUTO}}) {
        const auto offer =
            std::find_if(offered.begin(), offered.end(), [id](const V4l2ControlOffer& o) { return o.id == id; });
        if (offer == offered.end()) {
            continue;
        }
        const auto setting = id == V4L2_CID_FOCUS_AUTO ? focusSetting(*offer) : exposureSetting(*offer);
        if (setting) {
            settings.push_back(*setting);
        }
    }
    return settings;
}

std::vector<V4l2ControlOffer> queryAutomaticControls(const V4l2Ioctl& ioctl)
{
    std::vector<V4l2ControlOffer> offers;
    for (const std::uint32_t id : {std::uint32_t{V4L2_CID_FOCUS_AUTO}, std::uint32_t{V4L2_CID_EXPOSURE_AUTO}}) {
        if (auto offer = queryControl(ioctl, id)) {
            offers.push_back(std::move(*offer));
        }
    }
    return offers;
}

void setAutomaticControls(const V4l2Ioctl& ioctl)
{
    for (const V4l2ControlSetting& setting : automaticControlSettings(queryAutomaticControls(ioctl))) {
        v4l2_control control{};
        control.id = setting.id;
        control.value = setting.value;
        static_cast<void>(ioctl(VIDIOC_S_CTRL, &control));
    }
}

} // namespace cvii::platform
