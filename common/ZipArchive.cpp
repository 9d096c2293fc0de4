/*
 * Reads a ZIP archive from a mapped file or a string, and gives out entry data once its place in
 * the archive has been checked. openFile and fromBytes wrap the bytes in ZipBytes and run parse,
 * which finds the end record from the back, walks the central directory forward and ties each
 * entry to its local header. Entries keep offsets, not pointers, so extract can cut the data out
 * later and stream it to a sink while counting and checksumming it; read is extract with a string
 * as its sink. The readZip*Record functions check bounds alone and leave signatures to their
 * callers. parse does not call isSafeEntryPath, so code that unpacks to disk has to ask it.
 */
#include "common/ZipArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "common/UniqueFd.h"

namespace cvii {

namespace {

// The most that is fed to or taken from the decompressor in one step, and the largest chunk a sink
// sees; it must stay within zlib's 32-bit counts.
constexpr std::size_t kChunk = 65536;

Error zipError(ZipFault fault, std::string message)
{
    return Error{"ZIP", static_cast<int>(fault), std::move(message)};
}

// Compares by subtraction because at + width could wrap around. With 100 bytes, at 90 and width
// 20, the test is 20 <= 10 and fails; a zero width at the very end passes.
bool fits(std::string_view data, std::uint64_t at, std::uint64_t width)
{
    return at <= data.size() && width <= data.size() - at;
}

// Little-endian reads, each checked against the archive's bounds by the caller's `fits`.
std::uint16_t read16(std::string_view data, std::uint64_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t read32(std::string_view data, std::uint64_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    // The bytes are widened to unsigned before shifting, since a top byte of 0x80 or more shifted
    // by 24 as an int would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Entry type and mode from a directory entry's attributes. Unix attributes are recorded in the high half by
// archivers on Unix-like hosts (made-by host 3) and by several others; a zero high half means none were recorded.
void readTypeAndMode(std::uint16_t madeBy, std::uint32_t externalAttributes, ZipEntry& entry)
{
    const std::uint32_t unixMode = externalAttributes >> 16;
    // back() needs a non-empty path; supportedEntry refuses empty names before it calls this.
    const bool trailingSlash = entry.path.back() == '/';
    // The high half also counts for other hosts when it carries file type bits. For attributes
    // 0x81ED0000 it is 0x81ED: type 0x8000, a regular file, and mode 0755.
    entry.hasUnixMode = unixMode != 0 && ((madeBy >> 8) == 3 || (unixMode & 0xF000) != 0);
    const std::uint32_t fileType = entry.hasUnixMode ? (unixMode & 0xF000) : 0;
    if (fileType == 0) {
        entry.type = trailingSlash ? ZipEntryType::Folder : ZipEntryType::File;
    } else if (fileType == 0x4000) {
        entry.type = ZipEntryType::Folder;
    } else if (fileType == 0x8000) {
        // A regular file whose name ends in "/" contradicts itself, so it is reported as neither
        // file nor folder.
        entry.type = trailingSlash ? ZipEntryType::Other : ZipEntryType::File;
    } else if (fileType == 0xA000) {
        entry.type = ZipEntryType::Symlink;
    } else {
        entry.type = ZipEntryType::Other;
    }
    if (entry.hasUnixMode) {
        entry.mode = unixMode & 07777;
    } else {
        entry.mode = entry.type == ZipEntryType::Folder ? 0755 : 0644;
    }
}

} // namespace

Result<ZipBytes> ZipBytes::mapFile(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the
    // regular-file test below then refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return posixError(errno, path.string());
    }
    struct stat info{};
    if (fstat(fd.get(), &info) != 0) {
        return posixError(errno, path.string());
    }
    if (!S_ISREG(info.st_mode)) {
        return posixError(EINVAL, path.string());
    }
    ZipBytes bytes;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > std::numeric_limits<std::size_t>::max()) {
        return posixError(EFBIG, path.string());
    }
    // mmap refuses a length of zero, so an empty file skips it and keeps the empty default view.
    if (size > 0) {
        void* mapping = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (mapping == MAP_FAILED) {
            return posixError(errno, path.string());
        }
        // The mapping stays valid after its descriptor is closed, so fd can go at the end of this
        // function.
        bytes.mapping_ = mapping;
        bytes.mappingSize_ = static_cast<std::size_t>(size);
        bytes.view_ = std::string_view(static_cast<const char*>(mapping), bytes.mappingSize_);
    }
    return bytes;
}

ZipBytes ZipBytes::fromString(std::string bytes)
{
    ZipBytes out;
    out.owned_ = std::make_unique<std::string>(std::move(bytes));
    // The view is taken after the string has reached its final place; the characters of a short
    // string live inside the string object and would not stay put in a move.
    out.view_ = *out.owned_;
    return out;
}

// The source is left with a null mapping and an empty view, so its destructor unmaps nothing and
// the mapping keeps a single owner.
ZipBytes::ZipBytes(ZipBytes&& other) noexcept
    : owned_(std::move(other.owned_))
    , mapping_(std::exchange(other.mapping_, nullptr))
    , mappingSize_(std::exchange(other.mappingSize_, 0))
    , view_(std::exchange(other.view_, {}))
{
}

ZipBytes& ZipBytes::operator=(ZipBytes&& other) noexcept
{
    if (this != &other) {
        // The old bytes go first, as their mapping would otherwise leak; the self-assignment test
        // keeps this from freeing the very bytes about to be taken over.
        release();
        owned_ = std::move(other.owned_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
        view_ = std::exchange(other.view_, {});
    }
    return *this;
}

ZipBytes::~ZipBytes()
{
    release();
}

// Ends the life of the bytes, so views handed out earlier by view(), and spans cut from them, must
// not be used afterwards.
void ZipBytes::release()
{
    if (mapping_ != nullptr) {
        munmap(mapping_, mappingSize_);
        mapping_ = nullptr;
    }
    owned_.reset();
    view_ = {};
}

std::optional<std::uint64_t> findZipEndRecord(std::string_view archive)
{
    const std::uint64_t n = archive.size();
    if (n < kZipEndSize) {
        return std::nullopt;
    }
    // The comparison comes before the subtraction so that a small archive does not wrap below
    // zero. For 100,000 bytes the search stops at 100,000 - 22 - 65,535 = 34,443.
    const std::uint64_t lowest = n - kZipEndSize > kZipMaxComment ? n - kZipEndSize - kZipMaxComment : 0;
    // Starts one past the last candidate because p is decremented after the test; the body thus
    // sees n - 22 down to lowest, 0 included, without unsigned wrap-around. No p exceeds n - 22,
    // so the reads below need no bounds check.
    for (std::uint64_t p = n - kZipEndSize + 1; p-- > lowest;) {
        // The signature bytes may also turn up inside the comment, so the comment length has to
        // lead exactly to the end. With n = 30, a record at 0 needs a comment of 8 bytes.
        if (read32(archive, p) == kZipEndSignature && p + kZipEndSize + read16(archive, p + 20) == n) {
            return p;
        }
    }
    return std::nullopt;
}

// The signature is not looked at here; a caller that did not get `at` from findZipEndRecord has to
// check it.
std::optional<ZipEndRecord> readZipEndRecord(std::string_view archive, std::uint64_t at)
{
    if (!fits(archive, at, kZipEndSize)) {
        return std::nullopt;
    }
    ZipEndRecord record;
    record.position = at;
    record.disk = read16(archive, at + 4);
    record.directoryDisk = read16(archive, at + 6);
    record.diskEntries = read16(archive, at + 8);
    record.totalEntries = read16(archive, at + 10);
    record.directorySize = read32(archive, at + 12);
    record.directoryOffset = read32(archive, at + 16);
    record.commentLength = read16(archive, at + 20);
    return record;
}

std::optional<ZipCentralRecord> readZipCentralRecord(std::string_view archive, std::uint64_t at)
{
    if (!fits(archive, at, kZipCentralSize)) {
        return std::nullopt;
    }
    ZipCentralRecord record;
    record.position = at;
    record.signature = read32(archive, at);
    record.madeBy = read16(archive, at + 4);
    record.flags = read16(archive, at + 8);
    record.method = read16(archive, at + 10);
    record.crc32 = read32(archive, at + 16);
    record.compressedSize = read32(archive, at + 20);
    record.uncompressedSize = read32(archive, at + 24);
    record.nameLength = read16(archive, at + 28);
    record.extraLength = read16(archive, at + 30);
    record.commentLength = read16(archive, at + 32);
    record.startDisk = read16(archive, at + 34);
    record.externalAttributes = read32(archive, at + 38);
    record.localHeaderOffset = read32(archive, at + 42);
    return record;
}

// The local CRC and sizes are left out on purpose of the format: with flag bit 3 they may be zero,
// the real values following the data, so the directory's copies are used instead.
std::optional<ZipLocalRecord> readZipLocalRecord(std::string_view archive, std::uint64_t at)
{
    if (!fits(archive, at, kZipLocalSize)) {
        return std::nullopt;
    }
    ZipLocalRecord record;
    record.position = at;
    record.signature = read32(archive, at);
    record.flags = read16(archive, at + 6);
    record.method = read16(archive, at + 8);
    record.nameLength = read16(archive, at + 26);
    record.extraLength = read16(archive, at + 28);
    return record;
}

std::optional<std::string_view> zipSpan(std::string_view archive, std::uint64_t at, std::uint64_t length)
{
    if (!fits(archive, at, length)) {
        return std::nullopt;
    }
    // Neither cast can lose bits, as fits has bounded both numbers by the archive's size.
    return archive.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
}

ZipArchive::ZipArchive(ZipBytes bytes)
    : bytes_(std::move(bytes))
{
}

// The default moves are enough: ZipBytes keeps its view valid across a move, and the entries hold
// their own strings and plain offsets.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::openFile(const std::filesystem::path& path, const ZipLimits& limits)
{
    Result<ZipBytes> bytes = ZipBytes::mapFile(path);
    if (!bytes) {
        return std::move(bytes).error();
    }
    // Mapping does not read the whole file in, so testing the size afterwards costs little.
    if (bytes->view().size() > limits.maxArchiveBytes) {
        return zipError(ZipFault::TooLarge, "The archive is larger than allowed.");
    }
    ZipArchive archive(std::move(bytes).value());
    if (Status parsed = archive.parse(limits); !parsed) {
        return std::move(parsed).error();
    }
    return archive;
}

Result<ZipArchive> ZipArchive::fromBytes(std::string bytes, const ZipLimits& limits)
{
    if (bytes.size() > limits.maxArchiveBytes) {
        return zipError(ZipFault::TooLarge, "The archive is larger than allowed.");
    }
    ZipArchive archive(ZipBytes::fromString(std::move(bytes)));
    if (Status parsed = archive.parse(limits); !parsed) {
        return std::move(parsed).error();
    }
    return archive;
}

namespace {

// The end record of a supported archive within `limits`, its directory ending where the record starts.
Result<ZipEndRecord> supportedEndRecord(std::string_view data, const ZipLimits& limits)
{
    if (data.size() < kZipEndSize) {
        return zipError(ZipFault::Incomplete, "The archive is too short to hold a directory.");
    }
    const std::optional<std::uint64_t> endPosition = findZipEndRecord(data);
    if (!endPosition) {
        return zipError(ZipFault::Unsupported, "The archive has no end-of-directory record.");
    }
    // The dereference cannot fail, because a position that was found has a whole record behind it.
    const ZipEndRecord endRecord = *readZipEndRecord(data, *endPosition);
    const std::uint16_t totalEntries = endRecord.totalEntries;
    const std::uint32_t directoryOffset = endRecord.directoryOffset;
    // Tested ahead of the entry limit so that a ZIP64 marker is named as such: 0xFFFF entries
    // would otherwise come back as TooLarge under the default limit of 19,999.
    if (totalEntries == 0xFFFF || endRecord.directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        return zipError(ZipFault::Unsupported, "ZIP64 archives are not supported.");
    }
    if (endRecord.disk != 0 || endRecord.directoryDisk != 0 || endRecord.diskEntries != totalEntries) {
        return zipError(ZipFault::Unsupported, "Multi-disk archives are not supported.");
    }
    if (totalEntries > limits.maxEntries) {
        return zipError(ZipFault::TooLarge, "The archive has too many entries.");
    }
    // Added in 64 bits, since two 32-bit fields could wrap. Offset 800 and size 200 need the end
    // record at 1,000; with 100 bytes put in front and the offsets unchanged it sits at 1,100 and
    // the archive is refused.
    if (static_cast<std::uint64_t>(directoryOffset) + endRecord.directorySize != endRecord.position) {
        return zipError(ZipFault::Incomplete, "The archive's directory does not end at its end record.");
    }
    return endRecord;
}

// The directory entry `central` as a supported entry: its name, type and mode read, its data offset not yet.
Result<ZipEntry> supportedEntry(
    std::string_view data, const ZipCentralRecord& central, std::uint64_t end, const ZipLimits& limits)
{
    ZipEntry entry;
    entry.flags = central.flags;
    entry.method = central.method;
    entry.crc32 = central.crc32;
    entry.compressedSize = central.compressedSize;
    entry.uncompressedSize = central.uncompressedSize;
    // Has to precede reading the name: next() covers the name, extra data and comment, so passing
    // here puts all three inside the directory.
    if (central.next() > end) {
        return zipError(ZipFault::Incomplete, "A directory entry runs past the directory.");
    }
    if (central.nameLength == 0) {
        return zipError(ZipFault::BadPath, "An entry has an empty name.");
    }
    if (central.nameLength > limits.maxPathBytes) {
        return zipError(ZipFault::TooLarge, "An entry's name is too long.");
    }
    // Read before the remaining checks so that their messages can name the entry.
    entry.path.assign(data.substr(central.position + kZipCentralSize, central.nameLength));
    if (entry.path.find('\0') != std::string::npos) {
        return zipError(ZipFault::BadPath, "An entry's name holds a NUL byte.");
    }
    if (entry.compressedSize == 0xFFFFFFFF || entry.uncompressedSize == 0xFFFFFFFF ||
        central.localHeaderOffset == 0xFFFFFFFF || central.startDisk == 0xFFFF) {
        return zipError(ZipFault::Unsupported, "ZIP64 entries are not supported: " + entry.path);
    }
    if ((entry.flags & 0x41) != 0) {
        return zipError(ZipFault::Unsupported, "Encrypted entries are not supported: " + entry.path);
    }
    if (entry.method != 0 && entry.method != 8) {
        return zipError(ZipFault::Unsupported, "Compression method not supported: " + entry.path);
    }
    if (central.startDisk != 0) {
        return zipError(ZipFault::Unsupported, "Multi-disk archives are not supported.");
    }
    readTypeAndMode(central.madeBy, central.externalAttributes, entry);
    return entry;
}

// Sets `entry`'s data offset from its local header, which must agree with the directory; the data must lie before
// the directory at `directoryOffset`.
Status locateData(
    std::string_view data, const ZipCentralRecord& central, std::uint64_t directoryOffset, ZipEntry& entry)
{
    const std::uint32_t localOffset = central.localHeaderOffset;
    const std::optional<ZipLocalRecord> local =
        localOffset < directoryOffset ? readZipLocalRecord(data, localOffset) : std::nullopt;
    // A missing record covers both an offset at or past the directory and a header cut off by the
    // archive's end.
    if (!local || local->signature != kZipLocalSignature || local->flags != entry.flags ||
        local->method != entry.method || local->nameLength != central.nameLength) {
        return zipError(ZipFault::Incomplete, "A local header disagrees with the directory: " + entry.path);
    }
    const std::uint64_t dataStart = local->dataStart();
    // The first test keeps the subtraction from wrapping, and it also puts the local name in
    // bounds for the last one. With the directory at 500 and data starting at 450, at most 50
    // compressed bytes fit. The local extra length may differ from the directory's, so the start
    // comes from the local header.
    if (dataStart > directoryOffset || entry.compressedSize > directoryOffset - dataStart ||
        data.substr(localOffset + kZipLocalSize, central.nameLength) != entry.path) {
        return zipError(ZipFault::Incomplete, "A local header disagrees with the directory: " + entry.path);
    }
    entry.dataOffset = dataStart;
    if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize) {
        return zipError(ZipFault::Corrupt, "A stored entry's sizes differ: " + entry.path);
    }
    return {};
}

} // namespace

Status ZipArchive::parse(const ZipLimits& limits)
{
    const std::string_view data = bytes_.view();
    const Result<ZipEndRecord> endRecord = supportedEndRecord(data, limits);
    if (!endRecord) {
        return endRecord.error();
    }
    const std::uint64_t end = endRecord->position;
    const std::uint32_t directoryOffset = endRecord->directoryOffset;
    std::vector<ZipEntry> entries;
    // The count has already passed maxEntries, so a forged number cannot force a larger
    // reservation than the limits permit.
    entries.reserve(endRecord->totalEntries);
    std::uint64_t total = 0;
    std::uint64_t c = directoryOffset;
    for (std::uint32_t index = 0; index < endRecord->totalEntries; ++index) {
        const std::optional<ZipCentralRecord> central = readZipCentralRecord(data, c);
        // readZipCentralRecord checks against the whole archive, and its 46 bytes could reach into
        // the end record or its comment; the second test holds them to the directory.
        if (!central || c + kZipCentralSize > end || central->signature != kZipCentralSignature) {
            return zipError(ZipFault::Incomplete, "A directory entry is missing or damaged.");
        }
        Result<ZipEntry> entry = supportedEntry(data, *central, end, limits);
        if (!entry) {
            return std::move(entry).error();
        }
        // The sum cannot wrap: there are fewer than 65,535 entries, each with a size below 4 GiB.
        total += entry->uncompressedSize;
        if (total > limits.maxTotalUncompressed) {
            return zipError(ZipFault::TooLarge, "The archive unpacks to more than allowed.");
        }
        if (Status located = locateData(data, *central, directoryOffset, *entry); !located) {
            return located;
        }
        entries.push_back(std::move(entry).value());
        c = central->next();
    }
    if (c != end) {
        return zipError(ZipFault::Incomplete, "The archive's directory holds bytes after its last entry.");
    }
    // The members are set after the last check, so a failed parse leaves no partial list behind.
    entries_ = std::move(entries);
    totalUncompressed_ = total;
    return {};
}

Status ZipArchive::extract(const ZipEntry& entry, const std::function<Status(std::string_view)>& sink) const
{
    const std::string_view data = bytes_.view();
    // The entry is a plain struct handed in by the caller and may come from elsewhere, so its span
    // is tested against this archive again.
    if (!fits(data, entry.dataOffset, entry.compressedSize)) {
        return zipError(ZipFault::Incomplete, "An entry's data lies outside the archive: " + entry.path);
    }
    const std::string_view input = data.substr(entry.dataOffset, entry.compressedSize);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
    const auto deliver = [&](std::string_view chunk) -> Status {
        // Tested before the sink is called, so a sink never gets more than the declared size,
        // however far the data would expand. As produced never passes that size, the subtraction
        // cannot wrap: with 100,000 declared and 65,536 delivered, a chunk of 34,465 is refused.
        if (chunk.size() > entry.uncompressedSize - produced) {
            return zipError(ZipFault::Corrupt, "An entry holds more data than declared: " + entry.path);
        }
        produced += chunk.size();
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
        return sink(chunk);
    };

    if (entry.method == 0) {
        // substr shortens the last piece by itself: 150,000 bytes go out as 65,536, 65,536 and
        // 18,928. Empty input calls the sink not at all.
        for (std::size_t at = 0; at < input.size(); at += kChunk) {
            if (Status delivered = deliver(input.substr(at, kChunk)); !delivered) {
                return delivered;
            }
        }
    } else {
        z_stream stream{};
        // Negative window bits ask zlib for a raw deflate stream, which is how ZIP stores it,
        // without zlib's header and checksum.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            return zipError(ZipFault::Io, "The decompressor could not be started.");
        }
        // Frees the decompressor's state on every way out below, a sink's error included; it is
        // set up after inflateInit2 has succeeded.
        struct End {
            z_stream* stream;
            ~End() { inflateEnd(stream); }
        } ender{&stream};
        std::string buffer(kChunk, '\0');
        std::size_t consumed = 0;
        int state = Z_OK;
        while (state != Z_STREAM_END) {
            const std::size_t feed = std::min<std::size_t>(input.size() - consumed, kChunk);
            // zlib may declare next_in as non-const, but inflate does not write to its input, so
            // the cast leaves a read-only mapping untouched.
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
            stream.avail_in = static_cast<uInt>(feed);
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            state = inflate(&stream, Z_NO_FLUSH);
            // Input that inflate left unread is offered again in the next round: of 65,536 bytes
            // fed with 1,536 left over, consumed grows by 64,000.
            consumed += feed - stream.avail_in;
            const std::size_t out = buffer.size() - stream.avail_out;
            if (state == Z_BUF_ERROR || (state == Z_OK && out == 0 && consumed == input.size())) {
                // No progress and nothing left to give: the stream is cut short.
                return zipError(ZipFault::Corrupt, "An entry's data ends early: " + entry.path);
            }
            // Also catches a stream that asks for a preset dictionary, since none is ever
            // supplied.
            if (state != Z_OK && state != Z_STREAM_END) {
                return zipError(ZipFault::Corrupt, "An entry's data does not inflate: " + entry.path);
            }
            if (out > 0) {
                if (Status delivered = deliver(std::string_view(buffer.data(), out)); !delivered) {
                    return delivered;
                }
            }
        }
        // The deflate stream marks its own end, so bytes left over mean that the declared
        // compressed size does not match it.
        if (consumed != input.size()) {
            return zipError(ZipFault::Corrupt, "An entry's data goes on after its end: " + entry.path);
        }
    }
    // Too much data was already refused in deliver, so a difference here is a shortage.
    if (produced != entry.uncompressedSize) {
        return zipError(ZipFault::Corrupt, "An entry holds less data than declared: " + entry.path);
    }
    if (crc != entry.crc32) {
        return zipError(ZipFault::Corrupt, "An entry's CRC does not match: " + entry.path);
    }
    return {};
}

