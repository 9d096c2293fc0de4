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

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kChunk = 65536;

Error zipError(ZipFault fault, std::string message)
{
    return Error{"ZIP", static_cast<int>(fault), std::move(message)};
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
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool fits(std::string_view data, std::uint64_t at, std::uint64_t width)
{
    return at <= data.size() && width <= data.size() - at;
}

} // namespace

// The archive's bytes: either a read-only mapping of the file or an owned copy.
struct ZipArchive::Storage {
    std::string owned;
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
    std::string_view bytes;

    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage()
    {
        if (mapping != nullptr) {
            munmap(mapping, mappingSize);
        }
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Storage> storage)
    : storage_(std::move(storage))
{
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::openFile(const std::filesystem::path& path, const ZipLimits& limits)
{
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
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limits.maxArchiveBytes) {
        return zipError(ZipFault::TooLarge, "The archive is larger than allowed.");
    }
    auto storage = std::make_unique<Storage>();
    if (size > 0) {
        void* mapping = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (mapping == MAP_FAILED) {
            return posixError(errno, path.string());
        }
        storage->mapping = mapping;
        storage->mappingSize = static_cast<std::size_t>(size);
        storage->bytes = std::string_view(static_cast<const char*>(mapping), storage->mappingSize);
    }
    ZipArchive archive(std::move(storage));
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
    auto storage = std::make_unique<Storage>();
    storage->owned = std::move(bytes);
    storage->bytes = storage->owned;
    ZipArchive archive(std::move(storage));
    if (Status parsed = archive.parse(limits); !parsed) {
        return std::move(parsed).error();
    }
    return archive;
}

Status ZipArchive::parse(const ZipLimits& limits)
{
    const std::string_view data = storage_->bytes;
    const std::uint64_t n = data.size();
    if (n < kEndSize) {
        return zipError(ZipFault::Incomplete, "The archive is too short to hold a directory.");
    }
    // The end record: the last position whose signature and comment length reach the archive's end exactly.
    std::uint64_t end = 0;
    bool found = false;
    const std::uint64_t lowest = n - kEndSize > kMaxComment ? n - kEndSize - kMaxComment : 0;
    for (std::uint64_t p = n - kEndSize + 1; p-- > lowest;) {
        if (read32(data, p) == kEndSignature && p + kEndSize + read16(data, p + 20) == n) {
            end = p;
            found = true;
            break;
        }
    }
    if (!found) {
        return zipError(ZipFault::Unsupported, "The archive has no end-of-directory record.");
    }
    const std::uint16_t disk = read16(data, end + 4);
    const std::uint16_t directoryDisk = read16(data, end + 6);
    const std::uint16_t diskEntries = read16(data, end + 8);
    const std::uint16_t totalEntries = read16(data, end + 10);
    const std::uint32_t directorySize = read32(data, end + 12);
    const std::uint32_t directoryOffset = read32(data, end + 16);
    if (totalEntries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        return zipError(ZipFault::Unsupported, "ZIP64 archives are not supported.");
    }
    if (disk != 0 || directoryDisk != 0 || diskEntries != totalEntries) {
        return zipError(ZipFault::Unsupported, "Multi-disk archives are not supported.");
    }
    if (totalEntries > limits.maxEntries) {
        return zipError(ZipFault::TooLarge, "The archive has too many entries.");
    }
    if (static_cast<std::uint64_t>(directoryOffset) + directorySize != end) {
        return zipError(ZipFault::Incomplete, "The archive's directory does not end at its end record.");
    }

    std::vector<ZipEntry> entries;
    entries.reserve(totalEntries);
    std::uint64_t total = 0;
    std::uint64_t c = directoryOffset;
    for (std::uint32_t index = 0; index < totalEntries; ++index) {
        if (!fits(data, c, kCentralSize) || c + kCentralSize > end || read32(data, c) != kCentralSignature) {
            return zipError(ZipFault::Incomplete, "A directory entry is missing or damaged.");
        }
        const std::uint16_t madeBy = read16(data, c + 4);
        ZipEntry entry;
        entry.flags = read16(data, c + 8);
        entry.method = read16(data, c + 10);
        entry.crc32 = read32(data, c + 16);
        entry.compressedSize = read32(data, c + 20);
        entry.uncompressedSize = read32(data, c + 24);
        const std::uint16_t nameLength = read16(data, c + 28);
        const std::uint16_t extraLength = read16(data, c + 30);
        const std::uint16_t commentLength = read16(data, c + 32);
        const std::uint16_t startDisk = read16(data, c + 34);
        const std::uint32_t external = read32(data, c + 38);
        const std::uint32_t localOffset = read32(data, c + 42);
        const std::uint64_t next = c + kCentralSize + nameLength + extraLength + commentLength;
        if (next > end) {
            return zipError(ZipFault::Incomplete, "A directory entry runs past the directory.");
        }
        if (nameLength == 0) {
            return zipError(ZipFault::BadPath, "An entry has an empty name.");
        }
        if (nameLength > limits.maxPathBytes) {
            return zipError(ZipFault::TooLarge, "An entry's name is too long.");
        }
        entry.path.assign(data.substr(c + kCentralSize, nameLength));
        if (entry.path.find('\0') != std::string::npos) {
            return zipError(ZipFault::BadPath, "An entry's name holds a NUL byte.");
        }
        if (entry.compressedSize == 0xFFFFFFFF || entry.uncompressedSize == 0xFFFFFFFF || localOffset == 0xFFFFFFFF ||
            startDisk == 0xFFFF) {
            return zipError(ZipFault::Unsupported, "ZIP64 entries are not supported: " + entry.path);
        }
        if ((entry.flags & 0x41) != 0) {
            return zipError(ZipFault::Unsupported, "Encrypted entries are not supported: " + entry.path);
        }
        if (entry.method != 0 && entry.method != 8) {
            return zipError(ZipFault::Unsupported, "Compression method not supported: " + entry.path);
        }
        if (startDisk != 0) {
            return zipError(ZipFault::Unsupported, "Multi-disk archives are not supported.");
        }

        // Unix attributes are recorded in the high half by archivers on Unix-like hosts (made-by host 3) and by
        // several others; a zero high half means none were recorded.
        const std::uint32_t unixMode = external >> 16;
        const bool trailingSlash = entry.path.back() == '/';
        entry.hasUnixMode = unixMode != 0 && ((madeBy >> 8) == 3 || (unixMode & 0xF000) != 0);
        const std::uint32_t fileType = entry.hasUnixMode ? (unixMode & 0xF000) : 0;
        if (fileType == 0) {
            entry.type = trailingSlash ? ZipEntryType::Folder : ZipEntryType::File;
        } else if (fileType == 0x4000) {
            entry.type = ZipEntryType::Folder;
        } else if (fileType == 0x8000) {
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

        total += entry.uncompressedSize;
        if (total > limits.maxTotalUncompressed) {
            return zipError(ZipFault::TooLarge, "The archive unpacks to more than allowed.");
        }

        // The local header must agree with the directory, and the data must lie before the directory.
        if (localOffset >= directoryOffset || !fits(data, localOffset, kLocalSize) ||
            read32(data, localOffset) != kLocalSignature || read16(data, localOffset + 6) != entry.flags ||
            read16(data, localOffset + 8) != entry.method || read16(data, localOffset + 26) != nameLength) {
            return zipError(ZipFault::Incomplete, "A local header disagrees with the directory: " + entry.path);
        }
        const std::uint64_t dataStart =
            static_cast<std::uint64_t>(localOffset) + kLocalSize + nameLength + read16(data, localOffset + 28);
        if (dataStart > directoryOffset || entry.compressedSize > directoryOffset - dataStart ||
            data.substr(localOffset + kLocalSize, nameLength) != entry.path) {
            return zipError(ZipFault::Incomplete, "A local header disagrees with the directory: " + entry.path);
        }
        entry.dataOffset = dataStart;
        if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize) {
            return zipError(ZipFault::Corrupt, "A stored entry's sizes differ: " + entry.path);
        }
        entries.push_back(std::move(entry));
        c = next;
    }
    if (c != end) {
        return zipError(ZipFault::Incomplete, "The archive's directory holds bytes after its last entry.");
    }
    entries_ = std::move(entries);
    totalUncompressed_ = total;
    return {};
}

Status ZipArchive::extract(const ZipEntry& entry, const std::function<Status(std::string_view)>& sink) const
{
    const std::string_view data = storage_->bytes;
    if (!fits(data, entry.dataOffset, entry.compressedSize)) {
        return zipError(ZipFault::Incomplete, "An entry's data lies outside the archive: " + entry.path);
    }
    const std::string_view input = data.substr(entry.dataOffset, entry.compressedSize);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
    const auto deliver = [&](std::string_view chunk) -> Status {
        if (chunk.size() > entry.uncompressedSize - produced) {
            return zipError(ZipFault::Corrupt, "An entry holds more data than declared: " + entry.path);
        }
        produced += chunk.size();
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
        return sink(chunk);
    };

    if (entry.method == 0) {
        for (std::size_t at = 0; at < input.size(); at += kChunk) {
            if (Status delivered = deliver(input.substr(at, kChunk)); !delivered) {
                return delivered;
            }
        }
    } else {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            return zipError(ZipFault::Io, "The decompressor could not be started.");
        }
        struct End {
            z_stream* stream;
            ~End() { inflateEnd(stream); }
        } ender{&stream};
        std::string buffer(kChunk, '\0');
        std::size_t consumed = 0;
        int state = Z_OK;
        while (state != Z_STREAM_END) {
            const std::size_t feed = std::min<std::size_t>(input.size() - consumed, kChunk);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
            stream.avail_in = static_cast<uInt>(feed);
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            state = inflate(&stream, Z_NO_FLUSH);
            consumed += feed - stream.avail_in;
            const std::size_t out = buffer.size() - stream.avail_out;
            if (state == Z_BUF_ERROR || (state == Z_OK && out == 0 && consumed == input.size())) {
                // No progress and nothing left to give: the stream is cut short.
                return zipError(ZipFault::Corrupt, "An entry's data ends early: " + entry.path);
            }
            if (state != Z_OK && state != Z_STREAM_END) {
                return zipError(ZipFault::Corrupt, "An entry's data does not inflate: " + entry.path);
            }
            if (out > 0) {
                if (Status delivered = deliver(std::string_view(buffer.data(), out)); !delivered) {
                    return delivered;
                }
            }
        }
        if (consumed != input.size()) {
            return zipError(ZipFault::Corrupt, "An entry's data goes on after its end: " + entry.path);
        }
    }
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
    if (entry.uncompressedSize > maxBytes) {
        return zipError(ZipFault::TooLarge, "An entry is larger than allowed: " + entry.path);
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(entry.uncompressedSize));
    Status status = extract(entry, [&](std::string_view chunk) -> Status {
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
    if (path.back() == '/') {
        path.remove_suffix(1);
        if (path.empty()) {
            return false;
        }
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            return false;
        }
    }
    std::size_t start = 0;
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
