/*
 * Copies playback-history databases out of and into the application's runtime folder and tells the
 * page how it went. An export matches a backup against its JSON record, copies it to a temporary
 * file beside the destination and renames it once the hash agrees. An import copies the chosen
 * file into a staging folder, links it under its final name and links a manifest last. The class
 * asks for the path through its host, does the copying on a worker and posts reports back to the
 * main queue. The worker does not touch the host's import registration.
 */
#include "main/shell/PlaybackHistoryCopies.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "main/shell/PageEvents.h"
#include "main/shell/PlaybackImportCancellation.h"
#include "main/shell/SmallRegularFile.h"
#include "main/shell/ThemedWebView.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"

namespace cvii::shell {
namespace {

constexpr std::size_t kBackupRecordMaxBytes = 8192;

Error fileError(int code, std::string_view what)
{
    return Error{std::string(kFileErrorDomain), code, std::string(what)};
}

// Zero means end of file. One call may return fewer bytes than asked, so callers loop until zero;
// a read interrupted by a signal is simply repeated.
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

// A write may take only part of the buffer: when 4 of 10 bytes are taken, the next call gets the
// last 6.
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
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

// The weak pointer lets a page go away while its copy is running; the event is then dropped.
void reportExport(const std::weak_ptr<ThemedWebView>& page, const std::string& id, std::string_view state)
{
    if (const auto view = page.lock()) {
        dispatchPageEvent(*view, "cvii-playback-backup-export", OrderedJson{{"id", id}, {"state", state}});
    }
}

// O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the database copies clear
// it once the descriptor has proved to be a regular file. O_NOFOLLOW refuses a link as the last
// part of the path.
constexpr int kOutsideFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// O_EXCL makes the open fail when the name is taken, so a file that is already there is not
// written over.
constexpr int kNewPrivateFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr std::int64_t kStagedMinBytes = 100;
constexpr auto kImportReportInterval = std::chrono::milliseconds(200);

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The staging folder opened as a folder; made (mode 0700, its parent must exist) when nothing is there.
Result<UniqueFd> openStagingFolder(const std::filesystem::path& directory)
{
    const auto refused = [] {
        return fileError(kFileWriteNoPermission, "the staging folder is a link or not a folder");
    };
    struct stat info{};
    if (::lstat(directory.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            return refused();
        }
    } else if (errno != ENOENT) {
        return posixError(errno, "lstat");
    } else if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return posixError(errno, "mkdir");
    }
    // The open checks again, because the name can change after lstat or be made by someone else
    // before mkdir, which is why EEXIST passes. Later steps go through this descriptor, so they
    // stay in this folder even if its path is renamed.
    UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return refused();
        }
        return posixError(errno, "open");
    }
    return folder;
}

