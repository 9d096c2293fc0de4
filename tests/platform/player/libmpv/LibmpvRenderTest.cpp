// The libmpv player's rendered video: real decoded frames of a colour pattern drawn by the software renderer into
// buffers a view would own, the new-frame notice on the main queue, and drawing refused off the main thread. No
// display is needed.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/player/LibmpvPlayer.h"
#include "tests/platform/player/MediaFixtures.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitScale.h"

namespace cvii::test {
namespace {

using namespace std::chrono_literals;
using platform::LibmpvPlayer;
using platform::LibmpvVideoOutput;
using platform::MediaItem;
using platform::MediaItemStatus;
using platform::MediaSource;
using platform::PixelBuffer;
using platform::PixelFormat;

struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// A 160x120 picture in four quadrants: red, green / blue, white (one second, H.264 in 4:2:0 as movies are).
constexpr std::string_view kQuadrants = "color=c=red:s=80x60:r=25:d=1[a];color=c=lime:s=80x60:r=25:d=1[b];"
                                        "color=c=blue:s=80x60:r=25:d=1[c];color=c=white:s=80x60:r=25:d=1[d];"
                                        "[a][b]hstack[t];[c][d]hstack[u];[t][u]vstack";

// Rows of 64-byte aligned memory, as a view would lend for a drawing.
class Pixels {
public:
    Pixels(int width, int height, PixelFormat format)
        : bytes_(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height) + 64, 0x55)
    {
        auto* start = bytes_.data();
        while (reinterpret_cast<std::uintptr_t>(start) % 64 != 0) {
            ++start;
        }
        buffer_ = {start, width, height, static_cast<std::size_t>(width) * 4, format};
    }

    const PixelBuffer& buffer() const { return buffer_; }
    Colour at(int x, int y) const
    {
        const std::uint8_t* pixel = buffer_.data + static_cast<std::size_t>(y) * buffer_.stride + x * 4;
        return buffer_.format == PixelFormat::Rgb0 ? Colour{pixel[0], pixel[1], pixel[2]}
                                                   : Colour{pixel[2], pixel[1], pixel[0]};
    }
    bool untouched() const
    {
        for (int y = 0; y < buffer_.height; ++y) {
            for (std::size_t i = 0; i < buffer_.stride; ++i) {
                if (buffer_.data[y * buffer_.stride + i] != 0x55) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    std::vector<std::uint8_t> bytes_;
    PixelBuffer buffer_;
};

// A colour after H.264's limited-range 4:2:0 round trip: each component within a few steps of the pattern's.
void expectNear(const Colour& seen, const Colour& wanted, const std::string& where)
{
    constexpr int kTolerance = 24;
    EXPECT_LE(std::abs(seen.red - wanted.red), kTolerance) << where << ": red " << seen.red;
    EXPECT_LE(std::abs(seen.green - wanted.green), kTolerance) << where << ": green " << seen.green;
    EXPECT_LE(std::abs(seen.blue - wanted.blue), kTolerance) << where << ": blue " << seen.blue;
}

class LibmpvRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pattern_ = sandbox_.path("quadrants.mp4");
        const std::string failure = encodeH264(kQuadrants, pattern_);
        ASSERT_TRUE(failure.empty()) << failure;
        auto made = LibmpvPlayer::create(queue_, {.video = LibmpvVideoOutput::Software});
        ASSERT_TRUE(made) << made.error().message;
        player_ = std::move(*made);
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto deadline = test::deadlineIn(limit);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            queue_.runFor(5ms);
        }
        return done();
    }

    // Loads the pattern and waits for it to be ready and for its first frame's notice.
    void loadPattern()
    {
        auto item = MediaItem::make(MediaSource::file(pattern_));
        player_->replaceCurrentItem(item);
        ASSERT_TRUE(runUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 10s));
        ASSERT_EQ(item->status(), MediaItemStatus::ReadyToPlay);
        ASSERT_TRUE(runUntil([&] { return frames_ > 0; }, 10s)) << "no new frame was announced";
    }

    Sandbox sandbox_;
    std::filesystem::path pattern_;
    platform::SystemClock clock_;
    platform::RunLoopMainQueue queue_{clock_};
    std::unique_ptr<LibmpvPlayer> player_;
    int frames_ = 0;
    bool offMainThread_ = false;
};

TEST_F(LibmpvRenderTest, TheRenderContextIsThereBeforeTheFirstLoad)
{
    // Made with the player: a view can subscribe before anything is loaded, and the first file finds it.
    ASSERT_NE(player_->videoFrames(), nullptr);
    // Also where only the player's interface is known (the player window).
    EXPECT_EQ(static_cast<const platform::MediaPlayer&>(*player_).videoFrames(), player_->videoFrames());
    EXPECT_TRUE(player_->videoFrames()->videoSize().isEmpty());
    const auto subscription = player_->videoFrames()->observeNewFrame([&] { ++frames_; });
    loadPattern();
    EXPECT_TRUE(runUntil([&] { return !player_->videoFrames()->videoSize().isEmpty(); }, 10s));
    EXPECT_EQ(player_->videoFrames()->videoSize(), (platform::VideoSize{160, 120}));
}

