// The libmpv player's pictures through GL, on a private X server: the probe finds the GL context GTK makes there
// (Mesa's software rasteriser under Xvfb); libmpv's OpenGL renderer, made in it before the first load, draws a
// decoded colour pattern that is read back from a framebuffer, and a kit video view shows the frames in a GL area,
// fitted, the right way up, under its subviews. Where GTK cannot make GL the probe says why and the software
// renderer still draws the view.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <epoxy/gl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/desktop/DesktopGLProbe.h"
#include "platform/desktop/internal/DesktopGLVideo.h"
#include "platform/player/LibmpvPlayer.h"
#include "platform/ui/UiVideoView.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"
#include "tests/platform/player/MediaFixtures.h"

namespace cvii::platform::test_desktop {
namespace {

using Rgb = cvii::test::Rgb;

// A 160x120 picture in four quadrants: red, green / blue, white (H.264 in 4:2:0 as movies are).
constexpr std::string_view kQuadrants = "color=c=red:s=80x60:r=25:d=2[a];color=c=lime:s=80x60:r=25:d=2[b];"
                                        "color=c=blue:s=80x60:r=25:d=2[c];color=c=white:s=80x60:r=25:d=2[d];"
                                        "[a][b]hstack[t];[c][d]hstack[u];[t][u]vstack";

// A colour after H.264's limited-range 4:2:0 round trip: each component within a few steps of the pattern's.
bool near(const Rgb& seen, const Rgb& wanted)
{
    constexpr int kTolerance = 24;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(seen[i] - wanted[i]) > kTolerance) {
            return false;
        }
    }
    return true;
}

std::string describe(const Rgb& rgb)
{
    return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

// The GL areas inside `widget`, itself included.
int glAreasIn(GtkWidget* widget)
{
    int found = GTK_IS_GL_AREA(widget) ? 1 : 0;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        found += glAreasIn(child);
    }
    return found;
}

// The player's frames as a view takes them, its drawings into the view's GL framebuffer counted.
class CountedGLSource final : public VideoFrameSource {
public:
    explicit CountedGLSource(VideoFrameSource& player)
        : player_(player)
    {
    }

    Subscription observeNewFrame(std::function<void()> callback) override
    {
        return player_.observeNewFrame(std::move(callback));
    }
    Status drawFrame(const PixelBuffer& target) override { return player_.drawFrame(target); }
    VideoSize videoSize() const override { return player_.videoSize(); }
    VideoGLContext* glContext() const override { return player_.glContext(); }
    Status drawGLFrame(const GLFramebuffer& target) override
    {
        ++draws;
        drawnWidth = target.width;
        return player_.drawGLFrame(target);
    }

    int draws = 0;
    int drawnWidth = 0; // of the last framebuffer drawn into, in device pixels

private:
    VideoFrameSource& player_;
};

