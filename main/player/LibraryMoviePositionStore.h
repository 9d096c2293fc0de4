// Where the user stopped watching the ten most recently watched movie files, so that the player can offer to resume.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/Digest.h"

namespace cvii::platform {
class UserDefaults;
} // namespace cvii::platform

namespace cvii::player {

// The defaults key of the list.
inline constexpr std::string_view kRecentPositionsKey = "LibraryMovieRecentPositions.v1";
// A stored list longer than this is not read at all.
inline constexpr std::size_t kMaxRecentPositionsBytes = 4096;
// The list never holds more entries.
inline constexpr std::size_t kMaxRecentPositions = 10;

// Keeps the list in a user defaults store as a binary property list, an array of {"file": 32-byte SHA-256 of the
// movie's standardised path, "seconds": real}, newest first, one entry per file. Files are known by that digest only,
// so the list holds no readable path. Every call reads the stored list afresh; a list that is too long or does not
// decode reads as empty, and entries that are not trusted (a key of another length, seconds that are negative, not
// finite or 2^63 and more, a file already listed) are skipped. Nothing is ever reported: a failure reads as no
// resume point or skips the write. Main thread only.
class LibraryMoviePositionStore {
public:
    // A saved position.
    struct ResumePoint {
        double savedSeconds = 0;

        // Two seconds before the saved position, never below 0.
        double resumeSeconds() const;
        friend bool operator==(const ResumePoint& a, const ResumePoint& b) { return a.savedSeconds == b.savedSeconds; }
    };

    // `defaults` must outlive the store.
    explicit LibraryMoviePositionStore(platform::UserDefaults& defaults);

    // The resume point of `file`: nothing when it has none, when its saved position is 0 (it was watched to the
    // end), or when `file` is not an absolute path.
    std::optional<ResumePoint> resumePoint(const std::filesystem::path& file) const;
    // Records `seconds` for `file` at the front of the list, dropping its older entry and the eleventh file.
    // Nothing is written for a position that is negative, not finite or 2^63 and more, for a path that is not
    // absolute, or when the list already starts with this file at these seconds.
    void record(double seconds, const std::filesystem::path& file);

    // The key of a file: the SHA-256 of its absolute path with "." and ".." steps, repeated separators and a
    // trailing separator taken out. Nothing for a relative path.
    static std::optional<Sha256Digest> fileKey(const std::filesystem::path& file);

private:
    struct Entry {
        Sha256Digest file{};
        double seconds = 0;
    };
    std::vector<Entry> entries() const;

    platform::UserDefaults& defaults_;
};

} // namespace cvii::player