// The picture's size comes with libmpv's events and its frames through the render context, in either order: a view
// that fits the picture at each notice must hear of the size too, also when the picture goes.
TEST_F(LibmpvRenderTest, EverySizeOfThePictureIsAnnouncedAsANewFrameIs)
{
    std::vector<platform::VideoSize> sizesAtNotices;
    const auto subscription = player_->videoFrames()->observeNewFrame([&] {
        ++frames_;
        sizesAtNotices.push_back(player_->videoFrames()->videoSize());
    });
    loadPattern();
    ASSERT_TRUE(runUntil([&] { return !player_->videoFrames()->videoSize().isEmpty(); }, 10s));
    ASSERT_FALSE(sizesAtNotices.empty());
    EXPECT_EQ(sizesAtNotices.back(), (platform::VideoSize{160, 120}));

    player_->replaceCurrentItem(nullptr);
    ASSERT_TRUE(runUntil([&] { return player_->videoFrames()->videoSize().isEmpty(); }, 10s));
    EXPECT_TRUE(sizesAtNotices.back().isEmpty()) << "the picture went without a notice";
}

TEST_F(LibmpvRenderTest, BeforeAnyPictureItDrawsBlack)
{
    Pixels pixels(32, 24, PixelFormat::Rgb0);
    const Status drawn = player_->videoFrames()->drawFrame(pixels.buffer());
    ASSERT_TRUE(drawn) << drawn.error().message;
    for (const auto& [x, y] : {std::pair{0, 0}, {16, 12}, {31, 23}}) {
        expectNear(pixels.at(x, y), {0, 0, 0}, std::to_string(x) + "," + std::to_string(y));
    }
}

TEST_F(LibmpvRenderTest, DrawsTheDecodedPatternsColoursInEitherByteOrder)
{
    const auto subscription = player_->videoFrames()->observeNewFrame([&] { ++frames_; });
    loadPattern();
    const std::array<std::pair<std::array<int, 2>, Colour>, 4> quadrants{{
        {{40, 30}, {255, 0, 0}},
        {{120, 30}, {0, 255, 0}},
        {{40, 90}, {0, 0, 255}},
        {{120, 90}, {255, 255, 255}},
    }};
    for (const PixelFormat format : {PixelFormat::Rgb0, PixelFormat::Bgr0}) {
        // Drawn at the picture's own size and at twice it: the renderer scales to the buffer.
        for (const int scale : {1, 2}) {
            Pixels pixels(160 * scale, 120 * scale, format);
            const Status drawn = player_->videoFrames()->drawFrame(pixels.buffer());
            ASSERT_TRUE(drawn) << drawn.error().message;
            for (const auto& [point, colour] : quadrants) {
                expectNear(
                    pixels.at(point[0] * scale, point[1] * scale),
                    colour,
                    "scale " + std::to_string(scale) + " at " + std::to_string(point[0]) + "," +
                        std::to_string(point[1]));
            }
        }
    }
}

TEST_F(LibmpvRenderTest, TheNewFrameNoticeIsPostedToTheMainThread)
{
    const auto subscription = player_->videoFrames()->observeNewFrame([&] {
        ++frames_;
        offMainThread_ = offMainThread_ || !queue_.isMainThread();
    });
    loadPattern();
    player_->play();
    const int first = frames_;
    ASSERT_TRUE(runUntil([&] { return frames_ >= first + 5; }, 10s)) << "playing announced no more frames";
    EXPECT_FALSE(offMainThread_);
}

TEST_F(LibmpvRenderTest, DrawingOffTheMainThreadIsRefusedAndDrawsNothing)
{
    const auto subscription = player_->videoFrames()->observeNewFrame([&] { ++frames_; });
    loadPattern();
    Pixels pixels(160, 120, PixelFormat::Rgb0);
    std::optional<Status> drawn;
    std::thread worker([&] { drawn = player_->videoFrames()->drawFrame(pixels.buffer()); });
    worker.join();
    ASSERT_TRUE(drawn.has_value());
    EXPECT_FALSE(*drawn);
    EXPECT_TRUE(pixels.untouched());
}

TEST_F(LibmpvRenderTest, BuffersThatBreakTheRulesAreRefused)
{
    Pixels pixels(16, 16, PixelFormat::Rgb0);
    const PixelBuffer good = pixels.buffer();
    struct Case {
        const char* name;
        PixelBuffer buffer;
    };
    const std::array cases{
        Case{"no memory", {nullptr, 16, 16, 64, PixelFormat::Rgb0}},
        Case{"no width", {good.data, 0, 16, 64, PixelFormat::Rgb0}},
        Case{"negative height", {good.data, 16, -1, 64, PixelFormat::Rgb0}},
        Case{"rows too short", {good.data, 16, 16, 60, PixelFormat::Rgb0}},
        Case{"rows not whole pixels", {good.data, 15, 16, 62, PixelFormat::Rgb0}},
        Case{"memory not aligned", {good.data + 1, 8, 8, 64, PixelFormat::Rgb0}},
    };
    for (const Case& c : cases) {
        const Status drawn = player_->videoFrames()->drawFrame(c.buffer);
        EXPECT_FALSE(drawn) << c.name;
    }
    EXPECT_TRUE(pixels.untouched());
}

