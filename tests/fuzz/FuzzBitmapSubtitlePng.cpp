// fuzz_bitmap_subtitle_png: a subtitle picture's PNG, on untrusted bytes, decoded and restyled. Besides "never
// crashes": a decoded picture has 1…4,096 pixels a side and all its bytes; every restyle keeps the picture inside
// its extent, and without an edge covers exactly the picture.
#include <cstdint>
#include <string_view>

#include "FuzzTarget.h"
#include "main/player/BitmapSubtitleImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cvii::player;
    using Appearance = LibrarySubtitleAppearance;
    if (size < 1) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto picture = decodeBitmapSubtitlePng(bytes);
    if (!picture) {
        return 0;
    }
    FUZZ_CHECK(picture->width >= 1 && picture->width <= 4096 && picture->height >= 1 && picture->height <= 4096);
    FUZZ_CHECK(picture->pixels.size() == picture->cost());
    if (picture->cost() > 4 * 512 * 512) {
        return 0; // the kernels' cost grows with the area; the limits are what the decoder guards
    }
    // The first byte picks the colour and the edge.
    Appearance look;
    look.color = Appearance::kColors[data[0] % Appearance::kColors.size()];
    look.edge = Appearance::kEdges[(data[0] / 8) % Appearance::kEdges.size()];
    const auto styled = restyleBitmapSubtitle(*picture, look);
    FUZZ_CHECK(styled.image.pixels.size() == styled.image.cost());
    FUZZ_CHECK(styled.extentX <= 0 && styled.extentY <= 0);
    FUZZ_CHECK(styled.image.width == picture->width - 2 * styled.extentX);
    FUZZ_CHECK(styled.image.height == picture->height - 2 * styled.extentY);
    if (look.edge == Appearance::Edge::Original) {
        FUZZ_CHECK(styled.extentX == 0 && styled.image.width == picture->width);
    }
    return 0;
}