class LibmpvGLTest : public DesktopKitTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ready());
        pattern_ = sandbox().path("quadrants.mp4");
        const std::string failure = test::encodeH264(kQuadrants, pattern_);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    void makePlayer(LibmpvPlayerOptions options)
    {
        auto made = LibmpvPlayer::create(queue(), options);
        ASSERT_TRUE(made) << made.error().message;
        player_ = std::move(*made);
    }

    // Loads the pattern and waits for it to be ready and for its first frame's notice.
    void loadPattern()
    {
        int frames = 0;
        const auto subscription = player_->videoFrames()->observeNewFrame([&] { ++frames; });
        auto item = MediaItem::make(MediaSource::file(pattern_));
        player_->replaceCurrentItem(item);
        ASSERT_TRUE(runUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 10s));
        ASSERT_EQ(item->status(), MediaItemStatus::ReadyToPlay);
        ASSERT_TRUE(runUntil([&] { return frames > 0 && !player_->videoFrames()->videoSize().isEmpty(); }, 10s))
            << "no frame was announced";
    }

    // A shown window of 480 x 300 content points filled by a video view of `source` (the player's frames when
    // none is given), with a yellow patch (a subtitle canvas) over the picture at 220, 140 from the top left.
    void showVideo(VideoFrameSource* source = nullptr)
    {
        window_ = std::make_unique<Window>(kit(), Rect(0, 0, 480, 300), WindowStyleMask{WindowStyle::Titled});
        video_ = std::make_shared<VideoView>(Rect(0, 0, 480, 300));
        video_->setVideoSource(source != nullptr ? source : player_->videoFrames());
        window_->contentView().addSubview(video_);
        canvas_ = std::make_shared<View>(Rect(220, 140, 40, 20));
        canvas_->setWantsLayer(true);
        canvas_->layer()->backgroundColor = Color::sRGB(1, 1, 0, 1);
        video_->addSubview(canvas_);
        window_->makeKeyAndOrderFront();
    }

    // The player with the GL renderer in the probe's context, the pattern loaded (paused on its first frame) and
    // shown through `counted`, drawn.
    void showPatternCounted(std::unique_ptr<CountedGLSource>& counted)
    {
        auto probed = DesktopGLContext::probe();
        ASSERT_TRUE(probed) << probed.error().message;
        gl_ = std::move(*probed);
        makePlayer({.video = LibmpvVideoOutput::OpenGL, .glContext = gl_.get()});
        counted = std::make_unique<CountedGLSource>(*player_->videoFrames());
        showVideo(counted.get());
        loadPattern();
        ASSERT_TRUE(runUntilDrawn(*window_));
        ASSERT_TRUE(runUntil([&] { return counted->draws > 0; }));
    }

    // The window's picture as the snapshots write it.
    DrawnPicture picture()
    {
        DrawnPicture taken = DrawnPicture::written(GTK_WIDGET(gtkWindow(*window_)), sandbox().path("window.png"));
        EXPECT_FALSE(taken.empty()) << "no picture";
        return taken;
    }

    // The pattern as the view shows it: a 4:3 picture fitted into 480 x 300 is 400 x 300 from x 40, with black
    // bars of 40 on either side, and the yellow patch over it.
    void expectThePatternShown()
    {
        const DrawnPicture seen = picture();
        ASSERT_EQ(seen.width(), 480);
        ASSERT_EQ(seen.height(), 300);
        struct Spot {
            int x;
            int y;
            Rgb colour;
        };
        for (const Spot& spot : std::vector<Spot>{
                 {140, 75, kRed},
                 {340, 75, kGreen},
                 {140, 225, kBlue},
                 {340, 225, kWhite},
                 {44, 4, kRed},
                 {436, 296, kWhite},
                 {20, 150, kBlack},
                 {460, 150, kBlack},
                 {230, 150, kYellow},
                 {250, 150, kYellow},
             }) {
            EXPECT_TRUE(near(seen.at(spot.x, spot.y), spot.colour))
                << spot.x << "," << spot.y << ": " << describe(seen.at(spot.x, spot.y));
        }
        EXPECT_EQ(video_->pictureRect(), Rect(40, 0, 400, 300));
    }

    std::filesystem::path pattern_;
    // In this order: the window goes first (its view's source with it), then the player, then the GL context.
    std::unique_ptr<DesktopGLContext> gl_;
    std::unique_ptr<LibmpvPlayer> player_;
    std::shared_ptr<VideoView> video_;
    std::shared_ptr<View> canvas_;
    std::unique_ptr<Window> window_;
};

