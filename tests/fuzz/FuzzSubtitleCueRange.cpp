// fuzz_subtitle_cue_range: a range of a track's cue file (one JSON cue a line), on untrusted bytes, and the cue
// lookup over what it decodes. Besides "never crashes", for every input: the lookup at any cue's start answers a
// cue that has started and has not ended, and nothing before the first start.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "FuzzTarget.h"
#include "main/player/LibrarySubtitleRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cvii::player;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto cues = decodeSubtitleCues(bytes);
    if (!cues) {
        return 0;
    }
    LibrarySubtitleCueList list;
    list.closed = *cues;
    // The lookup relies on ascending starts, as the process writes them.
    std::stable_sort(
        list.closed.begin(), list.closed.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    for (const LibrarySubtitleDisplay& cue : list.closed) {
        for (const std::int64_t ticks : {cue.start, cue.start - 1, cue.end.value_or(cue.start)}) {
            const LibrarySubtitleDisplay* shown = list.cueAtTicks(ticks);
            if (shown != nullptr) {
                FUZZ_CHECK(shown->start <= ticks && shown->end && ticks < *shown->end);
            }
        }
    }
    if (!list.closed.empty() && list.closed.front().start > INT64_MIN) {
        FUZZ_CHECK(list.cueAtTicks(list.closed.front().start - 1) == nullptr);
    }
    return 0;
}