Result<std::string> ZipArchive::read(const ZipEntry& entry, std::size_t maxBytes) const
{
    // Comes before the reservation below, so a huge declared size is turned down without
    // allocating memory for it.
    if (entry.uncompressedSize > maxBytes) {
        return zipError(ZipFault::TooLarge, "An entry is larger than allowed: " + entry.path);
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(entry.uncompressedSize));
    Status status = extract(entry, [&](std::string_view chunk) -> Status {
        // The chunk has to be copied at once: for deflated entries it points into a buffer that
        // the next round overwrites.
        out.append(chunk);
        return {};
    });
    if (!status) {
        return std::move(status).error();
    }
    return out;
}

bool isSafeEntryPath(std::string_view path)
{
    if (path.empty() || path.front() == '/') {
        return false;
    }
    // Removes a single slash: "a/" is checked as "a", while "a//" still ends in a slash and fails
    // below on an empty piece.
    if (path.back() == '/') {
        path.remove_suffix(1);
        if (path.empty()) {
            return false;
        }
    }
    for (const char c : path) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters; the unsigned form lets them through.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            return false;
        }
    }
    std::size_t start = 0;
    // The <= lets a slash at the very end yield one more, empty piece, which is refused. For "a/b"
    // the pieces are "a" from 0 and "b" from 2, then start becomes 4 and the loop ends. Whole
    // pieces are compared, so "..a" passes.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, slash - start);
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

} // namespace cvii
