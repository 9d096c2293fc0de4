// The updater's requests to the update server: the small feed, kept in memory, and the update package, streamed
// into a file with its digest computed on the way. Each is one GET with a hard byte limit, a fixed set of headers, no
// cookies, no stored credentials and no redirect followed, bounded in time and cancellable until the installation
// begins.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/Result.h"

namespace cvii::platform {
class Clock;
}

namespace cvii::updater {

inline constexpr const char* kUpdateCancelled = "Update cancelled.";
inline constexpr const char* kUpdateNotDownloaded = "The update could not be downloaded. Try Update again.";
inline constexpr const char* kUpdateRedirected = "The update download redirected unexpectedly.";
inline constexpr const char* kUpdateTooLong = "The update download exceeded its verified size.";
inline constexpr const char* kUpdateNoSpace = "There is not enough writable space for the update.";
inline constexpr const char* kUpdateUnfinished = "The update download did not finish. Try Update again.";
inline constexpr const char* kUpdateAlreadyInstalling = "An update is already being installed.";
inline constexpr const char* kUpdateTimedOut = "The update download timed out. Try Update again.";

// What a request answers: the body of an in-memory request; for a file request the body's SHA-256 (64 lower-case
// hexadecimal digits) and an empty body.
struct UpdateResponse {
    std::string body;
    std::string sha256;
};

// One client serves one updater run and makes one request at a time, from the pipeline's worker thread; cancel()
// comes from the main thread, cancelled() from any.
class UpdateHTTPClient {
public:
    struct Timing {
        std::chrono::seconds feed{60}; // the whole of an in-memory request
        std::chrono::seconds idle{30}; // a file request with no byte arriving
        std::chrono::seconds resource{600}; // the whole of a file request
        // The last guard, over the transfer layer itself: a request whose transfer has not ended by then (one that
        // hangs where none of the limits above can reach it) is given up.
        std::chrono::seconds completion{620};
    };

    // `fixtureOrigin` is the isolated test's "http://127.0.0.1:<port>": the only address that may be plain http.
    // Every other address must be https. `clock` (the system's when none; it must outlive the client) measures the
    // completion guard.
    explicit UpdateHTTPClient(std::optional<std::string> fixtureOrigin = std::nullopt);
    UpdateHTTPClient(std::optional<std::string> fixtureOrigin, Timing timing, const platform::Clock* clock = nullptr);
    UpdateHTTPClient(const UpdateHTTPClient&) = delete;
    UpdateHTTPClient& operator=(const UpdateHTTPClient&) = delete;

    // GETs `url` with "Accept" "application/json" (no file) or "application/zip" (a file), the updater's
    // "User-Agent", and "Authorization: Bearer <bearer>" when a bearer is given. The answer must be a 200 whose
    // announced length is at most `limit`, and without a file its media type must be exactly "application/json";
    // this is judged when the headers end, before any of the body. At most `limit` bytes are accepted. With `file`,
    // whatever is at that path is removed first (a link as a link) and the body goes into a new file created
    // exclusively with mode 0600, never through a link; the answer must then be exactly `limit` bytes long.
    // `progress` gets the bytes received so far after each piece written to the file (on the transfer's thread).
    //
    // The transfer runs on a thread of its own while the calling thread waits for it, at most Timing::completion
    // by the clock. When that passes first, the request is given up: a cancel as by cancel() while cancelling is
    // still allowed, and kUpdateTimedOut. The transfer, which may still hang, is left to end by itself (it sees the
    // cancel at its next chance and removes its file); nothing of it reaches the caller afterwards, progress
    // included.
    //
    // Errors (updateFailure): kUpdateCancelled (cancelled before or during the request; nothing is sent after a
    // cancel), kUpdateRedirected (a 3xx; the new address is never asked for), kUpdateNotDownloaded (any other
    // status, a length announced above the limit, a feed that is not JSON, an address that is not https),
    // kUpdateTooLong (more bytes than the limit), kUpdateNoSpace (a piece cannot be written), kUpdateUnfinished
    // (fewer bytes than the limit, a dropped connection, a time-out), kUpdateTimedOut (the completion guard). The
    // file cannot be made: its POSIX error. A failed file request leaves nothing at `file` (after kUpdateTimedOut,
    // once the abandoned transfer has ended).
    Result<UpdateResponse> request(
        const std::string& url,
        std::int64_t limit,
        const std::optional<std::filesystem::path>& file,
        const std::optional<std::string>& bearer,
        const std::function<void(std::int64_t received)>& progress = {});

    // Asks to cancel: the request in progress stops with kUpdateCancelled, later ones are refused. Answers whether
    // cancelling was still allowed (false once the installation has begun; nothing changes then).
    bool cancel();
    bool cancelled() const;
    // Ends cancellability before the update is applied. Errors: kUpdateCancelled after a cancel,
    // kUpdateAlreadyInstalling when it has begun already.
    Status beginInstallation();

private:
    // Runs `transfer` on its own thread and waits for it within the completion guard.
    Result<UpdateResponse> guarded(std::function<Result<UpdateResponse>()> transfer);

    std::optional<std::string> fixtureOrigin_;
    Timing timing_;
    const platform::Clock& clock_;
    mutable std::mutex taskLock_; // guards cancellationEnabled_ and the order of cancel against installation
    // Shared with the transfers, which may outlive the request that gave up on them (and this client).
    std::shared_ptr<std::atomic<bool>> cancellationRequested_ = std::make_shared<std::atomic<bool>>(false);
    bool cancellationEnabled_ = true;
};

} // namespace cvii::updater
