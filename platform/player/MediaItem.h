// One piece of media for the player: where it comes from, whether it can play, how long it is, where it can be
// sought, and its notifications.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/player/MediaSubscription.h"
#include "platform/player/MediaTime.h"

namespace cvii::platform {

namespace internal {
class PlayerCore;
} // namespace internal

// Where an item's media comes from.
struct MediaSource {
    enum class Kind : std::uint8_t {
        File, // `location` is an absolute path
        Url, // `location` is an http or https address
    };
    Kind kind = Kind::File;
    std::string location;

    // A file; a relative path is made absolute against the working folder now.
    static MediaSource file(const std::filesystem::path& path);
    // A network address. Players load only http and https addresses; an item with any other fails to load.
    static MediaSource url(std::string address);

    friend bool operator==(const MediaSource&, const MediaSource&) = default;
};

// The domain of the player's errors, and its codes.
inline constexpr const char* kMediaErrorDomain = "MediaPlayer";
enum class MediaErrorCode : int {
    LoadFailed = 1, // the item could not be opened or read as media
    UnsupportedAddress = 2, // the address is not an absolute file path nor an http or https address
    PlaybackFailed = 3, // playback broke off with an error
    DrawFailed = 4, // a frame could not be drawn: a bad target, the wrong thread or the renderer's failure
};
// An error of the player's domain with `code` and the sentence `message`.
Error mediaError(MediaErrorCode code, std::string message);

enum class MediaItemStatus : std::uint8_t {
    Unknown, // not loaded yet (or not current in any player)
    ReadyToPlay, // loaded: its duration and seekable ranges are known, it can play and seek
    Failed, // it cannot play (any more); error() says why
};

// Made by the caller and handed to MediaPlayer::replaceCurrentItem(); the player fills in its state while it is
// the current item and leaves it as it was when the item is replaced. Items are compared by identity. Everything
// here is main thread only, and every notification arrives on the main thread.
class MediaItem {
public:
    explicit MediaItem(MediaSource source);
    MediaItem(const MediaItem&) = delete;
    MediaItem& operator=(const MediaItem&) = delete;
    ~MediaItem();

    static std::shared_ptr<MediaItem> make(MediaSource source)
    {
        return std::make_shared<MediaItem>(std::move(source));
    }

    const MediaSource& source() const { return source_; }
    MediaItemStatus status() const { return status_; }
    // Why the item failed; nullopt unless the status is Failed.
    const std::optional<Error>& error() const { return error_; }
    // The item's length: indefinite until it is ready, and for a stream whose end is not known yet.
    MediaTime duration() const { return duration_; }
    // Where a seek can go without waiting for the item to fetch more, oldest part first; empty until ready. For a
    // file that is the whole length; for a stream that cannot seek itself, the part the player holds.
    const std::vector<MediaTimeRange>& seekableTimeRanges() const { return seekableRanges_; }

    // Calls `callback` at once with the present status, and again with each new one.
    MediaSubscription observeStatus(std::function<void(MediaItemStatus)> callback);
    // Playback reached the item's end: by playing (the player then pauses, a rate change of reason Other) or by a
    // seek that landed there. Called each time the end is reached.
    MediaSubscription observeDidPlayToEnd(std::function<void()> callback);
    // Playback of a ready item broke off with an error before the end. The status turns Failed right after.
    MediaSubscription observeFailedToPlayToEnd(std::function<void(const Error&)> callback);

private:
    friend class internal::PlayerCore;

    MediaSource source_;
    MediaItemStatus status_ = MediaItemStatus::Unknown;
    std::optional<Error> error_;
    MediaTime duration_ = MediaTime::indefinite();
    std::vector<MediaTimeRange> seekableRanges_;
    SubscriberList<MediaItemStatus> statusSubscribers_;
    SubscriberList<> endSubscribers_;
    SubscriberList<const Error&> failureSubscribers_;
};

} // namespace cvii::platform
