// Pictures of pixels a program drew: which rows make an image, and a layer keeping one as its contents.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiPixelImage.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

// Makes an image of packed rows with four bytes to a pixel and every byte set to the fill. A 2 by
// 2 image has a stride of 8 and 16 bytes in all.
std::shared_ptr<const PixelImage> makeImage(int width, int height, std::uint8_t fill = 0x80)
{
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    auto made = PixelImage::make(
        width,
        height,
        stride,
        std::vector<std::uint8_t>(stride * static_cast<std::size_t>(height), fill),
        PixelImage::Alpha::Straight);
    // An ASSERT would return without a value, which does not compile in a function that returns
    // one, so a failure is recorded here and null is returned.
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
}

TEST(PixelImageTest, RowsThatFitTheSizeMakeAnImageAndOthersAreRefused)
{
    // Chosen so that the size sum overflows to something small: for three rows of 12 bytes, two
    // strides plus 12 wrap around to 10. A check on the wrapped sum would accept the 28 bytes
    // given.
    constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max() / 2;
    struct Case {
        const char* what;
        int width;
        int height;
        std::size_t stride;
        std::size_t bytes;
        int code; // 0: made
    };
    // The bytes needed are the stride for each row but the last, plus four per pixel for that last
    // row. Width 3, height 2 and stride 16 need 16 + 12 = 28, so 27 is refused. Code 1 stands for
    // a bad width or height, code 2 for a stride or byte count that does not fit.
    const std::vector<Case> cases{
        {"packed rows", 3, 2, 12, 24, 0},
        {"padded rows; the last one needs only its pixels", 3, 2, 16, 28, 0},
        {"one pixel", 1, 1, 4, 4, 0},
        {"the largest side", PixelImage::kMaxSide, 1, PixelImage::kMaxSide * 4, PixelImage::kMaxSide * 4, 0},
        {"no width", 0, 2, 0, 0, 1},
        {"a negative height", 3, -1, 12, 24, 1},
        {"a side too long",
         PixelImage::kMaxSide + 1,
         1,
         (PixelImage::kMaxSide + 1) * 4,
         (PixelImage::kMaxSide + 1) * 4,
         1},
        {"a stride shorter than a row", 3, 2, 11, 24, 2},
        {"a byte short of the last row", 3, 2, 16, 27, 2},
        {"a stride that would wrap around", 3, 3, kHuge, 28, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = PixelImage::make(
            c.width, c.height, c.stride, std::vector<std::uint8_t>(c.bytes, 7), PixelImage::Alpha::Premultiplied);
        if (c.code == 0) {
            ASSERT_TRUE(made.has_value()) << made.error().message;
            // The first star opens the result and the second the pointer inside it, hence the
            // ASSERT before.
            const PixelImage& image = **made;
            EXPECT_EQ(image.width(), c.width);
            EXPECT_EQ(image.height(), c.height);
            EXPECT_EQ(image.stride(), c.stride);
            EXPECT_EQ(image.alpha(), PixelImage::Alpha::Premultiplied);
            // The bytes are kept as given, padding between rows included.
            EXPECT_EQ(image.pixels(), std::vector<std::uint8_t>(c.bytes, 7));
        } else {
            ASSERT_FALSE(made.has_value());
            EXPECT_EQ(made.error().domain, "PixelImage");
            EXPECT_EQ(made.error().code, c.code);
        }
    }
}

TEST(PixelImageTest, EveryImageHasASerialOfItsOwnEvenAtAnAddressUsedBefore)
{
    std::vector<std::uint64_t> serials;
    for (int i = 0; i < 4; ++i) {
        // Each image goes before the next is made, so the allocator may well hand out the same address again.
        serials.push_back(makeImage(2, 2)->serial());
    }
    for (std::size_t i = 0; i < serials.size(); ++i) {
        EXPECT_NE(serials[i], 0U);
        // Starting after i compares each pair once and no serial with itself.
        for (std::size_t j = i + 1; j < serials.size(); ++j) {
            EXPECT_NE(serials[i], serials[j]);
        }
    }
}

TEST_F(UiKitTest, ALayerKeepsItsContentsAsAValueWhileShownUntilReplacedOrRemoved)
{
    Window window(kit(), Rect(0, 0, 200, 100), {WindowStyle::Titled});
    auto canvas = std::make_shared<View>(Rect(0, 0, 200, 100));
    window.contentView().addSubview(canvas);
    window.makeKeyAndOrderFront();
    canvas->setWantsLayer(true);
    EXPECT_EQ(canvas->layer()->contents, nullptr);

    const auto first = makeImage(200, 100, 0x10);
    canvas->layer()->contents = first;
    // Lets pending work of the shown window run, to see that the contents are still there
    // afterwards.
    queue().runUntilIdle();
    EXPECT_EQ(canvas->layer()->contents, first);
    EXPECT_EQ(canvas->layer()->contents->pixels().front(), 0x10);

    const auto second = makeImage(200, 100, 0x20);
    canvas->layer()->contents = second;
    // A layer built by hand serves to test comparison: it differs while it holds the first image
    // and is equal once it holds the second.
    ViewLayer expected;
    expected.contents = first;
    EXPECT_NE(*canvas->layer(), expected);
    expected.contents = second;
    EXPECT_EQ(*canvas->layer(), expected);
    canvas->layer()->contents = nullptr;
    // With the contents removed, the layer equals a newly made one, so nothing of the image
    // lingers.
    EXPECT_EQ(*canvas->layer(), ViewLayer{});
    canvas->setWantsLayer(false);
    // Giving up the layer makes layer() return null, so a pointer taken earlier must not be used
    // after this.
    EXPECT_EQ(canvas->layer(), nullptr);
}

} // namespace
} // namespace cvii::platform::test_ui
