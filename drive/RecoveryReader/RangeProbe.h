// Stream range operations on the selected disc's mounted volume: "read-range" (a small range and its SHA-256),
// "read-window" (a large range with progress lines every 64 MiB) and "map-stream" (a file offset's byte offset on
// the device, without reading data). Only a BDMV stream clip that is a regular file inside the medium's volume, on
// the same device, on a read-only file system whose type is "udf", within the file's size, is opened and read.
//
// Linux counterparts of the mapping and cache controls: the extent query is FS_IOC_FIEMAP for one extent (method
// "F_LOG2PHYS_EXT"), the block query FIGETBSZ + FIBMAP ("F_LOG2PHYS"); the cache bypass is POSIX_FADV_DONTNEED on
// the range and on each piece before it is read, read-ahead is turned off with POSIX_FADV_RANDOM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

#include "common/JsonFwd.h"
#include "common/Result.h"
#include "platform/core/Clock.h"
#include "platform/drive/OpticalDrives.h"

namespace cvii::recovery_reader {

// Reads up to `count` bytes at `offset` of `fd` into `buffer`: pread's answer (-1 with errno on failure).
using PieceReader = std::function<ssize_t(int fd, char* buffer, std::size_t count, std::uint64_t offset)>;

// pread, tried again when a signal interrupts it.
ssize_t readPiece(int fd, char* buffer, std::size_t count, std::uint64_t offset);

struct RangeEnvironment {
    platform::OpticalDrives& drives;
    const platform::Clock& clock; // the read deadline and "elapsed"
    PieceReader read = readPiece;
};

// Serves one range operation for the drive named `bsdName` on `socket`: one fixed error reply, or the start reply
// and one final reply (with progress replies before a window's result). Every reply is compact JSON and a line
// feed.
void rangeProbe(int socket, const Json& request, const std::string& bsdName, RangeEnvironment& environment);

// Where a file's byte lies on its device.
struct PhysicalExtent {
    std::uint64_t physicalOffset = 0; // byte offset on the device
    std::uint64_t contiguousBytes = 0; // bytes contiguous on the device from there, at most the queried length

    friend bool operator==(const PhysicalExtent&, const PhysicalExtent&) = default;
};

// FS_IOC_FIEMAP for the one extent holding `offset` (query length `length`). Errors, domain "POSIX": the ioctl's
// (EOPNOTSUPP where the file system has no extent map), ENXIO for a hole, EINVAL for an extent whose place is
// unknown, delayed, encoded or inline.
Result<PhysicalExtent> mapByExtent(int fd, std::uint64_t offset, std::uint64_t length);

// FIGETBSZ + FIBMAP for the block holding `offset` (FIBMAP needs CAP_SYS_RAWIO); contiguous bytes run to the end
// of that block, at most `length`. Errors, domain "POSIX": the ioctls' (EPERM without the capability), ENXIO for a
// hole, EOVERFLOW for a block number beyond FIBMAP's range.
Result<PhysicalExtent> mapByBlock(int fd, std::uint64_t offset, std::uint64_t length);

} // namespace cvii::recovery_reader
