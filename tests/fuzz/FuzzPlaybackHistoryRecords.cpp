// fuzz_playback_history_records: the checks of the playback files other programs leave in the runtime folder (the
// opened-notification route and a backup's record), on untrusted bytes. Besides "never crashes", for every input:
//   - an accepted route holds "feature" = "playback-activity" and at most a 64-digit lower-case hex "session";
//   - an accepted record's size is a whole number from 0 to 1 GiB;
//   - both checks are deterministic.
#include <cstdint>
#include <string_view>

#include "FuzzTarget.h"
#include "main/shell/PlaybackHistoryCopies.h"
#include "main/shell/PlaybackNotifications.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cvii::shell;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    constexpr double kNow = 1'767'225'600;
    const auto route = playbackNotificationRoute(bytes, kNow);
    if (route) {
        FUZZ_CHECK(route->at("feature") == "playback-activity");
        FUZZ_CHECK(route->size() == 1 || (route->size() == 2 && isLowerHex(route->at("session"), 64)));
    }
    FUZZ_CHECK(playbackNotificationRoute(bytes, kNow) == route);

    constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";
    const auto record = playbackBackupRecord(bytes, kId);
    if (record) {
        FUZZ_CHECK(record->bytes >= 0 && record->bytes <= kPlaybackHistoryMaxBytes);
    }
    const auto again = playbackBackupRecord(bytes, kId);
    FUZZ_CHECK(again.has_value() == record.has_value());
    FUZZ_CHECK(!record || (again->bytes == record->bytes && again->sha256 == record->sha256));
    return 0;
}