// An error other than ENOENT counts as existing, so a name that cannot be looked up stops the
// import instead of passing as free. A dangling link counts as existing too.
bool existsIn(int folder, const std::string& name)
{
    struct stat info{};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// The magic's length is given so that its closing NUL is compared as well. Bytes 18 and 19 are the
// write and read versions in the SQLite header: 1 is a rollback journal, 2 is write-ahead logging,
// where recent changes may sit in a separate file that a copy of this one would miss.
bool isRollbackJournalSqlite(std::string_view first)
{
    static constexpr std::string_view kMagic{"SQLite format 3\0", 16};
    return first.size() >= 20 && first.substr(0, 16) == kMagic && first[18] == 1 && first[19] == 1;
}

// 32 lower-case hexadecimal digits: a new UUID without its hyphens.
std::string newImportId()
{
    // A UUID's 36 characters less 4 hyphens give the 32 that stagePlaybackHistory asks for; it
    // refuses upper-case digits, hence the lowering.
    std::string id;
    for (const char c : newUuidText()) {
        if (c != '-') {
            id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return id;
}

Error corruptFile(std::string_view what)
{
    return fileError(kFileReadCorruptFile, what);
}

// The code kUserCancelled is what makes importHistory report "cancelled" rather than "error".
Error importCancelled()
{
    return fileError(kUserCancelled, "the import was cancelled");
}

// Whether the import goes on after reporting `percent`.
bool goOn(const StagingProgress& progress, int percent)
{
    return !progress || progress(percent);
}

// The chosen copy opened for reading (blocking: it is a regular file), with what it was when opened.
struct ChosenCopy {
    UniqueFd fd;
    struct stat before{};
};

Result<ChosenCopy> openChosenCopy(const std::filesystem::path& source)
{
    ChosenCopy copy{UniqueFd(::open(source.c_str(), kOutsideFileFlags))};
    if (!copy.fd.valid()) {
        return fileError(kFileReadNoPermission, "the chosen copy cannot be opened");
    }
    // The descriptor is checked, not the path, so the file examined is the file read later. The
    // minimum size also keeps copyChosen from dividing by zero.
    if (::fstat(copy.fd.get(), &copy.before) != 0 || !S_ISREG(copy.before.st_mode) ||
        copy.before.st_size < kStagedMinBytes || copy.before.st_size > kPlaybackHistoryMaxBytes) {
        return corruptFile("the chosen copy is not a playback history");
    }
    ::fcntl(copy.fd.get(), F_SETFL, ::fcntl(copy.fd.get(), F_GETFL) & ~O_NONBLOCK);
    return copy;
}

// Copies the chosen copy into `output`, reporting progress up to 99, and answers the SHA-256 of what it copied. The
// copy must start as a rollback-journal SQLite database and stay unchanged while it is read.
Result<std::string> copyChosen(const ChosenCopy& input, int output, const StagingProgress& progress)
{
    if (!goOn(progress, 0)) {
        return importCancelled();
    }
    const std::int64_t size = input.before.st_size;
    Sha256 digest;
    std::string chunk(kPlaybackHistoryChunk, '\0');
    std::int64_t total = 0;
    while (true) {
        auto got = readSome(input.fd.get(), chunk.data(), chunk.size());
        if (!got) {
            return got.error();
        }
        if (*got == 0) {
            break;
        }
        const std::string_view bytes(chunk.data(), *got);
        if (total == 0 && !isRollbackJournalSqlite(bytes)) {
            return corruptFile("the chosen copy is not a rollback-journal SQLite database");
        }
        total += static_cast<std::int64_t>(*got);
        if (total > size) {
            return corruptFile("the chosen copy grew while it was read");
        }
        // 250 of 1000 bytes gives 25. The full size would give 100, which is held at 99 because
        // flushing and naming are still to come; importHistory reports 100 itself once staging has
        // succeeded.
        const auto percent = static_cast<int>(static_cast<double>(total) * 100.0 / static_cast<double>(size));
        if (!goOn(progress, std::min(percent, 99))) {
            return importCancelled();
        }
        digest.update(bytes);
        if (auto written = writeAll(output, bytes.data(), bytes.size()); !written) {
            return written.error();
        }
    }
    // The byte count catches a file that shrank, and the times catch one rewritten in place at the
    // same length. Both are compared with what openChosenCopy saw.
    struct stat after{};
    if (::fstat(input.fd.get(), &after) != 0 || total != size || after.st_size != size ||
        !sameTime(after.st_mtim, input.before.st_mtim) || !sameTime(after.st_ctim, input.before.st_ctim)) {
        return corruptFile("the chosen copy changed while it was read");
    }
    // This is the last point at which a cancellation is heeded; from the flush on, staging runs to
    // its end or fails.
    if (!goOn(progress, 99)) {
        return importCancelled();
    }
    return hexText(digest.finish());
}

// Flushes a new file to the disk and closes it.
Status flushAndClose(UniqueFd& fd)
{
    if (::fsync(fd.get()) != 0) {
        return posixError(errno, "fsync");
    }
    // Closing can report a late write error, so its result counts as part of the write.
    if (fd.reset() != 0) {
        return posixError(errno, "close");
    }
    return {};
}

// Gives the file `temporary` of `folder` its name `name` too; `what` says what could not be named.
Status linkUnder(int folder, const std::string& temporary, const std::string& name, std::string_view what)
{
    // A hard link fails when `name` is taken, where a rename would replace the file there. The
    // file then has both names, and stagePlaybackHistory removes the temporary one.
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) {
        return fileError(kFileWriteUnknown, what);
    }
    return {};
}

// The names of one staged import in the staging folder: the two it ends under and the two it is written under.
struct StagedNames {
    explicit StagedNames(std::string_view id)
        : database(std::string(id) + ".sqlite3")
        , manifest(std::string(id) + ".json")
        , temporaryDatabase(".incoming-" + newUuidText() + ".tmp")
        , temporaryManifest(".incoming-" + newUuidText() + ".tmp")
    {
    }

    std::string database;
    std::string manifest;
    std::string temporaryDatabase;
    std::string temporaryManifest;
};

Status writeStagedManifest(int folder, const StagedNames& names, const OrderedJson& manifest)
{
    auto text = writeJson(manifest);
    if (!text) {
        return text.error();
    }
    UniqueFd fd(::openat(folder, names.temporaryManifest.c_str(), kNewPrivateFileFlags, 0600));
    if (!fd.valid()) {
        return fileError(kFileWriteUnknown, "the manifest cannot be made in the staging folder");
    }
    if (auto written = writeAll(fd.get(), text->data(), text->size()); !written) {
        return written;
    }
    if (auto flushed = flushAndClose(fd); !flushed) {
        return flushed;
    }
    return linkUnder(folder, names.temporaryManifest, names.manifest, "the manifest cannot be put under its name");
}

void reportImport(
    const std::weak_ptr<ThemedWebView>& page,
    const std::string& id,
    std::string_view state,
    std::optional<int> percent = std::nullopt)
{
    if (const auto view = page.lock()) {
        OrderedJson detail{{"id", id}, {"state", state}};
        if (percent) {
            detail["percent"] = *percent;
        }
        dispatchPageEvent(*view, "cvii-playback-history-import", detail);
    }
}

} // namespace

// Import and export ids are checked here before they become file names: digits and a to f leave no
// room for a slash or a dot. For length 2, "ab" passes and "AB" does not.
bool isLowerHex(std::string_view text, std::size_t length)
{
    return text.size() == length &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Status exportPlaybackHistory(
    UniqueFd source, std::string_view expectedSha, std::int64_t expectedBytes, const std::filesystem::path& destination)
{
    if (!isLowerHex(expectedSha, 64) || expectedBytes < 0 || expectedBytes > kPlaybackHistoryMaxBytes) {
        return fileError(kFileReadCorruptFile, "the backup record is not usable");
    }
    struct stat info{};
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != expectedBytes) {
        return fileError(kFileReadCorruptFile, "the backup database does not match its record");
    }
    // A blocking descriptor from here on: it is a regular file.
    ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);

    // A bare file name has no parent path and means the current folder. The temporary file sits
    // beside the destination so that the rename stays on one file system; across two it would
    // fail.
    const auto folder = destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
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
            if (total > expectedBytes) {
                return fileError(kFileReadCorruptFile, "the backup database is longer than its record says");
            }
            digest.update(std::string_view(chunk.data(), *got));
            if (auto written = writeAll(output.get(), chunk.data(), *got); !written) {
                return written;
            }
        }
        // The digest is known only after everything has been written, so the check comes after the
        // copy but before the rename: a copy that does not match is removed without reaching the
        // destination name.
        if (total != expectedBytes || hexText(digest.finish()) != expectedSha) {
            return fileError(kFileReadCorruptFile, "the backup database does not match its record");
        }
        if (::fsync(output.get()) != 0) {
            return posixError(errno, "fsync");
        }
        if (output.reset() != 0) {
            return posixError(errno, "close");
        }
        // The rename replaces a file already at the destination in one step, so the old file stays
        // until the new one is complete and flushed.
        if (::rename(temporary.c_str(), destination.c_str()) != 0) {
            return fileError(kFileWriteUnknown, "the copy cannot be moved into place");
        }
        return {};
    };
    auto status = copy();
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
    // A missing id compares unequal to the requested one and is refused like a wrong id. The form
    // of the hash is checked later, by exportPlaybackHistory.
    if (recordId != id || !sha || size == object->end() || !size->is_number()) {
        return std::nullopt;
    }
    // Checked as a floating value first, so that nothing out of range is ever converted.
    const double value = size->get<double>();
    if (!std::isfinite(value) || value != std::floor(value) || value < 0 ||
        value > static_cast<double>(kPlaybackHistoryMaxBytes)) {
        return std::nullopt;
    }
    return PlaybackBackupRecord{std::move(*sha), static_cast<std::int64_t>(value)};
}

