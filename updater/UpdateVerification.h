// Whether what came out of the package may be applied, and which application bundle that is: no links or special
// files anywhere, the maker's intact signature, the assessment tool's consent, and bundle identifiers, builds,
// version and channel that match the offer and the updater's edition.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/Result.h"

namespace cvii::updater {

inline constexpr const char* kUpdateNotOpened = "The update could not be opened.";
inline constexpr const char* kUpdateLinkedFile = "The update contains a linked or special file.";
inline constexpr const char* kUpdateSignatureFailed = "The update signature could not be verified.";
inline constexpr const char* kUpdatePublisherFailed = "The update publisher could not be verified.";
inline constexpr const char* kUpdateAssessmentFailed =
    "Apple could not verify this update. Try again when your connection is available.";
inline constexpr const char* kUpdateOtherEdition = "This update is for a different edition or build.";

// Checks `bundle` with the signature tool (build setting): intact (verify, deep and strict), then signed by the
// maker's team (a display line that, trimmed, is exactly "TeamIdentifier=" + the team). 180 seconds each.
Status verifyUpdateSignature(const std::filesystem::path& bundle);

// Checks the unpacked `root` for `edition` and the offer's build, version and kind, and answers the application
// bundle to apply: `root` itself for kind "application", the payload's "Corvane II.app" for kind "installer".
// Errors: an updateFailure with one of the sentences above, or the tool runner's own failure.
Result<std::filesystem::path> verifiedUpdateApplication(
    const std::filesystem::path& root,
    std::string_view edition,
    std::int64_t build,
    std::string_view version,
    std::string_view kind);

} // namespace cvii::updater
