/*
 * Remembers how far each movie was played, as a list in the user defaults with the most recently
 * recorded file first. Files are identified by a SHA-256 digest of their normalized path, so the
 * path itself is not written. Nothing is cached: looking up a resume point and recording a
 * position both start by decoding and filtering the stored list. Recording then writes the whole
 * list back with the new entry in front.
 */
#include "main/player/LibraryMoviePositionStore.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/PropertyList.h"
#include "platform/system/UserDefaults.h"

namespace cvii::player {

namespace {

// These names are part of the stored format: after a rename, lists already saved would lack the
// expected keys and read as empty.
constexpr std::string_view kFileKey = "file";
constexpr std::string_view kSecondsKey = "seconds";
constexpr double kTwoToThe63 = 9223372036854775808.0;

// Applied both when recording and when reading, so a bad stored value is dropped too. The upper
// bound is exclusive, and not-a-number fails the first test.
bool isStorableSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0 && seconds < kTwoToThe63;
}

} // namespace

double LibraryMoviePositionStore::ResumePoint::resumeSeconds() const
{
    const double seconds = savedSeconds - 2;
    return seconds > 0 ? seconds : 0; // not-a-number gives 0 as well
}

LibraryMoviePositionStore::LibraryMoviePositionStore(platform::UserDefaults& defaults)
    : defaults_(defaults)
{
}

// Normalizes the text of the path only, without resolving symbolic links: "/a/../b/" becomes "/b/"
// and then "/b", while the root stays "/". A relative path gets no key.
std::optional<Sha256Digest> LibraryMoviePositionStore::fileKey(const std::filesystem::path& file)
{
    if (!file.is_absolute()) {
        return std::nullopt;
    }
    std::string path = file.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return sha256(path);
}

std::vector<LibraryMoviePositionStore::Entry> LibraryMoviePositionStore::entries() const
{
    const auto stored = defaults_.data(kRecentPositionsKey);
    // The size is checked before decoding, so an oversized value costs no parsing.
    if (!stored || stored->size() > kMaxRecentPositionsBytes) {
        return {};
    }
    const auto decoded = decodeDictionaryArray(*stored);
    if (!decoded) {
        return {};
    }
    // Every element must have both keys with their types, or the whole list is unreadable.
    std::vector<Entry> decodedEntries;
    for (const PropertyListDictionary& dictionary : *decoded) {
        const auto file = dictionary.find(kFileKey);
        const auto seconds = dictionary.find(kSecondsKey);
        if (file == dictionary.end() || file->second.kind != PropertyListValue::Kind::Data ||
            seconds == dictionary.end() ||
            (seconds->second.kind != PropertyListValue::Kind::Real &&
             seconds->second.kind != PropertyListValue::Kind::Integer)) {
            return {};
        }
        // A digest of the wrong length spoils only its own entry, unlike a missing key or wrong
        // type. The -1 fails isStorableSeconds, which drops it in the second loop.
        if (file->second.data.size() != Sha256Digest{}.size()) {
            decodedEntries.push_back({{}, -1}); // kept in place only to be skipped below
            continue;
        }
        Entry entry;
        std::copy(file->second.data.begin(), file->second.data.end(), entry.file.begin());
        entry.seconds = seconds->second.number;
        decodedEntries.push_back(entry);
    }
    std::vector<Entry> kept;
    for (const Entry& entry : decodedEntries) {
        // The limit counts kept entries, so skipped ones take no place.
        if (kept.size() == kMaxRecentPositions) {
            break;
        }
        // For a duplicated file the first entry wins, which is the newer one given the order
        // record writes.
        const bool listed =
            std::any_of(kept.begin(), kept.end(), [&](const Entry& other) { return other.file == entry.file; });
        if (isStorableSeconds(entry.seconds) && !listed) {
            kept.push_back(entry);
        }
    }
    return kept;
}

std::optional<LibraryMoviePositionStore::ResumePoint> LibraryMoviePositionStore::resumePoint(
    const std::filesystem::path& file) const
{
    const auto key = fileKey(file);
    if (!key) {
        return std::nullopt;
    }
    for (const Entry& entry : entries()) {
        if (entry.file == *key) {
            // A saved zero means there is nothing to resume, so recording 0 clears a file's resume
            // point while keeping its entry.
            if (entry.seconds > 0) {
                return ResumePoint{entry.seconds};
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void LibraryMoviePositionStore::record(double seconds, const std::filesystem::path& file)
{
    if (!isStorableSeconds(seconds)) {
        return;
    }
    seconds = seconds == 0 ? 0.0 : seconds; // minus zero is stored as zero
    const auto key = fileKey(file);
    if (!key) {
        return;
    }
    const std::vector<Entry> list = entries();
    // Skips the write only if the file is already in front with the same position; further down it
    // must still move up.
    if (!list.empty() && list.front().file == *key && list.front().seconds == seconds) {
        return;
    }
    std::vector<PropertyListDictionary> encoded;
    const auto add = [&](const Entry& entry) {
        encoded.push_back({
            {std::string(kFileKey), PropertyListValue::bytes(std::string(entry.file.begin(), entry.file.end()))},
            {std::string(kSecondsKey), PropertyListValue::real(entry.seconds)},
        });
    };
    // The new entry goes in first, so a full list loses its oldest. Recording B at 35 over [A 10,
    // B 20] gives [B 35, A 10].
    add(Entry{*key, seconds});
    for (const Entry& entry : list) {
        if (encoded.size() == kMaxRecentPositions) {
            break;
        }
        if (entry.file != *key) {
            add(entry);
        }
    }
    // If encoding fails, the stored list stays as it was.
    const auto bytes = encodeDictionaryArray(encoded);
    if (!bytes) {
        return;
    }
    static_cast<void>(defaults_.setData(kRecentPositionsKey, *bytes));
}

} // namespace cvii::player
