#include "updater/UpdateArchive.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "common/Utf8.h"
#include "common/ZipArchive.h"
#include "updater/UpdateError.h"

namespace cvii::updater {

namespace {

constexpr const char* kIncomplete = "The update archive is incomplete.";
constexpr const char* kFormatUnsupported = "The update archive format is unsupported.";
constexpr const char* kUnsupported = "The update archive is unsupported.";
constexpr const char* kInvalidPath = "The update archive contains an invalid path.";
constexpr const char* kSpecialFile = "The update archive contains a linked or special file.";
constexpr const char* kTooLarge = "The update archive is too large.";
constexpr const char* kNoApp = "The update archive does not contain the expected app.";

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into scalars.
std::optional<std::vector<char32_t>> decodeUTF8(std::string_view text)
{
    std::vector<char32_t> scalars;
    scalars.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto scalar = utf8ScalarAt(text.substr(i));
        if (!scalar) {
            return std::nullopt;
        }
        scalars.push_back(scalar->value);
        i += scalar->length;
    }
    return scalars;
}

// The canonical composition of valid UTF-8 text, so that equivalent spellings compare equal.
std::optional<std::string> nfc(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        return std::nullopt;
    }
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const icu::UnicodeString composed = normalizer->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string out;
    composed.toUTF8String(out);
    return out;
}

// The name's pieces (a folder's one trailing "/" dropped) must be non-empty, not "." or "..", and the first must be
// the root or "__MACOSX". `name` and `root` are composed already.
bool piecesAllowed(std::string_view name, std::string_view root)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.push_back(name.substr(start));
            break;
        }
        pieces.push_back(name.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.back().empty()) {
        pieces.pop_back();
    }
    if (pieces.empty()) {
        return false;
    }
    for (const std::string_view piece : pieces) {
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
    }
    return pieces.front() == root || pieces.front() == "__MACOSX";
}

// The end record of a single-disk archive whose directory, of 1 to kUpdateArchiveMaxEntries entries, ends where the
// record starts.
Result<ZipEndRecord> directoryEnd(std::string_view data)
{
    const std::uint64_t n = data.size();
    if (n < kZipEndSize || n > kUpdateArchiveMaxBytes) {
        return updateFailure(kIncomplete);
    }
    const std::optional<std::uint64_t> p = findZipEndRecord(data);
    if (!p) {
        return updateFailure(kFormatUnsupported);
    }
    const std::optional<ZipEndRecord> end = readZipEndRecord(data, *p);
    if (!end) {
        return updateFailure(kIncomplete);
    }
    if (end->disk != 0 || end->directoryDisk != 0) {
        return updateFailure(kFormatUnsupported);
    }
    const std::uint32_t entryCount = end->totalEntries;
    if (entryCount < 1 || entryCount > kUpdateArchiveMaxEntries || end->diskEntries != entryCount ||
        std::uint64_t{end->directoryOffset} + end->directorySize != *p) {
        return updateFailure(kIncomplete);
    }
    return *end;
}

// The directory entry at `at` with the reader's support: fixed fields inside the archive, a name, the entry inside
// the directory (which ends at `directoryEnd`), no encryption, stored or deflated, on the one disk.
Result<ZipCentralRecord> supportedEntry(std::string_view data, std::uint64_t at, std::uint64_t directoryEnd)
{
    const std::optional<ZipCentralRecord> entry = readZipCentralRecord(data, at);
    if (!entry || entry->signature != kZipCentralSignature) {
        return updateFailure(kIncomplete);
    }
    if (entry->nameLength < 1 || entry->next() > directoryEnd || (entry->flags & 0x41) != 0 ||
        (entry->method & ~std::uint16_t{8}) != 0 || entry->startDisk != 0) {
        return updateFailure(kUnsupported);
    }
    return *entry;
}

