// fuzz_subtitle_index: a track's progress index "pgs-<n>/index.json", on untrusted bytes. Besides "never crashes",
// for every input: decoding is deterministic, a pending cue holds its pictures as given, and the state words
// "eof" and "limited" are the only complete ones.
#include <cstdint>
#include <string_view>

#include "FuzzTarget.h"
#include "main/player/LibrarySubtitleRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cvii::player;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto index = decodeSubtitleIndex(bytes);
    const auto again = decodeSubtitleIndex(bytes);
    FUZZ_CHECK(index.has_value() == again.has_value());
    if (index) {
        FUZZ_CHECK(index->state == again->state && index->closedBytes == again->closedBytes);
        FUZZ_CHECK(index->pending == again->pending);
        FUZZ_CHECK(index->isComplete() == (index->state == "eof" || index->state == "limited"));
    }
    return 0;
}
