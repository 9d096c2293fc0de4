/*
 * Checks reading images from PNG headers, the stack of cursors, hiding the pointer, and finding
 * the window under a point. The header is built by hand, so no real picture is needed, and the
 * cursor test uses such an image too. The pointer belongs to the kit, so cursor and hiding calls
 * act on one shared state and their order matters.
 */
#include <string>

#include "platform/ui/UiCursor.h"
#include "platform/ui/UiImage.h"
#include "platform/ui/UiWindow.h"
#include "tests/platform/ui/UiKitFixture.h"

namespace cvii::platform::test_ui {
namespace {

// The first bytes of a PNG file: signature and header chunk (the kit reads no further).
std::string pngHeader(unsigned width, unsigned height)
{
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    // The explicit length is needed, because a string made from the bare literal would stop at its
    // first zero byte. The length field says 13: four bytes each for width and height, and the
    // five that follow.
    bytes += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (const unsigned value : {width, height}) {
        // PNG stores numbers with the highest byte first, so 96 becomes 00 00 00 60 in
        // hexadecimal.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes += static_cast<char>((value >> static_cast<unsigned>(shift)) & 0xffU);
        }
    }
    bytes += std::string("\x08\x06\0\0\0", 5) + std::string("\0\0\0\0", 4);
    return bytes;
}

class PointerTest : public UiKitTest {};

TEST_F(PointerTest, ImagesAreReadOnlyFromPngFiles)
{
    const auto gauntlet = sandbox().writeFile("theme-assets/obsidian-sanctum/gauntlet-point.png", pngHeader(96, 80));
    // The name ends in .png but the content does not match, so the refusal must come from the
    // bytes.
    const auto text = sandbox().writeFile("not-an-image.png", "hello, this is not a picture at all");

    auto image = Image::fromFile(gauntlet);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixelSize(), (Size{96, 80}));
    EXPECT_EQ(image->file(), std::optional<std::filesystem::path>(gauntlet));

    const auto notPng = Image::fromFile(text);
    ASSERT_FALSE(notPng.has_value());
    EXPECT_EQ(notPng.error().domain, "Image");
    const auto missing = Image::fromFile(sandbox().path("theme-assets/missing.png"));
    ASSERT_FALSE(missing.has_value());
    // A missing file is reported under the system's error domain, a file with the wrong content
    // under "Image".
    EXPECT_EQ(missing.error().domain, "POSIX");
    EXPECT_FALSE(Image::fromPngBytes(pngHeader(0, 10)).has_value()) << "a zero width";
}

TEST_F(PointerTest, PushedCursorsComeOffInTurnAndSetReplacesTheTop)
{
    auto image = Image::fromPngBytes(pngHeader(96, 96));
    ASSERT_TRUE(image.has_value());
    // The drawn size is separate from the pixels: 96 pixels are shown across 48 points.
    image->setSize(Size{48, 48});
    const Cursor gauntlet(*image, Point{4, 5});
    Pointer& pointer = kit().pointer();
    EXPECT_EQ(pointer.current(), Cursor::arrow());

    pointer.push(Cursor::iBeam());
    // Replaces the I-beam on top of the stack instead of adding to it, so one pop leads straight
    // back to the arrow.
    pointer.set(gauntlet);
    EXPECT_EQ(pointer.current(), gauntlet);
    EXPECT_EQ(pointer.current().hotSpot(), (Point{4, 5}));
    EXPECT_EQ(pointer.current().image()->size(), (Size{48, 48}));
    pointer.pop();
    EXPECT_EQ(pointer.current(), Cursor::arrow());
    // A pop with nothing pushed leaves the arrow in place.
    pointer.pop();
    EXPECT_EQ(pointer.current(), Cursor::arrow());
}

TEST_F(PointerTest, HidingUntilTheMouseMovesEndsWithAMove)
{
    Pointer& pointer = kit().pointer();
    pointer.hide();
    pointer.setHiddenUntilMouseMoves(true);
    // Undoes just the hide() call; the hiding that lasts until a move holds on its own.
    pointer.unhide();
    EXPECT_TRUE(pointer.isHidden());

    pointer.moveTo(Point{200, 300});

    EXPECT_FALSE(pointer.isHidden());
    EXPECT_EQ(pointer.location(), (Point{200, 300}));
}

TEST_F(PointerTest, TheWindowUnderThePointerIsTheFrontmostVisibleOne)
{
    Window back(kit(), Rect(0, 0, 400, 300), {WindowStyle::Titled});
    Window front(kit(), Rect(100, 100, 400, 300), {WindowStyle::Titled});
    back.makeKeyAndOrderFront();
    front.makeKeyAndOrderFront();

    // This point lies in both windows, and the one ordered front last wins. The point (50, 50) is
    // left of and above the front window's corner at (100, 100), so it finds the back one.
    EXPECT_EQ(app().windowAt(Point{150, 150}), &front);
    EXPECT_EQ(app().windowAt(Point{50, 50}), &back);
    front.orderOut();
    EXPECT_EQ(app().windowAt(Point{150, 150}), &back);
    EXPECT_EQ(app().windowAt(Point{1000, 1000}), nullptr);
}

} // namespace
} // namespace cvii::platform::test_ui
