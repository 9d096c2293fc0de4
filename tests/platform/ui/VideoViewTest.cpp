// The video view type: a plain view to the headless kit that, unlike a plain view, takes its window's keys.
#include <memory>

#include "platform/ui/UiVideoView.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

class VideoViewTest : public UiKitTest {};

TEST_F(VideoViewTest, AVideoViewCanBeItsWindowsFirstResponderWhereAPlainViewCannot)
{
    Window window(kit(), Rect(0, 0, 640, 360), WindowStyleMask{WindowStyle::Titled});
    auto video = std::make_shared<VideoView>(Rect(0, 0, 640, 360));
    auto plain = std::make_shared<View>(Rect(0, 0, 10, 10));
    window.contentView().addSubview(video);
    window.contentView().addSubview(plain);

    EXPECT_FALSE(window.makeFirstResponder(plain.get()));
    EXPECT_TRUE(window.makeFirstResponder(video.get()));
    EXPECT_EQ(window.firstResponder(), video.get());
    EXPECT_EQ(video->accessibilityRole(), AccessibilityRole::Group);
    window.sendEvent(InputEvent::keyDown(key_code::kSpace)); // passed up and dropped at the root, as for any view
    EXPECT_EQ(window.firstResponder(), video.get());
}

} // namespace
} // namespace cvii::platform::test_ui
