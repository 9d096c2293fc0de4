/*
 * Exports one playback-history backup to a file the user picks. exportBackup asks the host for a
 * destination and hands the work to a worker; there exportPlaybackBackup reads the backup's record
 * and passes the open database to exportPlaybackHistory. The data is hashed while it streams into
 * a temporary file, which takes the destination's name only after the size, digest, flush and
 * close have all succeeded. The outcome returns through the main queue to the page, if that still
 * exists.
 */
#include "main/PlaybackHistoryCopies.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "main/PageEvents.h"
#include "main/ThemedWebView.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"

namespace cvii::shell {
namespace {

constexpr std::size_t kBackupRecordMaxBytes = 8192;

Error fileError(int code, std::string_view what)
{
    return Error{std::string(kFileErrorDomain), code, std::string(what)};
}

// Returns 0 only at the end of the file (or for a zero size); a read interrupted by a signal is
// tried again, and a short read is a normal result that callers must loop over.
Result<std::size_t> readSome(int fd, char* buffer, std::size_t size)
{
    while (true) {
        const auto got = ::read(fd, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return posixError(errno, "read");
        }
    }
}

Status writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const auto put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return posixError(errno, "write");
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

// The whole content of a small regular file open at `fd`.
std::optional<std::string> readSmall(int fd, std::size_t limit)
{
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    // One byte more than the limit, so that a file that grew after fstat is noticed: with a limit
    // of 8192 the buffer holds 8193 bytes, and filling the last one refuses the file.
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto got = readSome(fd, bytes.data() + filled, bytes.size() - filled);
        if (!got) {
            return std::nullopt;
        }
        if (*got == 0) {
            break;
        }
        filled += *got;
    }
    if (filled > limit) {
        return std::nullopt;
    }
    bytes.resize(filled);
    return bytes;
}

void reportExport(const std::weak_ptr<ThemedWebView>& page, const std::string& id, std::string_view state)
{
    if (const auto view = page.lock()) {
        dispatchPageEvent(*view, "cvii-playback-backup-export", OrderedJson{{"id", id}, {"state", state}});
    }
}

// O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the fstat checks then refuse
// anything that is not a regular file.
constexpr int kOutsideFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

} // namespace

bool isLowerHex(std::string_view text, std::size_t length)
{
    return text.size() == length &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Status exportPlaybackHistory(
    UniqueFd source, std::string_view expectedSha, std::int64_t expectedBytes, const std::filesystem::path& destination)
{
    // The digest is compared as text with hexText's output at the end, so a malformed one is
    // refused before any file is made.
    if (!isLowerHex(expectedSha, 64) || expectedBytes < 0 || expectedBytes > kPlaybackHistoryMaxBytes) {
        return fileError(kFileReadCorruptFile, "the backup record is not usable");
    }
    struct stat info{};
    // A cheap early refusal. The file can still change after it, so the copy loop counts the bytes
    // again.
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != expectedBytes) {
        return fileError(kFileReadCorruptFile, "the backup database does not match its record");
    }
    // A blocking descriptor from here on: it is a regular file.
    ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);

    // A bare file name has an empty parent path, which stands for the current folder.
    const auto folder = destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
    // The temporary lies beside the destination because rename cannot cross file systems.
    const auto temporary = folder / (".cvii-history-" + newUuidText() + ".tmp");
    UniqueFd output(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output.valid()) {
        return fileError(kFileWriteUnknown, "the copy cannot be made in the destination folder");
    }
    auto copy = [&]() -> Status {
        Sha256 digest;
        std::string chunk(kPlaybackHistoryChunk, '\0');
        std::int64_t total = 0;
        while (true) {
            auto got = readSome(source.get(), chunk.data(), chunk.size());
            if (!got) {
                return got.error();
            }
            if (*got == 0) {
                break;
            }
            total += static_cast<std::int64_t>(*got);
            // Stops a source that keeps growing as soon as it passes the expected size; one that
            // turns out too short is caught after the loop.
            if (total > expectedBytes) {
                return fileError(kFileReadCorruptFile, "the backup database is longer than its record says");
            }
            digest.update(std::string_view(chunk.data(), *got));
            if (auto written = writeAll(output.get(), chunk.data(), *got); !written) {
                return written;
            }
        }
        if (total != expectedBytes || hexText(digest.finish()) != expectedSha) {
            return fileError(kFileReadCorruptFile, "the backup database does not match its record");
        }
        // Flushed before the rename, so that after a crash the destination's name does not stand
        // for data that never reached the disk.
        if (::fsync(output.get()) != 0) {
            return posixError(errno, "fsync");
        }
        // Closed before the rename because close can still report a failed write, and the old
        // destination must survive that.
        if (output.reset() != 0) {
            return posixError(errno, "close");
        }
        if (::rename(temporary.c_str(), destination.c_str()) != 0) {
            return fileError(kFileWriteUnknown, "the copy cannot be moved into place");
        }
        return {};
    };
    auto status = copy();
    // Every failure inside copy ends here, a failed rename included, so no early return has to
    // remove the temporary itself.
    if (!status) {
        output.reset();
        ::unlink(temporary.c_str());
    }
    return status;
}