TEST_F(LibmpvGLTest, TheProbeFindsGLAndLibmpvDrawsThePatternInItReadBackFromAFramebuffer)
{
    auto probed = DesktopGLContext::probe();
    ASSERT_TRUE(probed) << probed.error().message;
    gl_ = std::move(*probed);
    makePlayer({.video = LibmpvVideoOutput::OpenGL, .glContext = gl_.get()});
    // The render context is there before the first load, in the probe's context.
    ASSERT_NE(player_->videoFrames(), nullptr);
    EXPECT_EQ(player_->videoFrames()->glContext(), gl_.get());
    EXPECT_TRUE(player_->videoFrames()->videoSize().isEmpty());
    loadPattern();
    EXPECT_EQ(player_->videoFrames()->videoSize(), (VideoSize{160, 120}));

    const std::array<std::pair<std::array<int, 2>, Rgb>, 4> quadrants{{
        {{40, 30}, kRed},
        {{120, 30}, kGreen},
        {{40, 90}, kBlue},
        {{120, 90}, kWhite},
    }};
    for (const PixelFormat format : {PixelFormat::Rgb0, PixelFormat::Bgr0}) {
        for (const int scale : {1, 2}) {
            const int width = 160 * scale;
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * 4 * 120 * scale);
            const PixelBuffer buffer{bytes.data(), width, 120 * scale, static_cast<std::size_t>(width) * 4, format};
            const Status drawn = player_->videoFrames()->drawFrame(buffer);
            ASSERT_TRUE(drawn) << drawn.error().message;
            for (const auto& [point, colour] : quadrants) {
                const std::uint8_t* pixel =
                    &bytes[(static_cast<std::size_t>(point[1] * scale) * width + point[0] * scale) * 4];
                const Rgb seen =
                    format == PixelFormat::Rgb0 ? Rgb{pixel[0], pixel[1], pixel[2]} : Rgb{pixel[2], pixel[1], pixel[0]};
                EXPECT_TRUE(near(seen, colour))
                    << "scale " << scale << " at " << point[0] << "," << point[1] << ": " << describe(seen);
            }
        }
    }
}

TEST_F(LibmpvGLTest, AVideoViewShowsThePlayersGLFramesInAGLAreaUnderItsSubviews)
{
    auto probed = DesktopGLContext::probe();
    ASSERT_TRUE(probed) << probed.error().message;
    gl_ = std::move(*probed);
    makePlayer({.video = LibmpvVideoOutput::OpenGL, .glContext = gl_.get()});
    showVideo();
    ASSERT_TRUE(runUntilDrawn(*window_));
    loadPattern();
    ASSERT_TRUE(runUntilDrawn(*window_));
    EXPECT_EQ(glAreasIn(GTK_WIDGET(gtkWindow(*window_))), 1);
    expectThePatternShown();
}

TEST_F(LibmpvGLTest, AViewWhoseGLSourceGoesLosesItsGLAreaAndIsBlack)
{
    auto probed = DesktopGLContext::probe();
    ASSERT_TRUE(probed) << probed.error().message;
    gl_ = std::move(*probed);
    makePlayer({.video = LibmpvVideoOutput::OpenGL, .glContext = gl_.get()});
    showVideo();
    loadPattern();
    ASSERT_TRUE(runUntilDrawn(*window_));
    ASSERT_EQ(glAreasIn(GTK_WIDGET(gtkWindow(*window_))), 1);

    video_->setVideoSource(nullptr);
    settle();
    ASSERT_TRUE(runUntilDrawn(*window_));
    EXPECT_EQ(glAreasIn(GTK_WIDGET(gtkWindow(*window_))), 0);
    const DrawnPicture seen = picture();
    ASSERT_EQ(seen.width(), 480);
    EXPECT_TRUE(near(seen.at(140, 75), kBlack)) << describe(seen.at(140, 75));
    EXPECT_TRUE(near(seen.at(230, 150), kYellow)) << "the subview stays";

    // Given back, the source is drawn through GL again.
    video_->setVideoSource(player_->videoFrames());
    settle();
    ASSERT_TRUE(runUntil([&] { return glAreasIn(GTK_WIDGET(gtkWindow(*window_))) == 1; }));
    ASSERT_TRUE(runUntilDrawn(*window_));
    expectThePatternShown();
}

