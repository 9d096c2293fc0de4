// A kit video view on the desktop: the source's picture drawn fitted into the view with black bars, the right way
// up and opaque, under the view's subviews, drawn again when the source announces a new frame, and black without a
// source or a picture; a layer's picture of pixels over it (a subtitle canvas's), blended over what lies beneath.
#include "platform/desktop/internal/DesktopVideo.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiPixelImage.h"
#include "platform/ui/UiVideoView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"

namespace cvii::platform::test_desktop {
namespace {

using Rgb = cvii::test::Rgb;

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
    // The window's picture as the snapshots write it.
    DrawnPicture picture(const Window& window)
    {
        DrawnPicture taken = DrawnPicture::written(GTK_WIDGET(gtkWindow(window)), sandbox().path("window.png"));
        EXPECT_FALSE(taken.empty()) << "no picture";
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

    // A layer-backed view over `video` at `frame`, as a subtitle canvas sits over it; by default 100 to 300 across
    // and 100 to 200 from the top.
    static std::shared_ptr<View> addCanvas(VideoView& video, Rect frame = Rect(100, 100, 200, 100))
    {
        auto canvas = std::make_shared<View>(frame);
        canvas->setWantsLayer(true);
        video.addSubview(canvas);
        return canvas;
    }

    // A yellow 40 x 20 patch over `video` at 180, 180 (180, 100 from the top).
    static std::shared_ptr<View> addYellowCanvas(VideoView& video)
    {
        auto canvas = addCanvas(video, Rect(180, 180, 40, 20));
        canvas->layer()->backgroundColor = Color::sRGB(1, 1, 0, 1);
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
    const DrawnPicture seen = picture(*window);
    ASSERT_EQ(seen.width(), 400);
    ASSERT_EQ(seen.height(), 300);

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
    const DrawnPicture seen = picture(*window);
    EXPECT_TRUE(near(seen.at(190, 110), kGreen)) << describe(seen.at(190, 110));
    EXPECT_TRUE(near(seen.at(100, 100), kRed)) << describe(seen.at(100, 100));
    EXPECT_EQ(source.draws, drawn);
}

TEST_F(DesktopVideoTest, AFrameWatchIsAnsweredOnceAfterThePaintThatShowsAFrameAndNeverOnceEnded)
{
    ASSERT_TRUE(ready());
    QuarterSource source;
    std::shared_ptr<VideoView> video;
    auto window = showVideo(&source, video);
    int answers = 0;
    int drawsAtAnswer = 0;
    Subscription watch = kit().whenVideoFrameDrawn(*video, [&] {
        ++answers;
        drawsAtAnswer = source.draws;
    });
    int endedAnswers = 0;
    Subscription ended = kit().whenVideoFrameDrawn(*video, [&] { ++endedAnswers; });
    EXPECT_EQ(answers, 0) << "nothing is on screen yet";
    ended.reset();

    ASSERT_TRUE(runUntil([&] { return answers > 0; }));
    EXPECT_GT(drawsAtAnswer, 0) << "the frame was taken from the source before the answer";
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_TRUE(near(picture(*window).at(100, 100), kRed));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(endedAnswers, 0);

    // A watch begun while a frame is shown waits for the paint of the next one.
    int next = 0;
    const Subscription again = kit().whenVideoFrameDrawn(*video, [&] { ++next; });
    source.quarters = {kYellow, kYellow, kYellow, kYellow};
    source.announce();
    ASSERT_TRUE(runUntil([&] { return next > 0; }));
    EXPECT_EQ(answers, 1);
}

TEST_F(DesktopVideoTest, WithoutASourceOrAPictureTheViewIsBlackAndShowsNoFrameToAWatch)
{
    ASSERT_TRUE(ready());
    QuarterSource source;
    source.size = {};
    std::shared_ptr<VideoView> video;
    auto window = showVideo(&source, video);
    int answers = 0;
    const Subscription watch = kit().whenVideoFrameDrawn(*video, [&] { ++answers; });
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_TRUE(near(picture(*window).at(200, 150), kBlack)) << "no picture yet";
    EXPECT_EQ(video->pictureRect(), Rect());

    source.size = {200, 100};
    video->setVideoSource(nullptr);
    settle();
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_TRUE(near(picture(*window).at(200, 150), kBlack)) << "no source";
    EXPECT_EQ(source.draws, 0);
    EXPECT_EQ(answers, 0) << "a black view shows no frame";

    // Given back, the source is watched again: its next frame is drawn.
    video->setVideoSource(&source);
    settle();
    source.announce();
    ASSERT_TRUE(runUntil([&] { return source.draws > 0; }));
    ASSERT_TRUE(runUntilDrawn(*window));
    EXPECT_TRUE(near(picture(*window).at(100, 100), kRed));
    EXPECT_TRUE(runUntil([&] { return answers > 0; })) << "the first paint with a frame answers the watch";
}

// A picture of 200 x 100 pixels in four quarters: opaque yellow (top left), magenta at half alpha (top right),
// transparent (bottom left) and opaque yellow (bottom right); `magenta` is the top right quarter's pixel.
std::shared_ptr<const PixelImage> quarterContents(PixelImage::Alpha alpha, std::array<std::uint8_t, 4> magenta)
{
    constexpr int kWidth = 200;
    constexpr int kHeight = 100;
    const std::size_t stride = kWidth * 4 + 16; // rows with padding after them
    std::vector<std::uint8_t> pixels(stride * kHeight, 0x5A);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool top = y < kHeight / 2;
            const bool left = x < kWidth / 2;
            const std::array<std::uint8_t, 4> rgba = top && left ? std::array<std::uint8_t, 4>{255, 255, 0, 255}
                : top                                            ? magenta
                : left                                           ? std::array<std::uint8_t, 4>{0, 0, 0, 0}
                                                                 : std::array<std::uint8_t, 4>{255, 255, 0, 255};
            std::copy(rgba.begin(), rgba.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * stride + x * 4));
        }
    }
    return PixelImage::make(kWidth, kHeight, stride, std::move(pixels), alpha).value();
}

