/*
 * Decides whether an unpacked bundle may be applied by running checks in sequence and stopping at
 * the first failure. The file tree is walked first, then the signature and its team are checked,
 * then the system's assessment is asked, and only then are identifiers, builds and channel
 * compared with the offer. For an installer the signature check runs again on the application
 * inside it, and that inner path becomes the answer.
 */
#include "updater/UpdateVerification.h"

#include <chrono>
#include <string>
#include <system_error>

#include "common/CodeSignature.h"
#include "common/Json.h"
#include "cvii/BuildSettings.h"
#include "platform/system/SystemPrograms.h"
#include "updater/UpdateCommand.h"
#include "updater/UpdateError.h"
#include "updater/UpdateValues.h"

namespace cvii::updater {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every item below `root`, never through a link: only folders and regular files. An item that cannot be read
// fails closed, so nothing inside an unreadable folder escapes the check.
Status checkTree(const fs::path& root)
{
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    if (error) {
        return updateFailure(kUpdateNotOpened);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // tree were finished. The test after the loop tells such a broken walk from a complete one.
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) {
            return updateFailure(kUpdateNotOpened);
        }
        // Asks about the item itself; a status that follows links would report the target and hide
        // the link.
        const fs::file_status status = walk->symlink_status(error);
        if (error) {
            return Error{"POSIX", error.value(), walk->path().string() + ": " + error.message()};
        }
        if (fs::is_symlink(status) || (!fs::is_regular_file(status) && !fs::is_directory(status))) {
            return updateFailure(kUpdateLinkedFile);
        }
    }
    if (error) {
        return updateFailure(kUpdateNotOpened);
    }
    return {};
}

bool stringIs(const Json& object, std::string_view key, std::string_view expected)
{
    const Json* value = updateMember(object, key);
    return value != nullptr && value->is_string() && value->get<std::string>() == expected;
}

} // namespace

Status verifyUpdateSignature(const fs::path& bundle)
{
    // Two outcomes are kept apart for each command: a run that failed passes on its own error,
    // while a finished run with a nonzero status is a verdict and gets the user's sentence.
    Result<UpdateCommandResult> verified = updateCommand(
        platform::systemProgramPath(platform::SystemProgram::Codesign),
        {"--verify", "--deep", "--strict", bundle.string()},
        180s);
    if (!verified) {
        return std::move(verified).error();
    }
    if (verified->status != 0) {
        return updateFailure(kUpdateSignatureFailed);
    }
    // An intact signature does not say whose it is, so a second command displays the signature and
    // the team is looked for in its output.
    Result<UpdateCommandResult> shown = updateCommand(
        platform::systemProgramPath(platform::SystemProgram::Codesign), {"-d", "--verbose=2", bundle.string()}, 180s);
    if (!shown) {
        return std::move(shown).error();
    }
    if (shown->status != 0 || !namesSigningTeam(shown->output, build::kTeamIdentifier)) {
        return updateFailure(kUpdatePublisherFailed);
    }
    return {};
}

Result<fs::path> verifiedUpdateApplication(
    const fs::path& root, std::string_view edition, std::int64_t build, std::string_view version, std::string_view kind)
{
    // Comes first so that the tools and file reads below work on a tree already found to hold no
    // links or special files.
    if (Status tree = checkTree(root); !tree) {
        return std::move(tree).error();
    }
    if (Status signature = verifyUpdateSignature(root); !signature) {
        return std::move(signature).error();
    }
    Result<UpdateCommandResult> assessed = updateCommand(
        platform::systemProgramPath(platform::SystemProgram::Spctl),
        {"--assess", "--type", "execute", root.string()},
        120s);
    if (!assessed) {
        return std::move(assessed).error();
    }
    if (assessed->status != 0) {
        return updateFailure(kUpdateAssessmentFailed);
    }
    // The bundle and preview files hold the build as text, so it is compared as text: 120 matches
    // "120" but neither "0120" nor the number 120.
    const std::string decimalBuild = std::to_string(build);
    fs::path application = root;
    // Any kind other than "installer" is handled as a plain application, with root itself as the
    // candidate.
    if (kind == "installer") {
        const Json info = updateObject(root / "Contents/Info.plist");
        const fs::path payload = root / "Contents/Resources/Beta Payload";
        const Json preview = updateObject(payload / "preview-information.json");
        // Missing or unreadable files yield empty objects, so they fail here as a mismatch. The
        // offer's version is not compared with the installer; it is checked on the inner
        // application below.
        if (!stringIs(info, "CFBundleIdentifier", "corvanesuite.beta-installer") ||
            !stringIs(info, "CFBundleVersion", decimalBuild) || !stringIs(preview, "flavor", edition) ||
            !stringIs(preview, "build", decimalBuild) || !updateTrue(updateMember(preview, "upgrade_supported"))) {
            return updateFailure(kUpdateOtherEdition);
        }
        application = payload / "Corvane II.app";
        // The tree walk already covered this bundle because it lies below root, but its own
        // signature and team still need checking.
        if (Status inner = verifyUpdateSignature(application); !inner) {
            return std::move(inner).error();
        }
    }
    const Json info = updateObject(application / "Contents/Info.plist");
    const Json channel = updateObject(application / "Contents/Resources/UpdateChannel.json");
    if (!stringIs(info, "CFBundleIdentifier", "corvanesuite.mac") || !stringIs(info, "CFBundleVersion", decimalBuild) ||
        !stringIs(info, "CFBundleShortVersionString", version) || !stringIs(channel, "flavor", edition) ||
        updateInteger(updateMember(channel, "protocol"), 1) != 1) {
        return updateFailure(kUpdateOtherEdition);
    }
    return application;
}

} // namespace cvii::updater
