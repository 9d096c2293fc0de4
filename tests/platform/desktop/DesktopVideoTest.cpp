// A kit video view on the desktop: the source's picture drawn fitted into the view with black bars, the right way
// up and opaque, under the view's subviews, drawn again when the source announces a new frame, and black without a
// source or a picture.
#include "platform/desktop/DesktopVideo.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/DesktopSnapshots.h"
#include "platform/ui/UiVideoView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"

namespace cvii::platform::test_desktop {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kBlack{0, 0, 0};

// A picture of four coloured quarters (top left, top right, bottom left, bottom right), drawn into any buffer
// size. It leaves the fourth byte of each pixel 0, as a decoder may.
class QuarterSource final : public VideoFrameSource {
public:
    VideoSize size{200, 100};
    std::array<Rgb, 4> quarters{kRed, kGreen, kBlue, kWhite};
    int draws = 0;

    void announce() { subscribers_.notify(); }

    Subscription observeNewFrame(std::function<void()> callback) override
    {
        return subscribers_.add(std::move(callback));
    }
    Status drawFrame(const PixelBuffer& target) override
    {
        ++draws;
        for (int y = 0; y < target.height; ++y) {
            for (int x = 0; x < target.width; ++x) {
                const Rgb& rgb = quarters[(y >= target.height / 2 ? 2 : 0) + (x >= target.width / 2 ? 1 : 0)];
                std::uint8_t* at = target.data + static_cast<std::size_t>(y) * target.stride + x * 4;
                const bool bgr = target.format == PixelFormat::Bgr0;
                at[0] = bgr ? rgb[2] : rgb[0];
                at[1] = rgb[1];
                at[2] = bgr ? rgb[0] : rgb[2];
                at[3] = 0;
            }
        }
        return {};
    }
    VideoSize videoSize() const override { return size; }

private:
    SubscriberList<> subscribers_;
};

class DesktopVideoTest : public DesktopKitTest {
protected:
    // The window's picture as GTK draws it now, as straight RGBA rows.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;

        Rgb at(int x, int y) const
        {
            const std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            return Rgb{pixel[0], pixel[1], pixel[2]};
        }
    };

    Picture picture(const Window& window)
    {
        const std::filesystem::path file = sandbox().path("window.png");
        Picture taken;
        EXPECT_TRUE(DesktopSnapshots::writePng(GTK_WIDGET(gtkWindow(window)), file));
        GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
        if (texture == nullptr) {
            ADD_FAILURE() << "no picture";
            return taken;
        }
        taken.width = gdk_texture_get_width(texture);
        taken.height = gdk_texture_get_height(texture);
        taken.rgba.resize(static_cast<std::size_t>(taken.width) * taken.height * 4);
        gdk_texture_download(texture, taken.rgba.data(), static_cast<gsize>(taken.width) * 4);
        g_object_unref(texture);
        // gdk_texture_download gives cairo's ARGB32 in the machine's order (blue first here): turn it to RGBA.
        for (std::size_t i = 0; i < taken.rgba.size(); i += 4) {
            std::swap(taken.rgba[i], taken.rgba[i + 2]);
        }
        return taken;
    }

    static bool near(const Rgb& seen, const Rgb& wanted)
    {
        for (std::size_t i = 0; i < 3; ++i) {
            if (std::abs(int(seen[i]) - int(wanted[i])) > 8) {
                return false;
            }
        }
        return true;
    }

    // A shown window of 400 x 300 content points filled by a video view of `source`.
    std::unique_ptr<Window> showVideo(VideoFrameSource* source, std::shared_ptr<VideoView>& video)
    {
        auto window = std::make_unique<Window>(kit(), Rect(0, 0, 400, 300), WindowStyleMask{WindowStyle::Titled});
        video = std::make_shared<VideoView>(Rect(0, 0, 400, 300));
        video->setVideoSource(source);
        window->contentView().addSubview(video);
        window->makeKeyAndOrderFront();
        return window;
    }

    // A yellow 40 x 20 patch over `video` at 180, 180 (180, 100 from the top), as a subtitle canvas sits over it.
    static std::shared_ptr<View> addYellowCanvas(VideoView& video)
    {
        auto canvas = std::make_shared<View>(Rect(180, 180, 40, 20));
        canvas->setWantsLayer(true);
        canvas->layer()->backgroundColor = Color::sRGB(1, 1, 0, 1);
        video.addSubview(canvas);
        return canvas;
    }
};

