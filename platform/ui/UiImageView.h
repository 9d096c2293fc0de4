// A view showing one image.
#pragma once

#include <optional>

#include "platform/ui/UiImage.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {

enum class ImageScaling {
    ProportionallyDown, // shrink to fit, keeping the aspect ratio, never enlarge (the default)
    AxesIndependently, // fill the view, stretching
    None, // draw at the image's size
    ProportionallyUpOrDown, // fit the view, keeping the aspect ratio
};

class ImageView final : public View {
public:
    ImageView() = default;
    explicit ImageView(Image image)
        : image_(std::move(image))
    {
    }

    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image) { changeLook(image_, std::move(image)); }
    ImageScaling scaling() const { return scaling_; }
    void setScaling(ImageScaling scaling) { changeLook(scaling_, scaling); }

protected:
    AccessibilityRole defaultAccessibilityRole() const override { return AccessibilityRole::Image; }

private:
    std::optional<Image> image_;
    ImageScaling scaling_ = ImageScaling::ProportionallyDown;
};

} // namespace cvii::platform
