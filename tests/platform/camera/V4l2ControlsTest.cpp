// The automatic focus and exposure a V4L2 camera is given, on fake descriptions of what cameras offer.
#include "platform/camera/V4l2Controls.h"

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace cvii::platform {
namespace {

constexpr std::uint32_t kFocus = V4L2_CID_FOCUS_AUTO;
constexpr std::uint32_t kExposure = V4L2_CID_EXPOSURE_AUTO;

// An on/off control: its range is 0 to 1 and it has no menu items.
V4l2ControlOffer focus(bool settable = true)
{
    return V4l2ControlOffer{kFocus, settable, 0, 1, {}};
}

// The range stays 0 to 3 whatever the menu holds, so only the menu tells which modes the camera
// really has.
V4l2ControlOffer exposure(std::vector<std::int64_t> menu, bool settable = true)
{
    return V4l2ControlOffer{kExposure, settable, 0, 3, std::move(menu)};
}

TEST(V4l2AutomaticControls, WhatIsSetForWhatTheCameraOffers)
{
    struct Case {
        std::string name;
        std::vector<V4l2ControlOffer> offered;
        std::vector<V4l2ControlSetting> settings;
    };
    // Exposure is offered before focus in the "both" case, yet focus must be set first. When the
    // menu has full automatic it wins over aperture priority; manual and shutter priority are
    // never chosen, and without a usable mode exposure is left alone.
    const std::vector<Case> cases = {
        {"neither control", {}, {}},
        {"other controls only", {V4l2ControlOffer{V4L2_CID_BRIGHTNESS, true, 0, 255, {}}}, {}},
        {"both, focus first", {exposure({0, 1, 2, 3}), focus()}, {{kFocus, 1}, {kExposure, V4L2_EXPOSURE_AUTO}}},
        {"focus only", {focus()}, {{kFocus, 1}}},
        // The usual webcam menu: manual and aperture priority, which is automatic exposure time.
        {"exposure as manual or aperture priority",
         {exposure({V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY})},
         {{kExposure, V4L2_EXPOSURE_APERTURE_PRIORITY}}},
        {"exposure as manual only", {exposure({V4L2_EXPOSURE_MANUAL})}, {}},
        {"exposure as manual or shutter priority",
         {exposure({V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_SHUTTER_PRIORITY})},
         {}},
        {"read-only or disabled controls", {focus(false), exposure({0, 1}, false)}, {}},
        {"a focus control that cannot be on", {V4l2ControlOffer{kFocus, true, 0, 0, {}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(automaticControlSettings(c.offered), c.settings);
    }
}

// A camera as its driver describes it: its controls and their menu items, the values set on it in order, and the
// controls that refuse a new value.
class FakeCamera {
public:
    // `query` is handed back whole as the driver's description. `menuItems` holds the indices that
    // exist, which may leave gaps between the minimum and maximum.
    struct Control {
        v4l2_queryctrl query;
        std::set<std::uint32_t> menuItems;
    };

    // Fields not given here stay zero, and adding an id again replaces the earlier control.
    void add(
        std::uint32_t id, __u32 type, __s32 minimum, __s32 maximum, std::set<std::uint32_t> items = {}, __u32 flags = 0)
    {
        v4l2_queryctrl query{};
        query.id = id;
        query.type = type;
        query.minimum = minimum;
        query.maximum = maximum;
        query.flags = flags;
        controls_[id] = Control{query, std::move(items)};
    }
    // Refusing affects only the setting of a value; the control is still described as usual, like
    // a device that is busy.
    void refuse(std::uint32_t id) { refused_.insert(id); }

    // The returned function keeps a pointer to this camera, so the camera must outlive it.
    V4l2Ioctl ioctl()
    {
        return [this](unsigned long request, void* argument) {
            return call(request, argument);
        };
    }

    // Holds only the values that were accepted, in the order they arrived.
    std::vector<V4l2ControlSetting> set() const { return set_; }

private:
    int call(unsigned long request, void* argument)
    {
        if (request == VIDIOC_QUERYCTRL) {
            // The same struct carries the question and the answer: the id is read first, then the
            // whole struct is overwritten. Only exact ids are found, so walking the controls with
            // V4L2's "next control" flag would get EINVAL here.
            auto* query = static_cast<v4l2_queryctrl*>(argument);
            const auto found = controls_.find(query->id);
            if (found == controls_.end()) {
                return fail(EINVAL);
            }
            *query = found->second.query;
            return 0;
        }
        if (request == VIDIOC_QUERYMENU) {
            auto* item = static_cast<v4l2_querymenu*>(argument);
            const auto found = controls_.find(item->id);
            // Success alone says that the item exists; its name and the other fields are not
            // filled in.
            return found != controls_.end() && found->second.menuItems.count(item->index) != 0 ? 0 : fail(EINVAL);
        }
        // An unknown control gives EINVAL and a refused one EBUSY, and neither is recorded. The
        // value is not checked against the control's range or flags, so a wrong choice by the code
        // under test shows up in set() instead of being rejected.
        if (request == VIDIOC_S_CTRL) {
            const auto* control = static_cast<const v4l2_control*>(argument);
            if (controls_.count(control->id) == 0) {
                return fail(EINVAL);
            }
            if (refused_.count(control->id) != 0) {
                return fail(EBUSY);
            }
            set_.push_back({control->id, control->value});
            return 0;
        }
        // ENOTTY is the usual answer to a request a device does not know. Code that switched to
        // another V4L2 request, such as the extended controls, would fail here until the fake
        // learns it.
        return fail(ENOTTY);
    }

    // Follows the ioctl convention of returning -1 with the reason in errno.
    static int fail(int error)
    {
        errno = error;
        return -1;
    }

    std::map<std::uint32_t, Control> controls_;
    std::set<std::uint32_t> refused_;
    std::vector<V4l2ControlSetting> set_;
};

TEST(V4l2AutomaticControls, AWebcamGetsContinuousFocusAndAperturePriority)
{
    FakeCamera camera;
    // Brightness is there to prove that unrelated controls are neither reported nor changed.
    camera.add(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, 0, 255);
    // Menu items 0 and 2 are skipped by the driver, as UVC drivers do.
    camera.add(kExposure, V4L2_CTRL_TYPE_MENU, 0, 3, {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY});
    camera.add(kFocus, V4L2_CTRL_TYPE_BOOLEAN, 0, 1);
    // Focus is reported first although exposure was added first, and the menu lists only the items
    // the driver confirmed, 1 and 3 out of the range 0 to 3.
    EXPECT_EQ(
        queryAutomaticControls(camera.ioctl()),
        (std::vector<V4l2ControlOffer>{
            {kFocus, true, 0, 1, {}},
            {kExposure, true, 0, 3, {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY}},
        }));
    setAutomaticControls(camera.ioctl());
    EXPECT_EQ(
        camera.set(), (std::vector<V4l2ControlSetting>{{kFocus, 1}, {kExposure, V4L2_EXPOSURE_APERTURE_PRIORITY}}));
}

TEST(V4l2AutomaticControls, ACameraWithoutThemIsLeftAsItIs)
{
    FakeCamera fixedFocus;
    fixedFocus.add(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, 0, 255);
    // Minimum and maximum are both 1, the manual mode, so there is no automatic exposure to
    // choose.
    fixedFocus.add(kExposure, V4L2_CTRL_TYPE_MENU, 1, 1, {V4L2_EXPOSURE_MANUAL});
    setAutomaticControls(fixedFocus.ioctl());
    EXPECT_TRUE(fixedFocus.set().empty());

    FakeCamera inactive;
    // Both controls have suitable values, but one is flagged disabled and the other read-only, so
    // nothing may be set.
    inactive.add(kFocus, V4L2_CTRL_TYPE_BOOLEAN, 0, 1, {}, V4L2_CTRL_FLAG_DISABLED);
    inactive.add(kExposure, V4L2_CTRL_TYPE_MENU, 0, 3, {0, 1, 2, 3}, V4L2_CTRL_FLAG_READ_ONLY);
    setAutomaticControls(inactive.ioctl());
    EXPECT_TRUE(inactive.set().empty());
}

TEST(V4l2AutomaticControls, ARefusedSettingIsSkippedAndTheOtherStillSet)
{
    FakeCamera camera;
    camera.add(kFocus, V4L2_CTRL_TYPE_BOOLEAN, 0, 1);
    camera.add(kExposure, V4L2_CTRL_TYPE_MENU, 0, 3, {0, 1, 2, 3});
    // Focus is set first, so its EBUSY comes before exposure is tried and must not end the work
    // early.
    camera.refuse(kFocus);
    setAutomaticControls(camera.ioctl());
    EXPECT_EQ(camera.set(), (std::vector<V4l2ControlSetting>{{kExposure, V4L2_EXPOSURE_AUTO}}));
}

} // namespace
} // namespace cvii::platform
