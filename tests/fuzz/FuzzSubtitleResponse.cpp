// fuzz_subtitle_response: the reader's check of an answer, on untrusted bytes: the first byte picks the status
// (200, 206, 302 or 404), the second whether a range of 3..<3+n was asked for (n the third byte), the fourth the
// limit, the rest is the body. Besides "never crashes": an accepted answer has the expected status, a body within
// the limit, and with a range exactly the bytes asked for.
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzTarget.h"
#include "main/player/LibrarySubtitleReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cvii::player;
    if (size < 4) {
        return 0;
    }
    constexpr int kStatuses[] = {200, 206, 302, 404};
    const std::string url = "http://127.0.0.1:4000/t/pgs-0/intervals.ndjson";
    cvii::platform::HttpResponse response;
    response.status = kStatuses[data[0] % 4];
    response.url = (data[1] & 2) != 0 ? url + "x" : url;
    response.body.assign(reinterpret_cast<const char*>(data + 4), size - 4);
    std::optional<LibrarySubtitleByteRange> range;
    if ((data[1] & 1) != 0) {
        range = LibrarySubtitleByteRange{3, 3 + data[2]};
    }
    const std::size_t limit = data[3];
    if (checkSubtitleResponse(response, url, range, limit)) {
        FUZZ_CHECK(response.url == url);
        FUZZ_CHECK(response.status == (range ? 206 : 200));
        FUZZ_CHECK(response.body.size() <= limit);
        FUZZ_CHECK(!range || response.body.size() == static_cast<std::size_t>(range->upper - range->lower));
    }
    return 0;
}
