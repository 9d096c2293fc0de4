// The camera preview: the hand-off of the newest frame from the camera queue to the main queue (older ones dropped,
// at most 15 a second, on the manual clock and queue), the grey picture drawn with its values unchanged, and the
// aspect-fit mapping the guide draws by.
#include "main/camera/CameraPreview.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"

namespace cvii::camera {
namespace {

using namespace std::chrono_literals;
using platform::PixelBuffer;
using platform::PixelFormat;
using platform::Rect;
using platform::VideoSize;

// A 1 × 1 frame whose one value tells frames apart.
GreyFrame numbered(std::uint8_t value)
{
    return GreyFrame{1, 1, {value}};
}

class PreviewFrameHandoffTest : public ::testing::Test {
protected:
    std::vector<std::uint8_t> shownValues() const
    {
        std::vector<std::uint8_t> values;
        for (const GreyFrame& frame : shown) {
            values.push_back(frame.pixels.front());
        }
        return values;
    }

    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    std::vector<GreyFrame> shown;
    bool offMainThread = false;
    PreviewFrameHandoff handoff{queue, clock, [this](const GreyFrame& frame) {
                                    offMainThread = offMainThread || !queue.isMainThread();
                                    shown.push_back(frame);
                                }};
};

TEST_F(PreviewFrameHandoffTest, OnlyTheNewestWaitingFrameIsShown)
{
    for (std::uint8_t value = 1; value <= 3; ++value) {
        handoff.offer(numbered(value));
    }
    EXPECT_TRUE(shown.empty()); // shown on the main queue, never inside offer()
    queue.runUntilIdle();
    EXPECT_EQ(shownValues(), (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(handoff.dropped(), 2U);
}

TEST_F(PreviewFrameHandoffTest, AtMostFifteenASecondAndTheNewestWhenItsTimeComes)
{
    handoff.offer(numbered(1));
    queue.runUntilIdle();
    handoff.offer(numbered(2));
    queue.runUntilIdle();
    EXPECT_EQ(shownValues(), (std::vector<std::uint8_t>{1})); // too soon after the first
    clock.advance(PreviewFrameHandoff::kInterval / 2);
    handoff.offer(numbered(3));
    queue.runUntilIdle();
    EXPECT_EQ(shownValues(), (std::vector<std::uint8_t>{1}));
    clock.advance(PreviewFrameHandoff::kInterval / 2);
    queue.runUntilIdle();
    EXPECT_EQ(shownValues(), (std::vector<std::uint8_t>{1, 3})); // 2 was replaced while it waited
    EXPECT_EQ(handoff.dropped(), 1U);
}

TEST_F(PreviewFrameHandoffTest, ACameraAtSixtyFramesASecondIsShownFifteenTimesASecond)
{
    std::vector<platform::Clock::SteadyTime> times;
    PreviewFrameHandoff timed(queue, clock, [&](const GreyFrame& frame) {
        shown.push_back(frame);
        times.push_back(clock.steadyNow());
    });
    // One second of a 60-frame camera, the main queue turning after each frame. (A nanosecond clock cannot split
    // 1/15 s in four: each frame comes a nanosecond later, so that every fourth one is due.)
    const auto period = (PreviewFrameHandoff::kInterval / 4) + std::chrono::nanoseconds(1);
    const auto start = clock.steadyNow();
    for (int frame = 0; frame < 60; ++frame) {
        timed.offer(numbered(static_cast<std::uint8_t>(frame)));
        queue.runUntilIdle();
        clock.advance(period);
    }
    const auto secondEnds = clock.steadyNow();
    queue.runUntilIdle();
    ASSERT_FALSE(times.empty());
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], PreviewFrameHandoff::kInterval) << i;
    }
    EXPECT_EQ(std::count_if(times.begin(), times.end(), [&](auto t) { return t < secondEnds; }), 15);
    EXPECT_EQ(times.front(), start);
    // The newest frame is shown when its time comes; every other one was shown or dropped.
    EXPECT_EQ(shownValues().back(), 59);
    EXPECT_EQ(shown.size() + timed.dropped(), 60U);
}

TEST_F(PreviewFrameHandoffTest, AfterStopNothingIsShown)
{
    handoff.offer(numbered(1));
    handoff.stop();
    handoff.offer(numbered(2));
    queue.runUntilIdle();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(handoff.dropped(), 2U);
}

TEST_F(PreviewFrameHandoffTest, FramesOfferedOnAnotherThreadAreShownOnTheMainThread)
{
    std::thread camera([this] {
        for (std::uint8_t value = 1; value <= 5; ++value) {
            handoff.offer(numbered(value));
        }
    });
    camera.join();
    queue.runUntilIdle();
    EXPECT_EQ(shownValues(), (std::vector<std::uint8_t>{5}));
    EXPECT_FALSE(offMainThread);
}

// A buffer of 4-byte pixels filled with 0x55, as a view lends it.
struct Pixels {
    Pixels(int width, int height, PixelFormat format)
        : bytes(static_cast<std::size_t>(width) * height, 0x55555555U)
        , buffer{
              reinterpret_cast<std::uint8_t*>(bytes.data()), width, height, static_cast<std::size_t>(width) * 4, format}
    {
    }
    std::array<std::uint8_t, 3> at(int x, int y) const
    {
        const std::uint8_t* pixel = buffer.data + (static_cast<std::size_t>(y) * buffer.stride) + (x * 4);
        return {pixel[0], pixel[1], pixel[2]};
    }
    std::vector<std::uint32_t> bytes;
    PixelBuffer buffer;
};

class GreyFrameSourceTest : public ::testing::Test {
protected:
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    GreyFrameSource source{queue};
};

TEST_F(GreyFrameSourceTest, GreyValuesAreDrawnUnchangedInEveryComponent)
{
    // Full range: no value is pulled towards video's 16-235.
    const std::vector<std::uint8_t> values{0, 1, 16, 128, 235, 254, 255, 77};
    int notices = 0;
    const auto subscription = source.observeNewFrame([&] { ++notices; });
    source.show(GreyFrame{4, 2, values});
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(source.videoSize(), (VideoSize{4, 2}));
    for (const PixelFormat format : {PixelFormat::Rgb0, PixelFormat::Bgr0}) {
        Pixels pixels(4, 2, format);
        ASSERT_TRUE(source.drawFrame(pixels.buffer));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                const std::uint8_t v = values[(y * 4) + x];
                EXPECT_EQ(pixels.at(x, y), (std::array<std::uint8_t, 3>{v, v, v})) << x << "," << y;
            }
        }
    }
}