TEST_F(LibmpvRenderTest, PlaysToTheEndWhileAViewDrawsEveryNewFrame)
{
    Pixels pixels(160, 120, PixelFormat::Rgb0);
    int drawn = 0;
    const auto subscription = player_->videoFrames()->observeNewFrame([&] {
        ++frames_;
        drawn += player_->videoFrames()->drawFrame(pixels.buffer()) ? 1 : 0;
    });
    auto item = MediaItem::make(MediaSource::file(pattern_));
    bool ended = false;
    const auto end = item->observeDidPlayToEnd([&] { ended = true; });
    player_->replaceCurrentItem(item);
    player_->play();
    ASSERT_TRUE(runUntil([&] { return ended; }, 20s)) << "the one-second pattern did not play to its end";
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(drawn, frames_);
}

TEST_F(LibmpvRenderTest, EveryFrameOfAPlayingMovieIsTheWholePictureInEitherByteOrder)
{
    // The frames of a playing movie are taken as libmpv announces them, for buffers like the one a view drew last;
    // a view that draws each into such a buffer, or changes its buffer, gets the whole picture every time.
    Pixels rgb(160, 120, PixelFormat::Rgb0);
    Pixels bgr(160, 120, PixelFormat::Bgr0);
    int drawn = 0;
    const auto subscription = player_->videoFrames()->observeNewFrame([&] {
        Pixels& pixels = (drawn / 3) % 2 == 0 ? rgb : bgr; // three frames in one, then three in the other

        ASSERT_TRUE(player_->videoFrames()->drawFrame(pixels.buffer()));
        ++drawn;
        expectNear(pixels.at(40, 30), {255, 0, 0}, "frame " + std::to_string(drawn) + ", red quadrant");
        expectNear(pixels.at(120, 90), {255, 255, 255}, "frame " + std::to_string(drawn) + ", white quadrant");
    });
    auto item = MediaItem::make(MediaSource::file(pattern_));
    bool ended = false;
    const auto end = item->observeDidPlayToEnd([&] { ended = true; });
    player_->replaceCurrentItem(item);
    player_->play();
    ASSERT_TRUE(runUntil([&] { return ended; }, 20s)) << "the pattern did not play to its end";
    EXPECT_GE(drawn, 4) << "frames drawn into both buffers";
}

TEST(LibmpvRenderOptionsTest, WithoutVideoOutputThereAreNoFrames)
{
    platform::SystemClock clock;
    platform::RunLoopMainQueue queue{clock};
    auto made = LibmpvPlayer::create(queue);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ((*made)->videoFrames(), nullptr);
}

TEST(LibmpvRenderOptionsTest, OpenGLVideoWithoutAContextIsRefusedWithTheReason)
{
    platform::SystemClock clock;
    platform::RunLoopMainQueue queue{clock};
    auto made = LibmpvPlayer::create(queue, {.video = LibmpvVideoOutput::OpenGL});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().domain, platform::kMediaErrorDomain);
    EXPECT_EQ(made.error().message, "render context: there is no GL context to draw in.");
}

TEST(LibmpvRenderOptionsTest, WithTheSystemsSoundOutputAMovieStillPlaysWhereThereIsNone)
{
    // Test machines have no sound server: libmpv's own choice then finds no output and the movie plays silent,
    // its audio track still the one playing (a menu of the tracks marks it) from its load to its end.
    ASSERT_TRUE(mediaFiles().made) << mediaFiles().failure;
    platform::SystemClock clock;
    platform::RunLoopMainQueue queue{clock};
    auto made = LibmpvPlayer::create(queue, {.untimed = true, .audio = platform::LibmpvAudioOutput::System});
    ASSERT_TRUE(made) << made.error().message;
    auto& player = **made;
    auto item = MediaItem::make(MediaSource::file(mediaFiles().movie));
    bool ended = false;
    const auto end = item->observeDidPlayToEnd([&] { ended = true; });
    player.replaceCurrentItem(item);
    player.play();
    std::optional<platform::MediaSelectionGroup> audio;
    std::vector<std::string> unmarked; // the times at which no audio track read as playing
    const auto deadline = test::deadlineIn(20s);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        queue.runFor(5ms);
        if (!audio) {
            audio = player.mediaSelectionGroup(platform::MediaCharacteristic::Audible);
        }
        if (audio && !player.selectedMediaOption(platform::MediaCharacteristic::Audible)) {
            unmarked.push_back(std::to_string(player.currentTime().seconds()));
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay);
    ASSERT_TRUE(audio.has_value());
    ASSERT_EQ(audio->options.size(), 1U);
    EXPECT_TRUE(unmarked.empty()) << "no audio track playing at " << unmarked.front() << " s and "
                                  << unmarked.size() - 1 << " later looks";
    EXPECT_EQ(player.selectedMediaOption(platform::MediaCharacteristic::Audible), audio->options.front());
}

} // namespace
} // namespace cvii::test
