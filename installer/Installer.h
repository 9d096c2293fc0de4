// The installer "Install Corvane II Beta": one pass of its entry, no window and no run loop of its own, only modal
// alerts, ending with an exit status.
//
// Command line (the first line that applies wins; every other argument is ignored):
//   --check-package anywhere          the package's completeness and seal: 0 and "Beta installer payload verified.
//                                     No installation or service started." on standard output; 2 with one line
//                                     "Missing from the Beta Payload: <item>" on standard error for each missing
//                                     item (nothing on standard output); 1 with kPackageNotVerified on standard
//                                     error when the payload is complete but not sealed by the key this build trusts
//   --self-test-install FOLDER        the verified copy into FOLDER's "Applications/Corvane II.app" (FOLDER inside
//                                     the temporary folder once links are resolved, else 3 with nothing printed):
//                                     0 with "Verified app copied into the disposable test home. No setup or
//                                     services started.", or 1 with "Disposable install check refused or failed;
//                                     existing files preserved." on standard error
//   anything else                     the interactive installer: 0 when it finished, was cancelled or had nothing to
//                                     do, 1 after a failure dialog; nothing printed
//
// The package lives in the resources folder's "Beta Payload": the manifest "preview-information.json" and
// "Corvane II.app", and for a legacy package (an application without First Launch resources) the engine's setup
// script "install_fresh.py" with the files it installs. An installation is present when the user's
// "Applications/Corvane II.app" or the runtime folder exists. The installer never changes an existing installation
// itself: it lets the packaged application do that in its upgrade ("--upgrade-existing") or recovery
// ("--recover-upgrade") mode and maps the status (0 done, 22 disc work running, 23 copies did not quit, anything
// else failed) to a dialog. Every child sees only HOME, PATH and LANG.
//
// A payload counts as verified only when it is intact and sealed by the key this build trusts (the signature tool's
// check and the assessment tool's): an ad-hoc seal, which anybody can make after changing the payload, is refused in
// every mode, with the "could not be verified" dialog of the branch or status 1 on the command line.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "common/Streams.h"

namespace cvii::platform {
class UiKit;
}

namespace cvii::installer {

inline constexpr std::string_view kPayloadFolder = "Beta Payload";
inline constexpr std::string_view kManifestFile = "preview-information.json";
inline constexpr std::string_view kApplicationName = "Corvane II.app";
inline constexpr std::string_view kSetupScript = "install_fresh.py";
// The largest manifest read; a larger one counts as unreadable.
inline constexpr std::size_t kManifestMaxBytes = 64 * 1024;

inline constexpr std::string_view kPackageVerified =
    "Beta installer payload verified. No installation or service started.\n";
inline constexpr std::string_view kPackageNotVerified =
    "Beta installer payload not verified: it is not sealed by the maker's key. Nothing was installed.\n";
inline constexpr std::string_view kDisposableCopied =
    "Verified app copied into the disposable test home. No setup or services started.\n";
inline constexpr std::string_view kDisposableFailed =
    "Disposable install check refused or failed; existing files preserved.\n";

// What the installer works with, fixed at its start.
struct InstallerSetup {
    std::filesystem::path bundle; // the installer's own bundle; empty outside one
    std::filesystem::path resources; // its resources folder; empty when there is none
    std::filesystem::path home; // the user's home folder
    std::filesystem::path temporary; // the temporary folder, links resolved
    std::filesystem::path codesign; // the signature tool
    std::filesystem::path spctl; // the assessment tool
    std::vector<std::filesystem::path> pythonCandidates; // where to look for a system Python, in order
    std::string pythonDownloadsURL;
    // The UI session's kit, made on first use (the command-line modes never make one). Errors: the session did not
    // start (UiSession::start), its one sentence.
    std::function<Result<platform::UiKit*>()> interface;
    // Opens an application bundle as the user would (no new instance, no arguments); false when it could not.
    std::function<bool(const std::filesystem::path&)> openApplication;
};

// Runs the installer with `arguments` (without the program name); answers the exit status.
int runInstaller(const std::vector<std::string>& arguments, const InstallerSetup& setup, Streams& streams);

// The built-in interpreter candidates (the build setting), each redirected below CORVANE_TEST_ROOT in seam builds.
std::vector<std::filesystem::path> pythonCandidates();

} // namespace cvii::installer
