// The V4L2 backend's helpers; no camera exists on the test machines.
#include "platform/camera/V4l2Camera.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "tests/support/Sandbox.h"

namespace cvii::platform {
namespace {

namespace fs = std::filesystem;

// A preset that names a size needs exactly that size in the list, while High takes the largest.
// 640 × 480 and 800 × 384 both hold 307,200 pixels, so the fifth check settles a tie, in favour of
// 640 × 480.
TEST(V4l2Presets, FromTheListedSizes)
{
    const std::vector<FrameSize> hd = {{640, 480}, {1920, 1080}, {1280, 720}};
    const std::vector<FrameSize> uhd = {{3840, 2160}, {1920, 1080}};
    EXPECT_EQ(sizeForPreset(CapturePreset::Uhd3840x2160, hd), std::nullopt);
    EXPECT_EQ(sizeForPreset(CapturePreset::Hd1920x1080, hd), (FrameSize{1920, 1080}));
    EXPECT_EQ(sizeForPreset(CapturePreset::High, hd), (FrameSize{1920, 1080}));
    EXPECT_EQ(sizeForPreset(CapturePreset::Uhd3840x2160, uhd), (FrameSize{3840, 2160}));
    EXPECT_EQ(sizeForPreset(CapturePreset::High, {{640, 480}, {800, 384}}), (FrameSize{640, 480}));
    EXPECT_EQ(sizeForPreset(CapturePreset::High, {}), std::nullopt);
}

TEST(V4l2Identity, ByIdLinkElseBusInfo)
{
    // A by-id link name is used unchanged; the bus information gets the prefix "v4l2:".
    EXPECT_EQ(
        v4l2UniqueId(std::string("usb-Maker_Cam_123-video-index0"), "usb-0000:00:14.0-1"),
        "usb-Maker_Cam_123-video-index0");
    EXPECT_EQ(v4l2UniqueId(std::nullopt, "usb-0000:00:14.0-1"), "v4l2:usb-0000:00:14.0-1");

    test::Sandbox sandbox;
    const fs::path node = sandbox.writeFile("dev/video0", "");
    sandbox.makeFolder("by-id");
    // Two links lead to one node, and the later name in the alphabet is made first. The map is
    // keyed by the resolved node, so it has one entry, which must carry the earlier name. The
    // dangling link resolves to nothing and is left out.
    sandbox.makeSymlink("by-id/usb-Cam-b-video-index0", "../dev/video0");
    sandbox.makeSymlink("by-id/usb-Cam-a-video-index0", "../dev/video0");
    sandbox.makeSymlink("by-id/dangling", "../dev/video9");
    const auto links = byIdLinks(sandbox.path("by-id"));
    ASSERT_EQ(links.size(), 1U);
    EXPECT_EQ(links.at(fs::canonical(node)), "usb-Cam-a-video-index0");
}

TEST(V4l2Frames, TheYPlaneOfYuyv)
{
    // 2 × 2 with 6 bytes a row (2 of padding): Y0 U Y1 V.
    const std::vector<std::uint8_t> data = {10, 128, 20, 128, 0, 0, 30, 128, 40, 128, 0, 0};
    const auto frame = greyFromYuyv(data, 2, 2, 6);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixels, (std::vector<std::uint8_t>{10, 20, 30, 40}));
    // Even without padding after the last row, the picture needs 6 + 4 = 10 bytes, so 9 are too
    // few. Next, a row of 3 bytes cannot hold two pixels of 2 bytes each, and a width of 0 is
    // refused.
    EXPECT_FALSE(greyFromYuyv(std::span(data).first(9), 2, 2, 6));
    EXPECT_FALSE(greyFromYuyv(data, 2, 2, 3));
    EXPECT_FALSE(greyFromYuyv(data, 0, 2, 6));
}

// Builds a JPEG of one flat grey: the same value goes into red, green and blue, so the decoded
// luma should come back close to it.
std::vector<std::uint8_t> encodeJpeg(int width, int height, std::uint8_t value)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer itself; `out` and `size` are only final after
    // jpeg_finish_compress, and the caller must free the memory.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first, and the quality
    // afterwards so that it is not overwritten.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3, value);
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

TEST(V4l2Frames, MjpegDecodesToGreyAndBrokenFramesAreErrors)
{
    const auto jpeg = encodeJpeg(32, 16, 100);
    const auto frame = greyFromJpeg(jpeg);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 32);
    EXPECT_EQ(frame->height, 16);
    // JPEG is lossy, so the grey may be off by up to 2.
    EXPECT_NEAR(frame->pixels[0], 100, 2);
    const auto broken = greyFromJpeg(std::span(jpeg).first(jpeg.size() / 3));
    // A cut JPEG decodes what it has (libjpeg fills the rest) or fails; it never ends the process.
    (void)broken;
    // These 64 equal bytes have no JPEG start marker, so the decoder must return an error.
    const std::vector<std::uint8_t> garbage(64, 0x42);
    const auto refused = greyFromJpeg(garbage);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain, "Camera");
    EXPECT_FALSE(greyFromJpeg({}));
}

TEST(V4l2Backend, NodesThatAreNoCaptureDevicesListNothing)
{
    test::Sandbox sandbox;
    // A regular file with a camera node's name: it can be opened, but it does not answer V4L2
    // requests, so it must not be listed.
    sandbox.writeFile("dev/video0", "not a device");
    sandbox.writeFile("dev/null0", "");
    V4l2CameraBackend backend(sandbox.path("dev"), sandbox.path("by-id"));
    EXPECT_EQ(backend.accessStatus(), CameraAccess::Authorized);
    EXPECT_TRUE(backend.devices().empty());
    EXPECT_FALSE(backend.makeInput({"v4l2:none", "none", false}));
    // A missing device folder also means no cameras, not a failure.
    EXPECT_TRUE(V4l2CameraBackend(sandbox.path("missing"), sandbox.path("by-id")).devices().empty());
}

} // namespace
} // namespace cvii::platform
