/*
 * Makes the update's local decisions from a bundle's property list, a key's characters, a space
 * measurement or an exit status. installedBuildBelow chains the path, the bundle's build and the
 * comparison, while the other checks stand alone. Where a decision ends in an optional sentence,
 * nothing means the update may go on and text is the message to fail with.
 */
#include "updater/UpdateSteps.h"

#include "common/Json.h"
#include "updater/UpdateError.h"
#include "updater/UpdateValues.h"

namespace cvii::updater {

std::filesystem::path installedApplication(const std::filesystem::path& home)
{
    return home / "Applications/Corvane II.app";
}

std::optional<std::int64_t> bundleBuild(const std::filesystem::path& application)
{
    // A missing or unreadable property list arrives as an empty object, so it takes the same way
    // out as a missing or non-string version.
    const Json info = updateObject(application / "Contents/Info.plist");
    const Json* version = updateMember(info, "CFBundleVersion");
    if (version == nullptr || !version->is_string()) {
        return std::nullopt;
    }
    return updateBuild(version->get<std::string>());
}

Result<std::int64_t> installedBuildBelow(const std::filesystem::path& home, std::int64_t requested)
{
    const std::optional<std::int64_t> installed = bundleBuild(installedApplication(home));
    // An equal build is refused too: with 120 installed, 120 fails and 121 passes. An installed
    // build that cannot be determined gets the same answer, so the update never proceeds without a
    // known starting build.
    if (!installed || *installed >= requested) {
        return updateFailure(kNotNewer);
    }
    return *installed;
}

bool isDeveloperDownloadKey(std::string_view key)
{
    if (key.size() != 43) {
        return false;
    }
    for (const char c : key) {
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> spaceShortfall(const UpdateSpace& space)
{
    if (space.fits()) {
        return std::nullopt;
    }
    // The description ends without a full stop because kFreeSomeSpace begins with one.
    return space.description() + kFreeSomeSpace;
}

std::optional<std::string> applyStatusSentence(int status, std::string_view output)
{
    switch (status) {
    case 0:
        return std::nullopt;
    case 22:
        return "Let capture, recovery and finishing complete, then try Update again.";
    case 23:
        return "CVII could not close for the update. Quit CVII, then try again.";
    case 24: {
        std::string sentence = "CVII needs more free space to prepare the update and its rollback copy. Free some "
                               "space on your Mac, then try Update again.";
        std::optional<UpdateSpace> last;
        std::size_t start = 0;
        // Other output lines are skipped and a later measurement replaces an earlier one, so the
        // sentence shows the most recent figures. Clamping the end to the output's size also reads
        // a final line that has no newline.
        while (start <= output.size()) {
            const std::size_t end = std::min(output.find('\n', start), output.size());
            if (end > start) {
                if (std::optional<UpdateSpace> space =
                        UpdateSpace::fromInstallReport(output.substr(start, end - start))) {
                    last = std::move(space);
                }
            }
            start = end + 1;
        }
        // Without a readable measurement the general sentence stands alone.
        if (last) {
            sentence += "\n\n" + last->description() + ".";
        }
        return sentence;
    }
    default:
        return "The update did not finish. Your settings, media and recovery copies are kept.";
    }
}

} // namespace cvii::updater