std::string describe(const Rgb& rgb)
{
    return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

TEST_F(DesktopVideoTest, ThePictureIsDrawnFittedTheRightWayUpWithBlackBarsUnderTheSubviews)
{
    ASSERT_TRUE(ready());
    QuarterSource source;
    std::shared_ptr<VideoView> video;
    auto window = showVideo(&source, video);
    // What is drawn over the picture (a subtitle canvas) stays above it: a yellow patch at 180, 100 from the top.
    auto canvas = addYellowCanvas(*video);
    ASSERT_TRUE(runUntilDrawn(*window));
    const Picture seen = picture(*window);
    ASSERT_EQ(seen.width, 400);
    ASSERT_EQ(seen.height, 300);

    // A 2:1 picture in 400 x 300: 400 x 200 from y 50 (top down), bars of 50 above and below.
    struct Spot {
        int x;
        int y;
        Rgb colour;
    };
    const std::vector<Spot> spots{
        {100, 100, kRed},
        {300, 100, kGreen},
        {100, 200, kBlue},
        {300, 200, kWhite},
        {200, 20, kBlack},
        {200, 280, kBlack},
        {5, 52, kRed},
        {395, 247, kWhite},
        {190, 110, kYellow},
        {210, 110, kYellow},
    };
    for (const Spot& spot : spots) {
        EXPECT_TRUE(near(seen.at(spot.x, spot.y), spot.colour))
            << spot.x << "," << spot.y << ": " << describe(seen.at(spot.x, spot.y));
    }
    EXPECT_EQ(video->pictureRect(), Rect(0, 50, 400, 200));
}

TEST_F(DesktopVideoTest, ANewFrameAnnouncedByTheSourceIsDrawn)
{
    ASSERT_TRUE(ready());
    QuarterSource source;
    std::shared_ptr<VideoView> video;
    auto window = showVideo(&source, video);
    ASSERT_TRUE(runUntilDrawn(*window));
    ASSERT_GT(source.draws, 0);

    source.quarters = {kYellow, kYellow, kYellow, kYellow};
    const int before = source.draws;
    source.announce();
    // The redraw the notice queued: the window is painted again with the source's new frame.
    EXPECT_TRUE(runUntil([&] { return source.draws > before; }));
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_TRUE(near(picture(*window).at(100, 100), kYellow));
}

TEST_F(DesktopVideoTest, ANewFrameAnnouncedWhileShownIsDrawnAtOnceAndPaintedWithoutDrawingAgain)
{
    ASSERT_TRUE(ready());
    QuarterSource source;
    std::shared_ptr<VideoView> video;
    auto window = showVideo(&source, video);
    ASSERT_TRUE(runUntilDrawn(*window));
    const int before = source.draws;

    // The source gets its frame taken when it announces it, not at the window's next paint.
    source.quarters = {kYellow, kYellow, kYellow, kYellow};
    source.announce();
    EXPECT_EQ(source.draws, before + 1);
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_TRUE(near(picture(*window).at(100, 100), kYellow));
    EXPECT_EQ(source.draws, before + 1);
}

TEST_F(DesktopVideoTest, ARedrawOfTheViewOrWhatIsAboveItKeepsTheFrameWithoutDrawingTheSourceAgain)
{
    ASSERT_TRUE(ready());
    QuarterSource source;
    std::shared_ptr<VideoView> video;
    auto window = showVideo(&source, video);
    auto canvas = addYellowCanvas(*video);
    ASSERT_TRUE(runUntilDrawn(*window));
    const int drawn = source.draws;
    ASSERT_GT(drawn, 0);

    // The view is presented again (its tool tip changes) and a subtitle canvas over the picture changes; the source
    // would draw another picture now, but announced none.
    source.quarters = {kBlue, kBlue, kBlue, kBlue};
    video->setToolTip("Playing");
    canvas->layer()->backgroundColor = Color::sRGB(0, 1, 0, 1);
    settle();
    ASSERT_TRUE(runUntilDrawn(*window));
    const Picture seen = picture(*window);
    EXPECT_TRUE(near(seen.at(190, 110), kGreen)) << describe(seen.at(190, 110));
    EXPECT_TRUE(near(seen.at(100, 100), kRed)) << describe(seen.at(100, 100));
    EXPECT_EQ(source.draws, drawn);
}

TEST_F(DesktopVideoTest, WithoutASourceOrAPictureTheViewIsBlack)
{
    ASSERT_TRUE(ready());
    QuarterSource source;
    source.size = {};
    std::shared_ptr<VideoView> video;
    auto window = showVideo(&source, video);
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_TRUE(near(picture(*window).at(200, 150), kBlack)) << "no picture yet";
    EXPECT_EQ(video->pictureRect(), Rect());

    source.size = {200, 100};
    video->setVideoSource(nullptr);
    settle();
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_TRUE(near(picture(*window).at(200, 150), kBlack)) << "no source";
    EXPECT_EQ(source.draws, 0);

    // Given back, the source is watched again: its next frame is drawn.
    video->setVideoSource(&source);
    settle();
    source.announce();
    ASSERT_TRUE(runUntil([&] { return source.draws > 0; }));
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_TRUE(near(picture(*window).at(100, 100), kRed));
}

TEST(DesktopVideoFrameTexture, AFrameBecomesAnOpaqueTextureOfTheAskedSize)
{
    QuarterSource source;
    GdkTexture* texture = videoFrameTexture(source, 40, 20);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(gdk_texture_get_width(texture), 40);
    EXPECT_EQ(gdk_texture_get_height(texture), 20);
    std::vector<std::uint8_t> pixels(40 * 20 * 4);
    gdk_texture_download(texture, pixels.data(), 40 * 4);
    g_object_unref(texture);
    // Cairo's ARGB32 in the machine's order: blue, green, red, alpha. The source left alpha 0; it is opaque.
    const auto pixel = [&](int x, int y) {
        const std::uint8_t* at = &pixels[(static_cast<std::size_t>(y) * 40 + x) * 4];
        return std::array<std::uint8_t, 4>{at[2], at[1], at[0], at[3]};
    };
    EXPECT_EQ(pixel(2, 2), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(38, 18), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));

    EXPECT_EQ(videoFrameTexture(source, 0, 20), nullptr);
}

} // namespace
} // namespace cvii::platform::test_desktop
