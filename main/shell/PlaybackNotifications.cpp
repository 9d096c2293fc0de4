/*
 * Turns a hand-off file in the runtime folder into at most one opened page per poll. consume()
 * reads the file through one descriptor, deletes it, and only then gives the bytes to
 * playbackNotificationRoute(), which judges them against the time it is passed and touches no
 * files. A route that fails the check is therefore already gone from disk and is not tried again.
 */
#include "main/shell/PlaybackNotifications.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Json.h"
#include "common/UniqueFd.h"
#include "main/shell/PlaybackHistoryCopies.h"
#include "main/shell/SmallRegularFile.h"

namespace cvii::shell {
namespace {

constexpr double kNotificationLifetime = 86'400;
constexpr std::string_view kNotificationFile = "notification-open.json";

} // namespace

std::optional<PlaybackRoute> playbackNotificationRoute(std::string_view bytes, double now)
{
    if (bytes.size() > kPlaybackNotificationMaxBytes) {
        return std::nullopt;
    }
    const auto object = parseJsonObject(bytes);
    if (!object) {
        return std::nullopt;
    }
    const auto created = object->find("created");
    if (created == object->end() || !created->is_number()) {
        return std::nullopt;
    }
    // With now at 100,000, a created of 13,601 gives an age of 86,399 and passes, while 13,600
    // gives 86,400 and is refused.
    const double age = now - created->get<double>();
    if (!std::isfinite(created->get<double>()) || !(age >= 0 && age < kNotificationLifetime)) {
        return std::nullopt;
    }
    const auto* route = getObject(*object, "route");
    if (route == nullptr) {
        return std::nullopt;
    }
    PlaybackRoute result;
    for (const auto& [key, value] : route->items()) {
        // One unknown key or non-string value refuses the whole route instead of being dropped
        // from it.
        if (!value.is_string() || (key != "feature" && key != "session")) {
            return std::nullopt;
        }
        result.emplace(key, value.get<std::string>());
    }
    const auto feature = result.find("feature");
    if (feature == result.end() || feature->second != "playback-activity") {
        return std::nullopt;
    }
    if (const auto session = result.find("session"); session != result.end() && !isLowerHex(session->second, 64)) {
        return std::nullopt;
    }
    return result;
}

PlaybackNotifications::PlaybackNotifications(std::filesystem::path runtime, Host& host)
    : runtime_(std::move(runtime))
    , host_(host)
{
}

void PlaybackNotifications::consume()
{
    const auto file = runtime_ / kNotificationFile;
    std::optional<std::string> bytes;
    {
        // O_NONBLOCK matters for a FIFO under this name: a plain read-only open would wait for a
        // writer and stall the poll.
        UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) {
            return; // none, a symbolic link, or unreadable: left for the next poll
        }
        bytes = readSmallRegularFile(fd.get(), kPlaybackNotificationMaxBytes);
    }
    if (!bytes || ::unlink(file.c_str()) != 0) {
        return;
    }
    if (auto route = playbackNotificationRoute(*bytes, host_.now())) {
        host_.openPlaybackRoute(std::move(*route));
    }
}

} // namespace cvii::shell
