/*
 * Tests a camera whose pictures are PNG files in folders, from listing the folders to delivering
 * frames. Each test builds its own tree below a sandbox's frames folder, then asks the backend for
 * devices, decodes files directly or starts an input. The decoding tests compare grey values
 * worked out from the channels that were written. The delivery test goes the whole way, from
 * folder through input and worker queue to a callback. That callback runs off the test's thread,
 * so the list it fills is guarded by a mutex, and the input is stopped before the queue is shut
 * down.
 */
#include "platform/camera/FrameFolderCamera.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "platform/core/ThreadWorkerPool.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform {
namespace {

namespace fs = std::filesystem;

// Writes a PNG of `format` (PNG_FORMAT_GRAY, _GA, _RGB, _RGBA) whose every pixel is `pixel`.
void writePng(const fs::path& file, int width, int height, png_uint_32 format, std::vector<png_byte> pixel)
{
    // libpng's simplified interface needs the version set and the remaining fields zeroed before
    // the image is used.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    std::vector<png_byte> pixels;
    // `pixel` must hold as many bytes as `format` has channels. The rows are packed without
    // padding, which the row stride of 0 in the write call tells libpng.
    for (int i = 0; i < width * height; ++i) {
        pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    }
    fs::create_directories(file.parent_path());
    ASSERT_NE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr), 0);
}

class FrameFolders : public ::testing::Test {
protected:
    test::Sandbox sandbox_;
    // Initialised after sandbox_ because members are built in the order they are declared. The
    // folder itself is not created here; each test makes what it needs.
    fs::path root_ = sandbox_.root() / "frames";
};

TEST_F(FrameFolders, EachVisibleSubfolderIsACameraInByteOrder)
{
    // Byte order puts capitals first, so Zeta (Z is 0x5A) comes before desk (d is 0x64). The
    // hidden folder and the loose file must not show up.
    for (const char* name : {"desk", "Zeta", ".hidden", "phone.continuity"}) {
        fs::create_directories(root_ / name);
    }
    std::ofstream(root_ / "loose.png") << "x";
    FrameFolderCameraBackend backend(root_);
    EXPECT_EQ(backend.accessStatus(), CameraAccess::Authorized);
    // The id is the folder's name behind "frames:", and the flag is true only for the name ending
    // in .continuity.
    EXPECT_EQ(
        backend.devices(),
        (std::vector<CameraDevice>{
            {"frames:Zeta", "Zeta", false},
            {"frames:desk", "desk", false},
            {"frames:phone.continuity", "phone.continuity", true}}));
    // A root that does not exist, or that has no subfolders, lists no cameras instead of failing.
    EXPECT_TRUE(FrameFolderCameraBackend(sandbox_.root() / "missing").devices().empty());
    EXPECT_TRUE(FrameFolderCameraBackend(root_ / "desk").devices().empty());
}

TEST_F(FrameFolders, FramesDecodeToGreyWhateverTheirChannels)
{
    // The files are written out of name order, so the checks below also prove that frames are
    // sorted by name: a, b, c, d. This one is fully transparent red; blending its alpha would lose
    // the 76 expected from the colour.
    writePng(root_ / "desk" / "b.png", 4, 2, PNG_FORMAT_RGBA, {255, 0, 0, 0});
    writePng(root_ / "desk" / "a.png", 3, 5, PNG_FORMAT_GRAY, {77});
    writePng(root_ / "desk" / "c.png", 2, 2, PNG_FORMAT_GA, {200, 10});
    writePng(root_ / "desk" / "d.png", 2, 2, PNG_FORMAT_RGB, {0, 0, 255});
    std::ofstream(root_ / "desk" / "e.png") << "not a picture";
    std::ofstream(root_ / "desk" / "notes.txt") << "ignored";
    const auto frames = FrameFolderCameraBackend::loadFrames(root_ / "desk");
    // The broken e.png and the text file are left out without spoiling the four good frames.
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_EQ(frames[0].width, 3);
    EXPECT_EQ(frames[0].height, 5);
    EXPECT_EQ(frames[0].pixels[0], 77);
    EXPECT_EQ(frames[1].pixels[0], 76); // red: 0.299 × 255, alpha ignored
    EXPECT_EQ(frames[2].pixels[0], 200);
    EXPECT_EQ(frames[3].pixels[0], 29); // blue: 0.114 × 255
    // Decoded on its own, the same broken file does report an error; only loadFrames passes over
    // it.
    const auto refused = decodePngFrame(root_ / "desk" / "e.png");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain, "Camera");
}

