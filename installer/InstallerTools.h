// What the installer uses for everything that touches the disk or another program: the verified, staged copy of an
// application bundle into place, the signature check of a bundle, and the environment of every child it starts.
// All of it runs on the calling thread and blocks it; no child has a time limit.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "installer/StagingFolder.h"

namespace cvii::installer {

// The installer's own errors.
inline constexpr std::string_view kInstallErrorDomain = "CVII.Install";
enum InstallErrorCode : int {
    kInstallParentIsLink = 1, // the destination's parent folder is a symbolic link
    kInstallNotVerified = 2, // the signature or assessment tool ran and exited with a status other than 0
    kInstallDestinationTaken = 3, // the destination exists, or is a symbolic link (a dangling one too)
    kInstallEntryUnwritable = 4, // the installed application's path cannot be written in a desktop entry
};
Error installError(InstallErrorCode code);

// The staged copy inside the staging folder (StagingFolder.h) is always called kStagedName.
inline constexpr std::string_view kStagedName = "Corvane II.app";

// The environment of every child: exactly HOME (`home`), PATH and LANG, so nothing of the user's session (a preload,
// a proxy, the journal switches) reaches a program the installer starts.
std::vector<std::string> childEnvironment(const std::filesystem::path& home);
// The environment of the packaged application's upgrade and recovery runs: childEnvironment(), then those of
// DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS that this process has (set and
// not empty), in that order, so that the run shows its progress window on the user's display.
std::vector<std::string> applicationEnvironment(const std::filesystem::path& home);

// How the signature of a bundle is checked.
struct SignatureChecker {
    std::filesystem::path codesign; // the signature tool (the build setting)
    std::filesystem::path spctl; // the assessment tool (the build setting)
    std::vector<std::string> environment; // childEnvironment()
};

// Runs "<codesign> --verify --deep --strict <bundle>", then "<spctl> --assess --type execute <bundle>", each with
// both output streams on the null device: the bundle must be intact and sealed by the key this build trusts (an
// ad-hoc seal is intact but vouches for nothing, so it never passes). Nothing assesses a downloaded program before
// it runs here, so the installer asks for the assessment itself. Errors: a tool's start error (domain "POSIX");
// "CVII.Install" 2 when either exits (or is ended) with anything but 0.
Status verifyApplication(const std::filesystem::path& bundle, const SignatureChecker& checker);

// How copyVerifiedApplication checks a bundle (verifyApplication with the installer's checker).
using BundleVerifier = std::function<Status(const std::filesystem::path&)>;

// Copies the application bundle `source` to `destination`, never replacing or following anything there:
// 1. something at `destination` (following links), or a symbolic link there (even a dangling one): "CVII.Install" 3;
//    the destination's parent a symbolic link: "CVII.Install" 1; nothing is written before these checks.
// 2. `verify(source)`; the parent is made (with any missing folders above it); stale staging folders in it are
//    removed (sweepStaleStagingFolders); a staging folder ".CVII-install-<UUID>" (StagingFolder: mode 0700, locked,
//    removed also when SIGTERM, SIGINT or SIGHUP ends the installer) is made in the parent; the source is copied into it as "Corvane II.app",
//    keeping every permission bit and copying symbolic links as links (never followed); `verify(staged)`.
// 3. The staged copy is renamed to `destination` without replacing anything that has appeared there meanwhile
//    (renameat2 with RENAME_NOREPLACE, within the parent folder).
// The staging folder is removed at the end, whatever the outcome (a failed removal is ignored). The first failure
// ends the copy: `verify`'s error, the platform's error (domain "POSIX") of a folder, copy or move, or the codes
// above. The source is never changed, and `destination` is untouched unless every step succeeded.
Status copyVerifiedApplication(
    const std::filesystem::path& source, const std::filesystem::path& destination, const BundleVerifier& verify);

// Whether something is at `path`, following symbolic links (a dangling link is nothing), as the file manager's
// plain existence test.
bool existsFollowingLinks(const std::filesystem::path& path);

} // namespace cvii::installer