Status exportPlaybackHistory(
    const std::filesystem::path& source,
    std::string_view expectedSha,
    std::int64_t expectedBytes,
    const std::filesystem::path& destination)
{
    UniqueFd fd(::open(source.c_str(), kOutsideFileFlags));
    if (!fd.valid()) {
        return fileError(kFileReadNoPermission, "the backup database cannot be opened");
    }
    return exportPlaybackHistory(std::move(fd), expectedSha, expectedBytes, destination);
}

std::optional<PlaybackBackupRecord> playbackBackupRecord(std::string_view bytes, std::string_view id)
{
    const auto object = parseJsonObject(bytes);
    if (!object) {
        return std::nullopt;
    }
    const auto recordId = getString(*object, "id");
    auto sha = getString(*object, "sha256");
    const auto size = object->find("bytes");
    // A missing "id" leaves recordId empty, which is unequal to any id. The digest's form is not
    // checked here; exportPlaybackHistory does that.
    if (recordId != id || !sha || size == object->end() || !size->is_number()) {
        return std::nullopt;
    }
    // Checked as a floating value first, so that nothing out of range is ever converted.
    const double value = size->get<double>();
    // A whole number written as 12.0 passes and gives 12, while 12.5 fails the floor test and
    // 1e300 the upper bound.
    if (!std::isfinite(value) || value != std::floor(value) || value < 0 ||
        value > static_cast<double>(kPlaybackHistoryMaxBytes)) {
        return std::nullopt;
    }
    return PlaybackBackupRecord{std::move(*sha), static_cast<std::int64_t>(value)};
}

Status exportPlaybackBackup(
    const std::filesystem::path& runtime, std::string_view id, const std::filesystem::path& destination)
{
    const auto corrupt = [] {
        return fileError(kFileReadCorruptFile, "the playback backup is not usable");
    };
    // Both files are opened relative to this descriptor, so the record and the database come from
    // the same folder even if the path is replaced in between.
    UniqueFd folder(::open((runtime / "playback-backups").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return corrupt();
    }
    UniqueFd recordFd(::openat(folder.get(), (std::string(id) + ".json").c_str(), kOutsideFileFlags));
    if (!recordFd.valid()) {
        return corrupt();
    }
    const auto bytes = readSmall(recordFd.get(), kBackupRecordMaxBytes);
    const auto record = bytes ? playbackBackupRecord(*bytes, id) : std::nullopt;
    if (!record) {
        return corrupt();
    }
    UniqueFd database(::openat(folder.get(), (std::string(id) + ".sqlite3").c_str(), kOutsideFileFlags));
    if (!database.valid()) {
        return fileError(kFileReadNoPermission, "the backup database cannot be opened");
    }
    // The descriptor is passed on rather than the path, so the file checked is the file copied.
    return exportPlaybackHistory(std::move(database), record->sha256, record->bytes, destination);
}

PlaybackHistoryCopies::PlaybackHistoryCopies(
    std::filesystem::path runtime, platform::WorkerPool& workers, platform::MainQueue& mainQueue, Host& host)
    : runtime_(std::move(runtime))
    , workers_(workers)
    , mainQueue_(mainQueue)
    , host_(host)
{
}

void PlaybackHistoryCopies::exportBackup(std::string_view id, ThemedWebView& page)
{
    // The id becomes part of two file names, and this check keeps path separators and dots out of
    // them.
    if (!isLowerHex(id, 32)) {
        return;
    }
    // Held weakly, so that an open panel or a running copy does not keep a closed page alive.
    std::weak_ptr<ThemedWebView> weak = std::static_pointer_cast<ThemedWebView>(page.shared_from_this());
    host_.chooseExportDestination(
        page,
        [this, alive = lifetime_.watch(), id = std::string(id), weak](
            std::optional<std::filesystem::path> destination) {
            if (!destination) {
                reportExport(weak, id, "cancelled");
                return;
            }
            // From here on members are used, so the object must still exist; the cancelled reply
            // above needs only captured values.
            if (!alive) {
                return;
            }
            // The job takes copies and the queue but not this, so a copy already started finishes
            // and reports even if this object is gone.
            workers_.post([runtime = runtime_, id, destination = *destination, &queue = mainQueue_, weak] {
                const bool saved = exportPlaybackBackup(runtime, id, destination).has_value();
                // The page is locked only on the main queue, never on the worker.
                queue.post([weak, id, saved] { reportExport(weak, id, saved ? "saved" : "error"); });
            });
        });
}

} // namespace cvii::shell