// Every pixel of a frame of odd width (rows not a multiple of four bytes) keeps its own grey: a grey image's value
// as it is, a colour image's luma (0.299 R + 0.587 G + 0.114 B, rounded), alpha never composited in.
TEST_F(FrameFolders, EveryPixelKeepsItsGreyWhateverTheChannels)
{
    constexpr int kWidth = 7;
    constexpr int kHeight = 3;
    struct Case {
        const char* name;
        png_uint_32 format;
        int channels;
    };
    const Case cases[] = {
        {"grey", PNG_FORMAT_GRAY, 1},
        {"grey-alpha", PNG_FORMAT_GA, 2},
        {"rgb", PNG_FORMAT_RGB, 3},
        {"rgba", PNG_FORMAT_RGBA, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<png_byte> pixels;
        std::vector<std::uint8_t> expected;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            // The odd multipliers give all 21 pixels different values within each channel, so
            // shifted rows or swapped channels change the result. Pixel 1, for example, is r 37, g
            // 104, b 253.
            const auto r = static_cast<png_byte>((i * 37) % 256);
            const auto g = static_cast<png_byte>((i * 91 + 13) % 256);
            const auto b = static_cast<png_byte>((i * 53 + 200) % 256);
            const auto alpha = static_cast<png_byte>((i * 29) % 256);
            if (c.channels <= 2) {
                pixels.push_back(r);
                expected.push_back(r);
            } else {
                pixels.insert(pixels.end(), {r, g, b});
                // Adding 500 before dividing by 1000 rounds to the nearest whole number. Pixel 0
                // has r 0, g 13, b 200: 7631 + 22800 + 500 = 30931, which gives 30.
                expected.push_back(static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000));
            }
            // The formats with an even number of channels, 2 and 4, are those with alpha, stored
            // last in each pixel.
            if (c.channels % 2 == 0) {
                pixels.push_back(alpha);
            }
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = c.format;
        const fs::path file = root_ / (std::string(c.name) + ".png");
        fs::create_directories(root_);
        ASSERT_NE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr), 0);
        const auto frame = decodePngFrame(file);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, kWidth);
        EXPECT_EQ(frame->height, kHeight);
        EXPECT_EQ(frame->pixels, expected);
    }
}

TEST_F(FrameFolders, AnInputNeedsOneReadableFrame)
{
    fs::create_directories(root_ / "empty");
    std::ofstream(root_ / "empty" / "broken.png") << "x";
    FrameFolderCameraBackend backend(root_);
    // The folder exists, but its only PNG cannot be decoded, so there is nothing to deliver.
    EXPECT_FALSE(backend.makeInput({"frames:empty", "empty", false}));
    // Neither an id that climbs out of the root and back in nor one with another backend's prefix
    // gives an input.
    EXPECT_FALSE(backend.makeInput({"frames:../frames/empty", "x", false}));
    EXPECT_FALSE(backend.makeInput({"v4l2:usb-1", "x", false}));
}

TEST_F(FrameFolders, DeliversTheFramesInOrderAndRoundAgainOnTheQueue)
{
    // The grey values 1 and 2 serve as the frames' names in the list of arrivals.
    writePng(root_ / "desk" / "1.png", 10, 10, PNG_FORMAT_GRAY, {1});
    writePng(root_ / "desk" / "2.png", 20, 10, PNG_FORMAT_GRAY, {2});
    FrameFolderCameraBackend backend(root_);
    auto input = backend.makeInput({"frames:desk", "desk", false});
    ASSERT_TRUE(input);
    // With a single worker the callbacks run one after another, so arrivals are recorded in the
    // order they were queued.
    ThreadWorkerPool queue(1);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> seen;
    ASSERT_TRUE((*input)->start(CapturePreset::Uhd3840x2160, queue, [&](const GreyFrame* frame) {
        std::lock_guard lock(mutex);
        seen.push_back(frame->pixels[0]);
        arrived.notify_all();
    }));
    {
        // This scope gives the mutex back before the input is stopped and the queue shut down,
        // since a callback still pending needs it to finish.
        std::unique_lock lock(mutex);
        // Three arrivals are one full round plus the first frame again. The condition also covers
        // frames that came before the wait began.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 3; }));
    }
    (*input)->stop();
    // Stopping first ends the supply of frames; the queue then runs what is left, after which
    // `seen` is read without the lock.
    queue.shutdown(ThreadWorkerPool::Pending::Run);
    // Frames are dropped only while the queue is busy; nothing here keeps it busy, so the order holds.
    EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 3), (std::vector<int>{1, 2, 1}));
}

} // namespace
} // namespace cvii::platform