TEST_F(LibmpvGLTest, AGLViewDrawsTheSourceAgainForANewSizeButNotForARedrawOfWhatIsAboveIt)
{
    std::unique_ptr<CountedGLSource> counted;
    showPatternCounted(counted);
    ASSERT_FALSE(HasFatalFailure());
    settle();
    const int drawn = counted->draws;

    // The view is presented again (its tool tip changes) and the subtitle canvas over the picture changes.
    video_->setToolTip("Playing");
    canvas_->layer()->backgroundColor = Color::sRGB(0, 1, 0, 1);
    settle();
    ASSERT_TRUE(runUntilDrawn(*window_));
    EXPECT_TRUE(near(picture().at(230, 150), kGreen)) << describe(picture().at(230, 150));
    EXPECT_EQ(counted->draws, drawn) << "a redraw of the window drew the source again";

    // A taller window: the 4:3 picture is 480 x 360 now, drawn again at that size with the pattern where it belongs.
    window_->setContentSize(Size(480, 360));
    video_->setFrame(Rect(0, 0, 480, 360));
    settle();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtkWindow(*window_)));
    ASSERT_TRUE(runUntil([&] { return counted->draws > drawn && counted->drawnWidth == 480 * scale; }))
        << "drawn at " << counted->drawnWidth << " pixels wide";
    ASSERT_TRUE(runUntilDrawn(*window_));
    const DrawnPicture seen = picture();
    ASSERT_EQ(seen.width(), 480);
    ASSERT_EQ(seen.height(), 360);
    for (const auto& [x, y, colour] : std::vector<std::tuple<int, int, Rgb>>{
             {120, 90, kRed}, {360, 90, kGreen}, {120, 270, kBlue}, {360, 270, kWhite}, {4, 4, kRed}}) {
        EXPECT_TRUE(near(seen.at(x, y), colour)) << x << "," << y << ": " << describe(seen.at(x, y));
    }
}

TEST_F(LibmpvGLTest, AGLViewDrawsTheFramesOfAPlayingMovieAsTheyCome)
{
    std::unique_ptr<CountedGLSource> counted;
    showPatternCounted(counted);
    ASSERT_FALSE(HasFatalFailure());
    const int drawn = counted->draws;
    player_->play();
    // The pattern plays for 2 s at 25 frames a second: frames keep being drawn, not only the first.
    EXPECT_TRUE(runUntil([&] { return counted->draws >= drawn + 10; }, 20s))
        << (counted->draws - drawn) << " frames drawn while playing";
}

// Where GL is drawn by the processor (Mesa's software rasteriser under Xvfb) the probe a program uses declines the
// context, and names the rasteriser; a test may ask for GL there all the same.
TEST_F(LibmpvGLTest, TheProgramsProbeDeclinesGLDrawnByTheProcessorUnlessATestAsksForIt)
{
    auto direct = DesktopGLContext::probe();
    ASSERT_TRUE(direct) << direct.error().message;
    ASSERT_TRUE((*direct)->makeCurrent());
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(renderer.find("llvmpipe"), std::string::npos) << "not the software rasteriser: " << renderer;

    const auto declined = probeDesktopGLContext();
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().domain, "Desktop");
    EXPECT_EQ(declined.error().code, 3);
    EXPECT_EQ(
        declined.error().message,
        "GL is drawn by the processor here (" + renderer + "), where libmpv's software renderer costs less.");

    g_setenv("CORVANE_TEST_VIDEO_GL", "always", TRUE);
    const auto taken = probeDesktopGLContext();
    g_unsetenv("CORVANE_TEST_VIDEO_GL");
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_NE(dynamic_cast<DesktopGLContext*>(taken->get()), nullptr);
}

// GTK's own switch for a machine whose GL is broken, set before GTK starts.
struct GLSwitchedOff {
    GLSwitchedOff() { g_setenv("GDK_DEBUG", "gl-disable", TRUE); }
};

class LibmpvWithoutGLTest
    : private GLSwitchedOff
    , public LibmpvGLTest {};

TEST_F(LibmpvWithoutGLTest, WhereGTKCannotMakeGLTheProbeSaysWhyAndTheSoftwareRendererStillDraws)
{
    const auto probed = DesktopGLContext::probe();
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().domain, "Desktop");
    EXPECT_NE(probed.error().message.find("GL cannot draw the pictures here: "), std::string::npos)
        << probed.error().message;
    makePlayer({.video = LibmpvVideoOutput::Software});
    EXPECT_EQ(player_->videoFrames()->glContext(), nullptr);
    showVideo();
    loadPattern();
    ASSERT_TRUE(runUntilDrawn(*window_));
    EXPECT_EQ(glAreasIn(GTK_WIDGET(gtkWindow(*window_))), 0);
    expectThePatternShown();
}

} // namespace
} // namespace cvii::platform::test_desktop
