// Copies of the engine's playback history: a backup in the runtime folder's "playback-backups" folder exported
// wherever the user chooses, copied only when its size and SHA-256 digest match its backup record, through a
// temporary file moved into place in one step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "common/UniqueFd.h"
#include "platform/core/Lifetime.h"

namespace cvii::platform {
class MainQueue;
class WorkerPool;
} // namespace cvii::platform

namespace cvii::shell {

// The file error codes reported for the copies (domain kFileErrorDomain).
inline constexpr std::string_view kFileErrorDomain = "File";
inline constexpr int kFileReadNoPermission = 257;
inline constexpr int kFileReadCorruptFile = 264;
inline constexpr int kFileWriteUnknown = 512;
inline constexpr int kFileWriteNoPermission = 513;
inline constexpr int kFileWriteFileExists = 516;
inline constexpr int kUserCancelled = 3072;

// The largest playback-history database copied, and the chunk it is streamed in.
inline constexpr std::int64_t kPlaybackHistoryMaxBytes = 1'073'741'824;
inline constexpr std::size_t kPlaybackHistoryChunk = 1'048'576;

// True when `text` is exactly `length` lower-case hexadecimal digits.
bool isLowerHex(std::string_view text, std::size_t length);

// Copies the open `source` to `destination` when it is a regular file of exactly `expectedBytes` bytes whose
// SHA-256 is `expectedSha` (64 lower-case hexadecimal digits; the size at most 1 GiB). The copy is hashed while it
// is written, in 1 MiB chunks, into ".cvii-history-<UUID>.tmp" beside the destination (made exclusively, mode
// 0600), flushed, and renamed over the destination; on any failure the temporary is removed and the destination
// keeps its old content. Errors: kFileErrorDomain kFileReadCorruptFile for a wrong argument, type, size or digest,
// kFileWriteUnknown when the temporary cannot be made or renamed; "POSIX" with the errno of a failed read, write
// or flush.
Status exportPlaybackHistory(
    UniqueFd source,
    std::string_view expectedSha,
    std::int64_t expectedBytes,
    const std::filesystem::path& destination);
// The same from a path, opened once without following a link and without blocking (kFileReadNoPermission when it
// cannot be opened).
Status exportPlaybackHistory(
    const std::filesystem::path& source,
    std::string_view expectedSha,
    std::int64_t expectedBytes,
    const std::filesystem::path& destination);

// The backup record's checks: a JSON object whose "id" is `id`, whose "sha256" is a string and whose "bytes" is a
// whole number from 0 to 1 GiB (a Boolean, a fraction, a string or anything out of range is refused rather than
// converted).
struct PlaybackBackupRecord {
    std::string sha256;
    std::int64_t bytes = 0;
};
std::optional<PlaybackBackupRecord> playbackBackupRecord(std::string_view bytes, std::string_view id);

// The export of backup `id` of the runtime folder to `destination`: the "playback-backups" folder opened once (a
// folder, not a link), the record "<id>.json" (a regular file of at most 8,192 bytes, not a link) and the database
// "<id>.sqlite3" opened through it, without following links or blocking. Any failure is kFileReadCorruptFile or the
// copy's own error.
Status exportPlaybackBackup(
    const std::filesystem::path& runtime, std::string_view id, const std::filesystem::path& destination);

class ThemedWebView;

// The library pages' requests for copies of the playback history. Main thread only; the copies run on the
// workers and their outcome comes back through the main queue as a window event on the requesting page.
class PlaybackHistoryCopies {
public:
    class Host {
    public:
        virtual ~Host() = default;
        using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
        // The save panel for an export, as a sheet on the page's window: `chosen` gets the destination, or
        // nothing when the panel is dismissed.
        virtual void chooseExportDestination(ThemedWebView& page, Chosen chosen) = 0;
    };

    // The workers and the main queue must outlive every copy started.
    PlaybackHistoryCopies(
        std::filesystem::path runtime, platform::WorkerPool& workers, platform::MainQueue& mainQueue, Host& host);

    // Exports backup `id` (32 lower-case hexadecimal digits, else nothing happens at all) to a destination the user
    // chooses; the page receives "cvii-playback-backup-export" with {"id", "state"}: "cancelled", "saved" or
    // "error".
    void exportBackup(std::string_view id, ThemedWebView& page);

private:
    std::filesystem::path runtime_;
    platform::WorkerPool& workers_;
    platform::MainQueue& mainQueue_;
    Host& host_;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::shell
