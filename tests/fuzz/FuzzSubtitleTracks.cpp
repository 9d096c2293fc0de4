// fuzz_subtitle_tracks: the track list "pgs.json" of a stream's bitmap subtitles, on untrusted bytes. Besides
// "never crashes", for every input: decoding is deterministic, and every decoded track has a non-empty name.
#include <cstdint>
#include <string_view>

#include "FuzzTarget.h"
#include "main/player/LibrarySubtitleRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cvii::player;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto list = decodeSubtitleTracks(bytes);
    const auto again = decodeSubtitleTracks(bytes);
    FUZZ_CHECK(list.has_value() == again.has_value());
    if (list) {
        FUZZ_CHECK(list->tracks == again->tracks && list->videoOffsetTicks == again->videoOffsetTicks);
        for (const LibrarySubtitleTrack& track : list->tracks) {
            FUZZ_CHECK(!track.name().empty());
        }
    }
    return 0;
}
