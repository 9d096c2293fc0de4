// Opened playback notifications: the engine leaves "notification-open.json" in the runtime folder when the user
// opens one of its notifications; each status poll consumes that file and, when its route checks out, hands it to
// the Host, which opens the Movies window on its playback-activity feature and, when the route names one, on the
// session.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "main/shell/CollaboratorHost.h"

namespace cvii::platform {
class Clock;
} // namespace cvii::platform

namespace cvii::shell {

using PlaybackRoute = std::map<std::string, std::string>;

// The most bytes a notification file may hold.
inline constexpr std::size_t kPlaybackNotificationMaxBytes = 4096;

// The route of a notification file's content opened at `now` (seconds since 1970): a JSON object whose "created"
// is a finite number (not a Boolean) less than a day before `now` and not after it, and whose "route" is an
// object of strings with the keys "feature" (exactly "playback-activity") and, optionally, "session" (exactly 64
// lower-case hexadecimal digits) and no others. Nothing for anything else, and for more than 4,096 bytes.
std::optional<PlaybackRoute> playbackNotificationRoute(std::string_view bytes, double now);

// Main thread only; keeps no state between polls.
class PlaybackNotifications {
public:
    class Host : public CollaboratorHost {
    public:
        // An accepted route: keep it for the Movies page and bring that page up on "playback-activity".
        virtual void openPlaybackRoute(PlaybackRoute route) = 0;
        // Now on the wall clock, in seconds since 1970.
        virtual double now() const = 0;
    };

    PlaybackNotifications(std::filesystem::path runtime, Host& host);

    // Takes the waiting notification file, if any. The file is opened once, without following a link and without
    // blocking; one that is not a regular file or holds more than 4,096 bytes, or cannot be read, stays where it
    // is and nothing happens. A file that was read is deleted; only when the deletion succeeded is its route
    // checked and, when accepted, handed to the Host (a file that cannot be deleted would otherwise open the same
    // route at every poll).
    void consume();

private:
    std::filesystem::path runtime_;
    Host& host_;
};

} // namespace cvii::shell
