// fuzz_zip: the ZIP reader on untrusted bytes. Besides "never crashes", it checks what must hold for every archive
// the reader accepts:
//   - every entry's data span lies inside the archive and the declared totals add up;
//   - extracting an entry either fails with a "ZIP" error or delivers exactly the declared size;
//   - isSafeEntryPath never accepts an absolute name or a ".." piece.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "common/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    cvii::ZipLimits limits;
    limits.maxTotalUncompressed = 1 << 20; // keeps each run small; the checks are the same
    cvii::Result<cvii::ZipArchive> archive = cvii::ZipArchive::fromBytes(bytes, limits);
    if (!archive) {
        FUZZ_CHECK(archive.error().domain == "ZIP");
        return -1;
    }
    std::uint64_t total = 0;
    for (const cvii::ZipEntry& entry : archive->entries()) {
        FUZZ_CHECK(entry.dataOffset + entry.compressedSize <= size);
        FUZZ_CHECK(!entry.path.empty() && entry.path.size() <= limits.maxPathBytes);
        FUZZ_CHECK(entry.mode <= 07777);
        total += entry.uncompressedSize;
        if (cvii::isSafeEntryPath(entry.path)) {
            FUZZ_CHECK(entry.path.front() != '/');
            FUZZ_CHECK(entry.path != ".." && entry.path.rfind("../", 0) != 0);
            FUZZ_CHECK(entry.path.find("/../") == std::string::npos);
        }
        std::uint64_t delivered = 0;
        const cvii::Status status = archive->extract(entry, [&](std::string_view chunk) -> cvii::Status {
            delivered += chunk.size();
            FUZZ_CHECK(delivered <= entry.uncompressedSize);
            return {};
        });
        if (status) {
            FUZZ_CHECK(delivered == entry.uncompressedSize);
        } else {
            FUZZ_CHECK(status.error().domain == "ZIP");
        }
    }
    FUZZ_CHECK(total == archive->totalUncompressed());
    return 0;
}