// The id goes into two file names as given, so it must have passed isLowerHex first, as it has in
// exportBackup.
Status exportPlaybackBackup(
    const std::filesystem::path& runtime, std::string_view id, const std::filesystem::path& destination)
{
    const auto corrupt = [] {
        return fileError(kFileReadCorruptFile, "the playback backup is not usable");
    };
    // Both files are opened relative to this one descriptor, so record and database come from the
    // same folder even if its path changes in between.
    UniqueFd folder(::open((runtime / "playback-backups").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return corrupt();
    }
    UniqueFd recordFd(::openat(folder.get(), (std::string(id) + ".json").c_str(), kOutsideFileFlags));
    if (!recordFd.valid()) {
        return corrupt();
    }
    const auto bytes = readSmallRegularFile(recordFd.get(), kBackupRecordMaxBytes);
    const auto record = bytes ? playbackBackupRecord(*bytes, id) : std::nullopt;
    if (!record) {
        return corrupt();
    }
    UniqueFd database(::openat(folder.get(), (std::string(id) + ".sqlite3").c_str(), kOutsideFileFlags));
    if (!database.valid()) {
        return fileError(kFileReadNoPermission, "the backup database cannot be opened");
    }
    return exportPlaybackHistory(std::move(database), record->sha256, record->bytes, destination);
}

Status stagePlaybackHistory(
    const std::filesystem::path& source,
    const std::filesystem::path& directory,
    std::string_view id,
    double now,
    const StagingProgress& progress)
{
    if (!isLowerHex(id, 32) || !source.is_absolute() || !std::isfinite(now) || now < 0) {
        return corruptFile("the import request is not usable");
    }
    auto opened = openStagingFolder(directory);
    if (!opened) {
        return opened.error();
    }
    const UniqueFd folder = std::move(*opened);
    const StagedNames names(id);
    // This early answer spares a long copy; the links below still fail if a name is taken in the
    // meantime.
    if (existsIn(folder.get(), names.database) || existsIn(folder.get(), names.manifest)) {
        return fileError(kFileWriteFileExists, "the import is already staged");
    }
    auto input = openChosenCopy(source);
    if (!input) {
        return input.error();
    }
    UniqueFd output(::openat(folder.get(), names.temporaryDatabase.c_str(), kNewPrivateFileFlags, 0600));
    if (!output.valid()) {
        return fileError(kFileWriteUnknown, "the copy cannot be made in the staging folder");
    }

    // Set only once the database has its final name, so that the cleanup does not delete a
    // database of that name which this call did not make.
    bool linkedDatabase = false;
    auto stage = [&]() -> Status {
        auto digest = copyChosen(*input, output.get(), progress);
        if (!digest) {
            return digest.error();
        }
        if (auto flushed = flushAndClose(output); !flushed) {
            return flushed;
        }
        if (auto linked = linkUnder(
                folder.get(), names.temporaryDatabase, names.database, "the copy cannot be put under its name");
            !linked) {
            return linked;
        }
        linkedDatabase = true;
        // The manifest is linked last, so its final name appears only when the database is already
        // complete under its own. The size taken at opening is right here because copyChosen fails
        // unless it copied exactly that many bytes.
        const OrderedJson manifest{
            {"schema", 1},
            {"id", id},
            {"created", now},
            {"bytes", static_cast<std::int64_t>(input->before.st_size)},
            {"sha256", *digest}};
        return writeStagedManifest(folder.get(), names, manifest);
    };
    auto status = stage();
    // The temporaries go on success too, since the links have given the files their final names.
    // If the manifest step fails after the database was linked, that name is taken back as well,
    // so no database is left without its manifest.
    output.reset();
    ::unlinkat(folder.get(), names.temporaryDatabase.c_str(), 0);
    ::unlinkat(folder.get(), names.temporaryManifest.c_str(), 0);
    if (!status && linkedDatabase) {
        ::unlinkat(folder.get(), names.database.c_str(), 0);
    }
    if (status) {
        ::fsync(folder.get()); // the new names on the disk too; the copies themselves are flushed
    }
    return status;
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
    if (!isLowerHex(id, 32)) {
        return;
    }
    std::weak_ptr<ThemedWebView> weak = std::static_pointer_cast<ThemedWebView>(page.shared_from_this());
    host_.chooseExportDestination(
        page,
        [this, alive = lifetime_.watch(), id = std::string(id), weak](
            std::optional<std::filesystem::path> destination) {
            if (!destination) {
                reportExport(weak, id, "cancelled");
                return;
            }
            if (!alive) {
                return;
            }
            // The job holds copies and a reference to the main queue, not `this`, so a running
            // export goes on if this object goes away.
            workers_.post([runtime = runtime_, id, destination = *destination, &queue = mainQueue_, weak] {
                const bool saved = exportPlaybackBackup(runtime, id, destination).has_value();
                queue.post([weak, id, saved] { reportExport(weak, id, saved ? "saved" : "error"); });
            });
        });
}

void PlaybackHistoryCopies::importHistory(ThemedWebView& page)
{
    const std::string id = newImportId();
    auto cancellation = std::make_shared<PlaybackImportCancellation>();
    std::weak_ptr<ThemedWebView> weak = std::static_pointer_cast<ThemedWebView>(page.shared_from_this());
    // Sent before the busy check, so a refused request still gives the page an id: it sees
    // "choosing" and then "busy" under it.
    reportImport(weak, id, "choosing");
    if (host_.playbackImport()) {
        reportImport(weak, id, "busy");
        return;
    }
    // Registered before the panel opens, so a second request is refused while the first is still
    // choosing. The worker shares the same token, so a cancellation made through the registration
    // reaches the running copy.
    host_.playbackImport() = PlaybackImport{id, cancellation};
    host_.chooseImportSource(
        page, [this, alive = lifetime_.watch(), id, cancellation, weak](std::optional<std::filesystem::path> source) {
            if (!alive) {
                return;
            }
            if (!source) {
                host_.playbackImport().reset();
                reportImport(weak, id, "cancelled");
                return;
            }
            reportImport(weak, id, "copying", 0);
            const double now = host_.now();
            workers_.post([this,
                           alive,
                           staging = runtime_ / "playback-imports",
                           source = *source,
                           id,
                           now,
                           cancellation,
                           weak,
                           &queue = mainQueue_] {
                // The value min() stands for no report yet and is tested first, as subtracting it
                // from the current time would overflow. With the 200 ms interval, chunks finished
                // at 0, 50 and 210 ms report the first and the last.
                auto lastReport = std::chrono::steady_clock::time_point::min();
                const auto progress = [&](int percent) {
                    if (cancellation->isCancelled()) {
                        return false;
                    }
                    const auto at = std::chrono::steady_clock::now();
                    if (lastReport == std::chrono::steady_clock::time_point::min() ||
                        at - lastReport > kImportReportInterval) {
                        lastReport = at;
                        queue.post([weak, id, percent] { reportImport(weak, id, "copying", percent); });
                    }
                    return true;
                };
                const auto status = stagePlaybackHistory(source, staging, id, now, progress);
                const std::string_view state =
                    status ? "staged" : (status.error().code == kUserCancelled ? "cancelled" : "error");
                queue.post([this, alive, weak, id, state] {
                    // The check guards the use of host_, which belongs to this object; the page
                    // hears the end state either way.
                    if (alive) {
                        host_.playbackImport().reset();
                    }
                    reportImport(weak, id, state, state == "staged" ? std::optional<int>(100) : std::nullopt);
                });
            });
        });
}

} // namespace cvii::shell