TEST_F(DesktopVideoTest, ALayersPictureIsDrawnAtItsFrameOverThePictureBeneathAndUnderTheViewsAbove)
{
    ASSERT_TRUE(ready());
    QuarterSource source;
    std::shared_ptr<VideoView> video;
    auto window = showVideo(&source, video);
    // A canvas over the picture and a strip in front of both along the window's bottom 110 points (from 190 from the
    // top), as the player's controls lie over its subtitles.
    auto canvas = addCanvas(*video);
    auto strip = std::make_shared<View>(Rect(0, 0, 400, 110));
    strip->setWantsLayer(true);
    strip->layer()->backgroundColor = Color::sRGB(0.5, 0.5, 0.5, 1);
    window->contentView().addSubview(strip);

    struct Spot {
        int x;
        int y;
        Rgb colour;
    };
    // The picture beneath: red and green quarters above 150 from the top, blue and white below.
    const std::vector<Spot> spots{
        {150, 125, kYellow}, // opaque
        {250, 125, Rgb{128, 128, 128}}, // magenta at half alpha over green
        {150, 175, kBlue}, // transparent: the picture beneath shows
        {250, 175, kYellow},
        {250, 195, Rgb{128, 128, 128}}, // the strip in front
        {50, 125, kRed}, // beside the canvas
        {350, 125, kGreen},
    };
    struct Case {
        const char* what;
        PixelImage::Alpha alpha;
        std::array<std::uint8_t, 4> magenta;
    };
    const std::vector<Case> cases{
        {"straight alpha", PixelImage::Alpha::Straight, {255, 0, 255, 128}},
        {"premultiplied alpha", PixelImage::Alpha::Premultiplied, {128, 0, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        canvas->layer()->contents = quarterContents(c.alpha, c.magenta);
        settle();
        ASSERT_TRUE(runUntilDrawn(*window));
        const DrawnPicture seen = picture(*window);
        for (const Spot& spot : spots) {
            EXPECT_TRUE(near(seen.at(spot.x, spot.y), spot.colour))
                << spot.x << "," << spot.y << ": " << describe(seen.at(spot.x, spot.y));
        }
    }
}

TEST_F(DesktopVideoTest, AChangedLayerPictureIsDrawnStretchedToTheFrameAndARemovedOneIsGone)
{
    ASSERT_TRUE(ready());
    QuarterSource source;
    std::shared_ptr<VideoView> video;
    auto window = showVideo(&source, video);
    auto canvas = addCanvas(*video);
    canvas->layer()->contents = quarterContents(PixelImage::Alpha::Straight, {255, 0, 255, 128});
    ASSERT_TRUE(runUntilDrawn(*window));
    ASSERT_TRUE(near(picture(*window).at(150, 125), kYellow));
    const int draws = source.draws;

    // Another picture, a quarter of the frame's size in pixels, fills the frame: opaque cyan to its edges.
    const Rgb cyan{0, 255, 255};
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 100 * 50; ++i) {
        pixels.insert(pixels.end(), {0, 255, 255, 255});
    }
    canvas->layer()->contents = PixelImage::make(100, 50, 400, std::move(pixels), PixelImage::Alpha::Straight).value();
    settle();
    ASSERT_TRUE(runUntilDrawn(*window));
    DrawnPicture seen = picture(*window);
    for (const auto& [x, y, colour] : std::vector<std::tuple<int, int, Rgb>>{
             {150, 175, cyan}, {102, 102, cyan}, {297, 197, cyan}, {97, 125, kRed}, {303, 125, kGreen}}) {
        EXPECT_TRUE(near(seen.at(x, y), colour)) << x << "," << y << ": " << describe(seen.at(x, y));
    }

    // No picture: the video's own shows where the canvas is; the video's source drew nothing more for any of it.
    canvas->layer()->contents = nullptr;
    settle();
    ASSERT_TRUE(runUntilDrawn(*window));
    seen = picture(*window);
    EXPECT_TRUE(near(seen.at(150, 125), kRed)) << describe(seen.at(150, 125));
    EXPECT_TRUE(near(seen.at(250, 175), kWhite)) << describe(seen.at(250, 175));
    EXPECT_EQ(source.draws, draws);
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
