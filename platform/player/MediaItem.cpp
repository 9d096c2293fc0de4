/*
 * Builds media sources and errors as plain values, and hands out an item's subscriptions, whose
 * subscriber lists belong to the item itself.
 */
#include "platform/player/MediaItem.h"

#include <system_error>
#include <utility>

namespace cvii::platform {

Error mediaError(MediaErrorCode code, std::string message)
{
    // The enum's number becomes the code, so LoadFailed gives 1.
    return Error{kMediaErrorDomain, static_cast<int>(code), std::move(message)};
}

MediaSource MediaSource::file(const std::filesystem::path& path)
{
    std::error_code error;
    // With `error` passed in, a failure of the file system is reported there instead of thrown.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // A path that cannot be made absolute (no working folder) stays as given and fails to load.
    return MediaSource{Kind::File, error ? path.string() : absolute.string()};
}

MediaSource MediaSource::url(std::string address)
{
    return MediaSource{Kind::Url, std::move(address)};
}

MediaItem::MediaItem(MediaSource source)
    : source_(std::move(source))
{
}

MediaItem::~MediaItem() = default;

MediaSubscription MediaItem::observeStatus(std::function<void(MediaItemStatus)> callback)
{
    // Must come before the move below, which leaves `callback` in an unspecified state.
    callback(status_);
    return statusSubscribers_.add(std::move(callback));
}

MediaSubscription MediaItem::observeDidPlayToEnd(std::function<void()> callback)
{
    // Unlike observeStatus(), nothing is replayed: a subscriber added after the end was reached
    // hears only of later ones.
    return endSubscribers_.add(std::move(callback));
}

MediaSubscription MediaItem::observeFailedToPlayToEnd(std::function<void(const Error&)> callback)
{
    return failureSubscribers_.add(std::move(callback));
}

} // namespace cvii::platform