TEST_F(GreyFrameSourceTest, AWiderBufferGetsThePictureCentredWithBlackBars)
{
    source.show(GreyFrame{2, 2, {200, 200, 200, 200}});
    Pixels pixels(8, 2, PixelFormat::Rgb0);
    ASSERT_TRUE(source.drawFrame(pixels.buffer));
    for (int x = 0; x < 8; ++x) {
        const std::uint8_t expected = x >= 3 && x < 5 ? 200 : 0;
        EXPECT_EQ(pixels.at(x, 0)[0], expected) << x;
        EXPECT_EQ(pixels.at(x, 1)[0], expected) << x;
    }
}

TEST_F(GreyFrameSourceTest, WithoutAFrameItDrawsBlackAndOffTheMainThreadNothing)
{
    Pixels black(2, 2, PixelFormat::Rgb0);
    ASSERT_TRUE(source.drawFrame(black.buffer));
    EXPECT_EQ(black.at(1, 1), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_TRUE(source.videoSize().isEmpty());

    source.show(GreyFrame{1, 1, {9}});
    Pixels untouched(2, 2, PixelFormat::Rgb0);
    std::optional<Status> drawn;
    std::thread other([&] { drawn = source.drawFrame(untouched.buffer); });
    other.join();
    ASSERT_TRUE(drawn.has_value());
    EXPECT_FALSE(*drawn);
    EXPECT_EQ(untouched.at(0, 0), (std::array<std::uint8_t, 3>{0x55, 0x55, 0x55}));
}

TEST(CameraPreviewMappingTest, TheRegionLiesOnThePictureAsDrawn)
{
    const Rect bounds(0, 0, 400, 300);
    const NormalizedRect region{0.25, 0.5, 0.5, 0.25};
    struct Case {
        const char* name;
        VideoSize picture;
        Rect fitted;
        Rect mapped;
    };
    const std::array cases{
        // 2:1 in 4:3: the full width, bars above and below.
        Case{"wide", {200, 100}, {0, 50, 400, 200}, {100, 150, 200, 50}},
        // 1:2 in 4:3: the full height, bars left and right.
        Case{"tall", {100, 200}, {125, 0, 150, 300}, {162.5, 150, 75, 75}},
        // The same aspect: the whole preview, as the unmapped guide would be.
        Case{"equal", {800, 600}, {0, 0, 400, 300}, {100, 150, 200, 75}},
        // No picture: nothing to sit on.
        Case{"empty", {0, 0}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aspectFitRect(c.picture, bounds), c.fitted) << c.name;
        EXPECT_EQ(mappedRect(c.picture, bounds, region), c.mapped) << c.name;
    }
    // Empty bounds have no room for a picture either.
    EXPECT_EQ(mappedRect({200, 100}, Rect(0, 0, 0, 300), region), Rect());
    // The preview's own origin carries over.
    EXPECT_EQ(mappedRect({800, 600}, Rect(10, 20, 400, 300), region), Rect(110, 170, 200, 75));
}

} // namespace
} // namespace cvii::camera
