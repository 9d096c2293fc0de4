// A bounded reader of ZIP archives: the central directory and every local header are checked against the archive's
// bounds before anything is trusted, and entry data is inflated as a stream with its declared size and CRC enforced.
//
// Supported: single-disk archives with stored (0) and deflated (8) entries, data descriptors (flag bit 3; the central
// directory's sizes and CRC are the ones enforced). Refused: ZIP64 (any classic field at its maximum), encryption
// (flag bits 0 and 6), every other method, multi-disk archives, and archives beyond the limits below.
//
// Errors have domain "ZIP"; the codes say which kind of fault (ZipFault) and the message names the entry when there
// is one. Nothing here writes to disk; path safety beyond the reader's own bounds is checked by isSafeEntryPath.
//
// Below ZipArchive sit the raw record reads it is made of (ZipBytes, findZipEndRecord, readZip*Record), for callers
// that apply rules of their own to an archive's structure without a second parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace cvii {

enum class ZipFault {
    Incomplete = 1, // a record or field outside the archive, a bad signature, a local header that disagrees
    Unsupported = 2, // ZIP64, multi-disk, encryption, an unknown method
    TooLarge = 3, // over a limit: archive size, entry count, total unpacked size, path length
    BadPath = 4, // an empty name, or a name with a NUL byte
    Corrupt = 5, // entry data that does not inflate, or whose size or CRC differs from the declared one
    Io = 6, // the archive file cannot be read, or the sink refused the data
};

enum class ZipEntryType {
    File,
    Folder,
    Symlink,
    Other, // a device, pipe, socket or unknown file type
};

struct ZipLimits {
    std::uint64_t maxArchiveBytes = 536870912; // 512 MiB
    std::uint32_t maxEntries = 19999;
    std::uint64_t maxTotalUncompressed = 2147483648ULL; // 2 GiB, the sum of every entry's declared size
    std::size_t maxPathBytes = 1024;
};

struct ZipEntry {
    std::string path; // as stored (a folder's trailing "/" kept)
    ZipEntryType type = ZipEntryType::File;
    // Permission bits (07777) from the Unix attributes; 0644 for a file and 0755 for a folder when the archiver
    // recorded no Unix attributes.
    std::uint32_t mode = 0644;
    bool hasUnixMode = false;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t dataOffset = 0; // where the entry's data starts, checked against the central directory
};

// An archive's bytes without any judgement: a read-only mapping of a file, or an owned copy.
class ZipBytes {
public:
    // Maps the regular file at `path` (any size; an empty file maps to no bytes). Errors: domain "POSIX".
    static Result<ZipBytes> mapFile(const std::filesystem::path& path);
    static ZipBytes fromString(std::string bytes);

    ZipBytes(ZipBytes&&) noexcept;
    ZipBytes& operator=(ZipBytes&&) noexcept;
    ZipBytes(const ZipBytes&) = delete;
    ZipBytes& operator=(const ZipBytes&) = delete;
    ~ZipBytes();

    std::string_view view() const { return view_; }

private:
    ZipBytes() = default;
    void release();

    std::unique_ptr<std::string> owned_; // on the heap, so that view_ survives a move
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    std::string_view view_;
};

inline constexpr std::uint32_t kZipEndSignature = 0x06054B50;
inline constexpr std::uint32_t kZipCentralSignature = 0x02014B50;
inline constexpr std::uint32_t kZipLocalSignature = 0x04034B50;
inline constexpr std::size_t kZipEndSize = 22;
inline constexpr std::size_t kZipCentralSize = 46;
inline constexpr std::size_t kZipLocalSize = 30;
inline constexpr std::size_t kZipMaxComment = 65535;

// The end-of-central-directory record's fields.
struct ZipEndRecord {
    std::uint64_t position = 0;
    std::uint16_t disk = 0;
    std::uint16_t directoryDisk = 0;
    std::uint16_t diskEntries = 0;
    std::uint16_t totalEntries = 0;
    std::uint32_t directorySize = 0;
    std::uint32_t directoryOffset = 0;
    std::uint16_t commentLength = 0;
};

// A central-directory entry's fixed fields (its signature unchecked); the name, extra data and comment follow at
// position + kZipCentralSize.
struct ZipCentralRecord {
    std::uint64_t position = 0;
    std::uint32_t signature = 0;
    std::uint16_t madeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint16_t startDisk = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;

    // Where the next entry starts.
    std::uint64_t next() const { return position + kZipCentralSize + nameLength + extraLength + commentLength; }
};

// A local header's fixed fields (its signature unchecked); the name and extra data follow at position + kZipLocalSize.
struct ZipLocalRecord {
    std::uint64_t position = 0;
    std::uint32_t signature = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;

    // Where the entry's data starts.
    std::uint64_t dataStart() const { return position + kZipLocalSize + nameLength + extraLength; }
};

// The end record: the last position p from size - 22 down to size - 22 - 65,535 (not below 0) whose signature is
// the end signature and whose comment reaches the archive's end exactly. Nothing when there is none.
std::optional<std::uint64_t> findZipEndRecord(std::string_view archive);
// Each read answers nothing when the record's fixed part does not lie wholly inside `archive`.
std::optional<ZipEndRecord> readZipEndRecord(std::string_view archive, std::uint64_t at);
std::optional<ZipCentralRecord> readZipCentralRecord(std::string_view archive, std::uint64_t at);
std::optional<ZipLocalRecord> readZipLocalRecord(std::string_view archive, std::uint64_t at);
// `length` bytes at `at`, or nothing when they do not lie wholly inside `archive`.
std::optional<std::string_view> zipSpan(std::string_view archive, std::uint64_t at, std::uint64_t length);

class ZipArchive {
public:
    // Reads the archive at `path` (mapped read-only, never trusted beyond its size). Errors: domain "POSIX" for the
    // file itself, "ZIP" for its structure.
    static Result<ZipArchive> openFile(const std::filesystem::path& path, const ZipLimits& limits = {});
    // Reads an archive held in memory (copied).
    static Result<ZipArchive> fromBytes(std::string bytes, const ZipLimits& limits = {});

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    // Every entry, in central-directory order.
    const std::vector<ZipEntry>& entries() const { return entries_; }
    std::uint64_t totalUncompressed() const { return totalUncompressed_; }

    // Streams `entry`'s data to `sink` in chunks of at most 64 KiB. The data must occupy exactly the declared
    // compressed bytes' span (a deflate stream must end within it), come out to exactly the declared size and match
    // the declared CRC; otherwise a "ZIP" Corrupt error, possibly after some chunks were delivered (the caller
    // discards what it wrote). A sink answering an error stops the extraction with that error.
    Status extract(const ZipEntry& entry, const std::function<Status(std::string_view)>& sink) const;
    // The whole entry in memory; for entries whose declared size is at most `maxBytes` (else TooLarge).
    Result<std::string> read(const ZipEntry& entry, std::size_t maxBytes) const;

private:
    explicit ZipArchive(ZipBytes bytes);
    Status parse(const ZipLimits& limits);

    ZipBytes bytes_;
    std::vector<ZipEntry> entries_;
    std::uint64_t totalUncompressed_ = 0;
};

// True when `path` (an entry name, a folder's trailing "/" allowed) is a relative path that stays where it is
// unpacked: not empty, not absolute, no backslash, no control character, and no empty, "." or ".." piece.
bool isSafeEntryPath(std::string_view path);

} // namespace cvii
