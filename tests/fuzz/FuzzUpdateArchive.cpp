// fuzz_update_archive: the updater's archive check on untrusted bytes (the package is downloaded). Besides "never
// crashes", it checks what must hold for every answer:
//   - a refusal is one of the check's own sentences;
//   - an accepted archive unpacks to at most 2 GiB, and when the unpacker's reader also takes it, that reader sees
//     the same total and only paths that stay inside the unpack folder.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "common/ZipArchive.h"
#include "updater/UpdateArchive.h"
#include "updater/UpdateError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::set<std::string> kSentences = {
        "The update archive is incomplete.",
        "The update archive format is unsupported.",
        "The update archive is unsupported.",
        "The update archive contains an invalid path.",
        "The update archive contains a linked or special file.",
        "The update archive is too large.",
        "The update archive does not contain the expected app.",
    };
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const cvii::Result<std::int64_t> total = cvii::updater::validateUpdateZIPBytes(bytes, "Corvane II.app");
    if (!total) {
        FUZZ_CHECK(total.error().domain == cvii::updater::kUpdateErrorDomain);
        FUZZ_CHECK(kSentences.count(total.error().message) == 1);
        return 0;
    }
    FUZZ_CHECK(*total >= 0 && static_cast<std::uint64_t>(*total) <= cvii::updater::kUpdateArchiveMaxUnpacked);
    const cvii::Result<cvii::ZipArchive> archive = cvii::ZipArchive::fromBytes(std::string(bytes));
    if (archive) {
        FUZZ_CHECK(archive->totalUncompressed() == static_cast<std::uint64_t>(*total));
        for (const cvii::ZipEntry& entry : archive->entries()) {
            FUZZ_CHECK(cvii::isSafeEntryPath(entry.path));
            FUZZ_CHECK(
                entry.type == cvii::ZipEntryType::File || entry.type == cvii::ZipEntryType::Folder ||
                entry.path.back() == '/');
        }
    }
    return 0;
}
