/*
 * Answers a request about a byte range of a disc stream, either by finding where it lies on the
 * device or by reading and hashing it. The request and the mount are checked first, then the start
 * reply goes out, the path is resolved and opened, and the opened descriptor is checked before it
 * reaches the mapping or the reading. Those two do not test the range against the file again, so
 * the order has to stay. Results of sending replies are dropped throughout, so a failed send does
 * not stop the work.
 */
#include "drive/RecoveryReader/RangeProbe.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "common/UniqueFd.h"
#include "drive/RecoveryReader/Conversation.h"
#include "drive/RecoveryReader/RecoveryRequest.h"

namespace cvii::recovery_reader {

namespace {

// Also sets how often the deadline is looked at, since that happens between pieces.
constexpr std::size_t kPieceBytes = 65'536;
constexpr std::uint64_t kProgressStep = 67'108'864; // 64 MiB

void sendError(int socket, std::string_view message)
{
    Json object = Json::object();
    object["state"] = "error";
    object["message"] = std::string(message);
    static_cast<void>(reply(socket, object));
}

UniqueFd openStream(const std::filesystem::path& path)
{
    // The caller passes a path whose links are already resolved, so O_NOFOLLOW makes the open fail
    // if the last component has become a link since. The caller reads errno after a failure.
    int fd = -1;
    do {
        // Non-blocking, so that a FIFO on a crafted disc cannot hold the open; the type is checked next.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// The disc checks on the opened stream; the file's size when they pass.
std::optional<std::uint64_t> passesDiscChecks(
    int fd, const std::filesystem::path& volume, const platform::MountedVolume& mounted, const RangeRequest& request)
{
    // The file is examined through its descriptor, so what is checked is what will be read.
    // Comparing device numbers with the volume's root keeps out a file on another file system
    // mounted below it.
    struct stat file{};
    struct stat root{};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || ::stat(volume.c_str(), &root) != 0 ||
        root.st_dev != file.st_dev) {
        return std::nullopt;
    }
    struct statvfs system{};
    if (::fstatvfs(fd, &system) != 0 || (system.f_flag & ST_RDONLY) == 0) {
        return std::nullopt;
    }
    // The mount's own record wins, and the descriptor is asked only when that has no type. If
    // neither knows, the string stays empty and fails the "udf" test.
    std::string type;
    if (mounted.fileSystemType) {
        type = *mounted.fileSystemType;
    } else if (auto name = platform::fileSystemTypeName(fd)) {
        type = std::move(*name);
    }
    // The range is tested by subtraction because offset plus size could wrap, and the offset test
    // comes first so that the subtraction cannot. In a file of 1000 bytes, offset 900 with size
    // 200 is refused, as 200 exceeds the 100 left.
    const auto size = static_cast<std::uint64_t>(file.st_size);
    if (type != "udf" || request.offset > size || request.size > size - request.offset) {
        return std::nullopt;
    }
    // Reads must wait for the disc; the open alone needed O_NONBLOCK.
    const int flags = ::fcntl(fd, F_GETFL); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (flags >= 0) {
        static_cast<void>(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK)); // NOLINT(cppcoreguidelines-pro-type-vararg)
    }
    return size;
}

void mapStream(int socket, int fd, const RangeRequest& request)
{
    Json result = Json::object();
    result["file_offset"] = request.offset;
    result["source_read_only"] = true;
    result["data_read"] = false;
    Result<PhysicalExtent> extent = mapByExtent(fd, request.offset, request.size);
    result["method"] = "F_LOG2PHYS_EXT";
    if (!extent) {
        // Kept so that a failed seek reports why the extent query failed. The seek only tries the
        // offset out; the block query receives it as an argument and does not use the file
        // position.
        const int remembered = extent.error().code;
        // Set before the fallback runs, so the reply names this method even when it fails too.
        result["method"] = "F_LOG2PHYS";
        if (::lseek(fd, static_cast<off_t>(request.offset), SEEK_SET) < 0) {
            extent = posixError(remembered);
        } else {
            extent = mapByBlock(fd, request.offset, request.size);
        }
    }
    if (extent) {
        result["state"] = "mapped";
        result["errno"] = 0;
        result["physical_byte_offset"] = extent->physicalOffset;
        result["contiguous_bytes"] = extent->contiguousBytes;
    } else {
        result["state"] = "mapping-unavailable";
        result["errno"] = extent.error().code;
    }
    static_cast<void>(reply(socket, result));
}

void readStream(
    int socket, int fd, std::uint64_t sourceSize, const RangeRequest& request, RangeEnvironment& environment)
{
    const bool window = request.operation == Operation::ReadWindow;
    // posix_fadvise returns its error number instead of setting errno. This variable keeps the
    // first failure, whether from the whole range here or from a piece in the loop.
    int cacheErrno =
        ::posix_fadvise(fd, static_cast<off_t>(request.offset), static_cast<off_t>(request.size), POSIX_FADV_DONTNEED);
    // Offset 0 with length 0 means the whole file, up to its end.
    const int readAheadErrno = ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

    const auto start = environment.clock.steadyNow();
    const std::chrono::duration<double> limit(request.maxSeconds);
    Sha256 digest;
    std::string buffer(kPieceBytes, '\0');
    std::uint64_t count = 0;
    std::uint64_t mark = kProgressStep;
    std::string state;
    int readErrno = 0;
    while (count < request.size) {
        // Checked only before a piece, so a read that has begun is not cut short and "elapsed" can
        // exceed the limit.
        if (environment.clock.steadyNow() - start > limit) {
            state = "timeout";
            break;
        }
        // The last piece shrinks to what remains: a request of 100,000 bytes asks for 65,536 and
        // then 34,464.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(request.size - count, kPieceBytes));
        const std::uint64_t at = request.offset + count;
        const int dropped = ::posix_fadvise(fd, static_cast<off_t>(at), static_cast<off_t>(want), POSIX_FADV_DONTNEED);
        if (dropped != 0 && cacheErrno == 0) {
            cacheErrno = dropped;
        }
        const ssize_t got = environment.read(fd, buffer.data(), want, at);
        if (got < 0) {
            readErrno = errno;
            state = "error";
            break;
        }
        // End of file leaves the state empty, which becomes "short-read" below because bytes are
        // still owed.
        if (got == 0) {
            break;
        }
        // The reader can be replaced through the environment; the cap keeps an answer larger than
        // asked from running past the buffer or the requested size. A smaller answer is fine, as
        // the loop asks for the rest.
        const auto taken = std::min(static_cast<std::size_t>(got), want);
        digest.update(std::string_view(buffer.data(), taken));
        count += taken;
        if (window && count >= mark) {
            Json progress = Json::object();
            progress["state"] = "progress";
            progress["bytes_read"] = count;
            progress["requested_bytes"] = request.size;
            progress["sha256_prefix"] = hexText(digest.current());
            static_cast<void>(reply(socket, progress));
            // Counted from the bytes read so far, not from the old mark: after a report at
            // 67,110,000 the next is due at 134,218,864.
            mark = count + kProgressStep;
        }
    }
    const std::chrono::duration<double> elapsed = environment.clock.steadyNow() - start;
    if (state.empty()) {
        state = count == request.size ? "read" : "short-read";
    }
    Json result = Json::object();
    result["state"] = state;
    result["offset"] = request.offset;
    result["requested_bytes"] = request.size;
    result["bytes_read"] = count;
    result["cache_bypass"] = cacheErrno == 0;
    result["read_ahead_disabled"] = readAheadErrno == 0;
    result["cache_errno"] = cacheErrno;
    result["read_ahead_errno"] = readAheadErrno;
    result["source_size"] = sourceSize;
    result["elapsed"] = elapsed.count();
    result["read_only"] = true;
    // Covers exactly the "bytes_read" bytes, also after a timeout or an error, so a partial result
    // still has a matching hash.
    result["sha256"] = hexText(digest.current());
    if (state == "error") {
        result["errno"] = readErrno;
        result["message"] = posixError(readErrno).message;
    }
    static_cast<void>(reply(socket, result));
}

} // namespace

ssize_t readPiece(int fd, char* buffer, std::size_t count, std::uint64_t offset)
{
    ssize_t got = -1;
    do {
        got = ::pread(fd, buffer, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

Result<PhysicalExtent> mapByExtent(int fd, std::uint64_t offset, std::uint64_t length)
{
    // The query's header and room for one extent after it.
    alignas(fiemap) std::array<unsigned char, sizeof(fiemap) + sizeof(fiemap_extent)> storage{};
    // The kernel writes extents directly behind the header, which is why header and extent share
    // one aligned block of storage.
    auto* query = reinterpret_cast<fiemap*>(storage.data()); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    query->fm_start = offset;
    query->fm_length = length;
    query->fm_flags = 0;
    // A count of 0 would make the kernel only count extents and return none.
    query->fm_extent_count = 1;
    int result = -1;
    do {
        result = ::ioctl(fd, FS_IOC_FIEMAP, query); // NOLINT(cppcoreguidelines-pro-type-vararg)
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return posixError(errno, "FS_IOC_FIEMAP");
    }
    fiemap_extent extent{};
    std::memcpy(&extent, storage.data() + sizeof(fiemap), sizeof(extent));
    // For an offset in a hole the kernel may return the next extent instead, so the extent must be
    // seen to hold the offset. With offset 5000 and an extent starting at 8192, the answer is
    // ENXIO.
    if (query->fm_mapped_extents == 0 || extent.fe_logical > offset || extent.fe_logical + extent.fe_length <= offset) {
        return posixError(ENXIO, "FS_IOC_FIEMAP");
    }
    constexpr std::uint32_t kUnplaced =
        FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_INLINE;
    if ((extent.fe_flags & kUnplaced) != 0) {
        return posixError(EINVAL, "FS_IOC_FIEMAP");
    }
    // An extent at logical 4096, physical 1,048,576 and 8192 bytes long, asked for offset 6144,
    // gives 2048 here: physical 1,050,624 with 6144 bytes left, or fewer if the query was shorter.
    const std::uint64_t into = offset - extent.fe_logical;
    return PhysicalExtent{extent.fe_physical + into, std::min<std::uint64_t>(extent.fe_length - into, length)};
}

Result<PhysicalExtent> mapByBlock(int fd, std::uint64_t offset, std::uint64_t length)
{
    int blockSize = 0;
    if (::ioctl(fd, FIGETBSZ, &blockSize) != 0) { // NOLINT(cppcoreguidelines-pro-type-vararg)
        return posixError(errno, "FIGETBSZ");
    }
    if (blockSize <= 0) {
        return posixError(EINVAL, "FIGETBSZ");
    }
    const auto size = static_cast<std::uint64_t>(blockSize);
    // FIBMAP takes the file's block number and returns the device's in the same int, so the range
    // is tested before the cast. With 2048-byte blocks, offsets from 4 TiB on are refused.
    if (offset / size > static_cast<std::uint64_t>(INT_MAX)) {
        return posixError(EOVERFLOW, "FIBMAP");
    }
    int block = static_cast<int>(offset / size);
    if (::ioctl(fd, FIBMAP, &block) != 0) { // NOLINT(cppcoreguidelines-pro-type-vararg)
        return posixError(errno, "FIBMAP");
    }
    // FIBMAP reports a hole as block 0 and not as a failed call.
    if (block == 0) {
        return posixError(ENXIO, "FIBMAP");
    }
    // With 2048-byte blocks, offset 5000 lies 904 bytes into file block 2. If that is device block
    // 300, the result is byte 615,304 with at most 1144 contiguous bytes. The cast through
    // unsigned int keeps a block number above INT_MAX from being sign-extended.
    const std::uint64_t within = offset % size;
    return PhysicalExtent{
        static_cast<std::uint64_t>(static_cast<unsigned int>(block)) * size + within,
        std::min<std::uint64_t>(size - within, length)};
}

void rangeProbe(int socket, const Json& request, const std::string& bsdName, RangeEnvironment& environment)
{
    const std::string device = environment.drives.devicePath(bsdName).string();
    auto checked = checkRangeRequest(request, device);
    if (!checked) {
        sendError(socket, checked.error().message);
        return;
    }
    const auto mounted = environment.drives.mountedVolume(bsdName);
    if (!mounted || !mounted->path.is_absolute()) {
        sendError(socket, "Selected optical disc is not mounted");
        return;
    }
    // Sent before the path is resolved or opened, so a failure from here on arrives as the second
    // reply.
    Json start = Json::object();
    start["state"] = "reading";
    start["pid"] = static_cast<std::int64_t>(::getpid());
    static_cast<void>(reply(socket, start));

    const auto volume = resolvingLinks(mounted->path.string()).value_or(mounted->path);
    const auto stream = resolvingLinks(volume.string() + "/BDMV/STREAM/" + checked->stream);
    // The closing slash stops "/media/disc" from accepting "/media/disc2/x"; the root already ends
    // in one and must not get two.
    const std::string prefix = volume.string() == "/" ? std::string("/") : volume.string() + "/";
    if (!stream || !stream->string().starts_with(prefix)) {
        sendError(socket, "Stream is outside selected optical mount");
        return;
    }
    const UniqueFd fd = openStream(*stream);
    if (!fd.valid()) {
        // Saved at once, because building the reply may change errno.
        const int error = errno;
        Json failure = Json::object();
        failure["state"] = "error";
        failure["errno"] = error;
        failure["message"] = posixError(error).message;
        static_cast<void>(reply(socket, failure));
        return;
    }
    const auto size = passesDiscChecks(fd.get(), volume, *mounted, *checked);
    if (!size) {
        sendError(socket, "Stream did not match the selected read-only UDF disc");
        return;
    }
    if (checked->operation == Operation::MapStream) {
        mapStream(socket, fd.get(), *checked);
    } else {
        readStream(socket, fd.get(), *size, *checked, environment);
    }
}

} // namespace cvii::recovery_reader