// The entry's name, composed: strict UTF-8, relative, without a backslash or a control character, not the same as
// an earlier name (`seen`), inside the root (or "__MACOSX").
Result<std::string> allowedName(std::string_view nameBytes, const std::string& root, std::set<std::string>& seen)
{
    const std::optional<std::vector<char32_t>> scalars = decodeUTF8(nameBytes);
    if (!scalars || nameBytes.front() == '/') {
        return updateFailure(kInvalidPath);
    }
    for (const char32_t scalar : *scalars) {
        if (scalar == U'\\' || scalar < 0x20 || scalar == 0x7F) {
            return updateFailure(kInvalidPath);
        }
    }
    std::optional<std::string> name = nfc(nameBytes);
    if (!name || !seen.insert(*name).second || !piecesAllowed(*name, root)) {
        return updateFailure(kInvalidPath);
    }
    return std::move(*name);
}

// The entry's local header agrees with the directory entry and its data lies before the directory.
Status localHeaderAgrees(
    std::string_view data, const ZipCentralRecord& entry, std::string_view nameBytes, std::uint64_t directoryOffset)
{
    const std::uint64_t l = entry.localHeaderOffset;
    if (l >= directoryOffset) {
        return updateFailure(kIncomplete);
    }
    const std::optional<ZipLocalRecord> local = readZipLocalRecord(data, l);
    if (!local || local->signature != kZipLocalSignature || local->flags != entry.flags ||
        local->method != entry.method || local->nameLength != entry.nameLength) {
        return updateFailure(kIncomplete);
    }
    const std::uint64_t dataStart = local->dataStart();
    if (dataStart > directoryOffset || entry.compressedSize > directoryOffset - dataStart) {
        return updateFailure(kIncomplete);
    }
    const std::optional<std::string_view> localName = zipSpan(data, l + kZipLocalSize, local->nameLength);
    if (!localName || *localName != nameBytes) {
        return updateFailure(kIncomplete);
    }
    return {};
}

} // namespace

Result<std::int64_t> validateUpdateZIPBytes(std::string_view data, std::string_view rootName)
{
    const Result<ZipEndRecord> end = directoryEnd(data);
    if (!end) {
        return end.error();
    }
    const std::optional<std::string> root = nfc(rootName);
    const std::optional<std::string> infoPlist = nfc(std::string(rootName) + "/Contents/Info.plist");
    if (!root || !infoPlist) {
        return updateFailure(kInvalidPath);
    }

    const std::uint64_t directoryOffset = end->directoryOffset;
    std::uint64_t c = directoryOffset;
    std::uint64_t total = 0;
    bool found = false;
    std::set<std::string> seen;
    for (std::uint32_t index = 0; index < end->totalEntries; ++index) {
        const Result<ZipCentralRecord> entry = supportedEntry(data, c, end->position);
        if (!entry) {
            return entry.error();
        }
        const std::optional<std::string_view> nameBytes = zipSpan(data, c + kZipCentralSize, entry->nameLength);
        if (!nameBytes) {
            return updateFailure(kIncomplete);
        }
        const Result<std::string> name = allowedName(*nameBytes, *root, seen);
        if (!name) {
            return name.error();
        }
        // Only folders and regular files (or no recorded type).
        const std::uint32_t fileType = (entry->externalAttributes >> 16) & 0xF000;
        if (fileType != 0 && fileType != 0x4000 && fileType != 0x8000) {
            return updateFailure(kSpecialFile);
        }
        total += entry->uncompressedSize;
        if (total > kUpdateArchiveMaxUnpacked) {
            return updateFailure(kTooLarge);
        }
        if (Status agrees = localHeaderAgrees(data, *entry, *nameBytes, directoryOffset); !agrees) {
            return agrees.error();
        }
        found = found || *name == *infoPlist;
        c = entry->next();
    }
    if (c != end->position || !found) {
        return updateFailure(kNoApp);
    }
    return static_cast<std::int64_t>(total);
}

Result<std::int64_t> validateUpdateZIP(const std::filesystem::path& path, std::string_view root)
{
    Result<ZipBytes> bytes = ZipBytes::mapFile(path);
    if (!bytes) {
        return std::move(bytes).error();
    }
    return validateUpdateZIPBytes(bytes->view(), root);
}

} // namespace cvii::updater
