// The video view type: a plain view to the headless kit that, unlike a plain view, takes its window's keys, and
// keeps the source whose picture it shows and where that picture is drawn.
#include <memory>
#include <string>
#include <vector>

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

TEST_F(VideoViewTest, TheHeadlessKitCountsAVideoViewsFrameAsDrawnAtOnce)
{
    Window window(kit(), Rect(0, 0, 640, 360), WindowStyleMask{WindowStyle::Titled});
    auto video = std::make_shared<VideoView>(Rect(0, 0, 640, 360));
    window.contentView().addSubview(video);
    int drawn = 0;
    const Subscription watch = kit().whenVideoFrameDrawn(*video, [&drawn] { ++drawn; });
    EXPECT_EQ(drawn, 1) << "answered before the call returns: nothing is drawn here";
}

// A source of a picture of a given size that draws nothing.
class SizedSource final : public VideoFrameSource {
public:
    explicit SizedSource(VideoSize size)
        : size_(size)
    {
    }
    Subscription observeNewFrame(std::function<void()> /*callback*/) override { return {}; }
    Status drawFrame(const PixelBuffer& /*target*/) override { return {}; }
    VideoSize videoSize() const override { return size_; }

private:
    VideoSize size_;
};

TEST(VideoViewPicture, ThePictureIsTheSourcesFittedAndCentredInTheBounds)
{
    struct Case {
        std::string what;
        Rect frame;
        VideoSize picture;
        Rect drawn;
    };
    const std::vector<Case> cases{
        {"a wide picture gets bars above and below", Rect(10, 20, 400, 300), {1920, 1080}, Rect(0, 37.5, 400, 225)},
        {"a tall picture gets bars left and right", Rect(0, 0, 400, 300), {300, 600}, Rect(125, 0, 150, 300)},
        {"the same aspect fills the view", Rect(0, 0, 640, 360), {1280, 720}, Rect(0, 0, 640, 360)},
        {"no picture yet", Rect(0, 0, 640, 360), {}, Rect()},
        {"an empty view", Rect(0, 0, 0, 360), {1280, 720}, Rect()},
    };
    for (const Case& c : cases) {
        SizedSource source(c.picture);
        VideoView view(c.frame);
        EXPECT_EQ(view.pictureRect(), Rect()) << c.what << ": no source";
        view.setVideoSource(&source);
        EXPECT_EQ(view.videoSource(), &source);
        EXPECT_EQ(view.pictureRect(), c.drawn) << c.what;
        view.setVideoSource(nullptr);
        EXPECT_EQ(view.pictureRect(), Rect()) << c.what << ": source unset";
    }
}

} // namespace
} // namespace cvii::platform::test_ui
