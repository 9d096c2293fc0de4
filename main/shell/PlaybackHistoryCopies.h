// Copies of the engine's playback history: a backup in the runtime folder's "playback-backups" folder exported
// wherever the user chooses, copied only when its size and SHA-256 digest match its backup record, through a
// temporary file moved into place in one step; and a copy the user chooses staged, under strict checks, in the
// runtime folder's "playback-imports" folder for the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "common/UniqueFd.h"
#include "main/shell/CollaboratorHost.h"
#include "main/shell/PageBridge.h"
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

// Stages a copy of the database at `source` in the folder `directory` as the pair "<id>.sqlite3" (the bytes) and
// "<id>.json" (the manifest {"schema":1,"id","created":now,"bytes","sha256"}), both mode 0600. `id` must be 32
// lower-case hexadecimal digits, `source` absolute and `now` (seconds since 1970) finite and not negative. The folder is made (mode
// 0700, not its parents) when missing and used through its opened descriptor; the source is opened once without
// following a link or blocking, and must be a regular file of 100 bytes to 1 GiB with a rollback-journal SQLite
// header, unchanged from the first status to the last. The copy is hashed as it is written in 1 MiB chunks into
// ".incoming-<UUID>.tmp" (made exclusively) and hard-linked to its final name; the manifest is made the same way.
// `progress` gets percents 0 to 99 and stops the copy by answering false. On any failure nothing of the import is
// left in the folder. Errors (kFileErrorDomain): kFileReadCorruptFile for a bad argument, type, size, header or a
// source that changed; kFileWriteNoPermission when the folder is a link or not a folder; kFileWriteFileExists when
// either final name exists; kFileReadNoPermission when the source cannot be opened (or is a link);
// kFileWriteUnknown when a temporary cannot be made or linked; kUserCancelled when `progress` stopped it; "POSIX"
// for other failures of the folder, reads, writes and flushes.
using StagingProgress = std::function<bool(int percent)>;
Status stagePlaybackHistory(
    const std::filesystem::path& source,
    const std::filesystem::path& directory,
    std::string_view id,
    double now,
    const StagingProgress& progress = {});

class ThemedWebView;

// The library pages' requests for copies of the playback history. Main thread only; the copies run on the
// workers and their outcome comes back through the main queue as a window event on the requesting page.
class PlaybackHistoryCopies {
public:
    class Host : public CollaboratorHost {
    public:
        using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
        // The save panel for an export, as a sheet on the page's window: `chosen` gets the destination, or
        // nothing when the panel is dismissed.
        virtual void chooseExportDestination(ThemedWebView& page, Chosen chosen) = 0;
        // The open panel for an import, as a sheet on the page's window: `chosen` gets the file, or nothing.
        virtual void chooseImportSource(ThemedWebView& page, Chosen chosen) = 0;
        // The one import registered (the controller's field, which the page bridge reads to cancel it).
        virtual std::optional<PlaybackImport>& playbackImport() = 0;
        // Seconds since 1970.
        virtual double now() const = 0;
    };

    // The workers and the main queue must outlive every copy started.
    PlaybackHistoryCopies(
        std::filesystem::path runtime, platform::WorkerPool& workers, platform::MainQueue& mainQueue, Host& host);

    // Exports backup `id` (32 lower-case hexadecimal digits, else nothing happens at all) to a destination the user
    // chooses; the page receives "cvii-playback-backup-export" with {"id", "state"}: "cancelled", "saved" or
    // "error".
    void exportBackup(std::string_view id, ThemedWebView& page);
    // Imports a copy the user chooses into the runtime folder's "playback-imports" folder. The page receives
    // "cvii-playback-history-import" events with {"id", "state"[, "percent"]}: "choosing" first, then "busy" when
    // another import is registered, else "copying" 0 once chosen, "copying" with progress (at most one each 0.2 s),
    // and "staged" 100, "cancelled" (panel dismissed or cancelled through the registered import) or "error".
    void importHistory(ThemedWebView& page);

private:
    std::filesystem::path runtime_;
    platform::WorkerPool& workers_;
    platform::MainQueue& mainQueue_;
    Host& host_;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::shell
