// fuzz_subtitle_appearance: the stored subtitle appearance, on untrusted bytes. Besides "never crashes", for every
// input: an accepted value writes JSON that reads back as the same value, and its text style and bitmap placement
// keep the rules (no style for the default; placed rectangles stay inside the video when they were inside).
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzTarget.h"
#include "main/player/LibrarySubtitleAppearance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cvii::player;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto appearance = LibrarySubtitleAppearance::fromJson(bytes);
    if (!appearance) {
        return 0;
    }
    FUZZ_CHECK(LibrarySubtitleAppearance::fromJson(appearance->json()) == appearance);
    FUZZ_CHECK(appearance->textStyleRules().has_value() == !appearance->isDefault());
    const cvii::platform::Rect video(0, 0, 1920, 800);
    const std::vector<cvii::platform::Rect> rects{{200, 600, 1500, 80}, {700, 700, 500, 90}};
    for (const cvii::platform::Rect& placed : appearance->bitmapRects(rects, video)) {
        FUZZ_CHECK(placed.minX() >= video.minX() - 1e-9 && placed.maxX() <= video.maxX() + 1e-9);
        FUZZ_CHECK(placed.minY() >= video.minY() - 1e-9 && placed.maxY() <= video.maxY() + 1e-9);
    }
    return 0;
}
