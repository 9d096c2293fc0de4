/*
 * Picks one of three modes from the arguments: checking the package, copying the application into
 * a disposable folder, or one interactive pass of modal dialogs. The paths come from `placesOf`,
 * and a signature check stands before payload code is run or a package is reported as verified.
 * The interactive pass looks first for an existing installation and leaves its change to the
 * packaged application's own upgrade mode; otherwise it copies a current package or runs a legacy
 * package's setup script. The user interface is started only for that pass.
 */
#include "installer/Installer.h"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/Json.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "cvii/BuildSettings.h"
#include "installer/DesktopEntry.h"
#include "installer/InstallerDialogs.h"
#include "installer/InstallerTools.h"
#include "platform/session/UiSession.h"
#include "platform/system/SystemPrograms.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/Workspace.h"

namespace cvii::installer {

namespace fs = std::filesystem;

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kPackageIncomplete = 2;
constexpr const char* kPackageItemMissing = "Missing from the Beta Payload: ";
constexpr int kFolderRefused = 3;

// The statuses of the application's upgrade modes that have their own dialog.
constexpr int kDiscWorkRunning = 22;
constexpr int kCopiesDidNotQuit = 23;

// Either of these two items marks a current package; `requiredItems` then asks for the contents
// that belong to the one it finds.
constexpr const char* kFirstLaunchFolder = "Contents/Resources/First Launch";
constexpr const char* kFirstLaunchArchive = "Contents/Resources/First Launch.zip";

// Where the interactive installer works.
struct Places {
    fs::path payload;
    fs::path destination; // home's "Applications/Corvane II.app"
    fs::path runtime; // the runtime folder
    fs::path support; // its parent, where the upgrade records are
    fs::path bundledApplication; // the packaged application
};

Places placesOf(const InstallerSetup& setup)
{
    Places places;
    places.payload = setup.resources / kPayloadFolder;
    places.destination = setup.home / "Applications" / kApplicationName;
    places.runtime = currentRuntimeFolder(setup.home);
    // The folder of the upgrade records is derived from the runtime folder, so the two cannot
    // disagree.
    places.support = places.runtime.parent_path();
    places.bundledApplication = places.payload / kApplicationName;
    return places;
}

bool hasResources(const InstallerSetup& setup)
{
    // `stat` follows links, so a link to a folder counts. An empty path is refused before the
    // call.
    struct stat info{};
    return !setup.resources.empty() && ::stat(setup.resources.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The packaged application carries the engine's first-launch resources (a current package).
bool isCurrentPackage(const fs::path& application)
{
    return existsFollowingLinks(application / kFirstLaunchFolder) ||
        existsFollowingLinks(application / kFirstLaunchArchive);
}

// Lists paths relative to the payload, chosen by what the packaged application carries. The
// archive and the unpacked folder each add their own items, so a package with both must satisfy
// both lists. With the archive alone the answer has three items: the executable, the archive and
// the notices' README.
std::vector<std::string> requiredItems(const fs::path& payload)
{
    const std::string application(kApplicationName);
    std::vector<std::string> items = {application + "/Contents/MacOS/CorvaneII"};
    const fs::path packaged = payload / kApplicationName;
    const bool archive = existsFollowingLinks(packaged / kFirstLaunchArchive);
    // The trailing slash makes the path resolve only for a directory, so a plain file of this name
    // does not count as the unpacked folder.
    const bool folder = existsFollowingLinks(packaged / (std::string(kFirstLaunchFolder) + "/"));
    if (archive) {
        items.push_back(application + "/" + kFirstLaunchArchive);
        items.push_back(application + "/Contents/Resources/Open Source Notices/README.txt");
    }
    if (folder) {
        for (const char* item :
             {"Bootstrap/bootstrap_cli.py",
              "Bootstrap/install_fresh.py",
              "bootstrap-manifest.json",
              "aarch64-manifest.json",
              "x86_64-manifest.json",
              "Engines/aarch64/python/bin/python3.12",
              "Engines/x86_64/python/bin/python3.12",
              "Payload/Runtime/Tools/ffmpeg",
              "Payload/Runtime/Tools/ffprobe",
              "Payload/Runtime/Tools/ddrescue",
              "Third Party Notices/README.txt"}) {
            items.push_back(application + "/" + kFirstLaunchFolder + "/" + item);
        }
    }
    // A legacy package: these files lie directly in the payload, so they get no application
    // prefix.
    if (!archive && !folder) {
        for (const char* item :
             {"install_fresh.py", "Runtime/autorip.py", "Runtime/first_run.py", "Base Theme/build-profile.json"}) {
            items.emplace_back(item);
        }
    }
    return items;
}

SignatureChecker checkerFor(const InstallerSetup& setup)
{
    return SignatureChecker{setup.codesign, setup.spctl, childEnvironment(setup.home)};
}

BundleVerifier verifierFor(const InstallerSetup& setup)
{
    return [checker = checkerFor(setup)](const fs::path& bundle) {
        return verifyApplication(bundle, checker);
    };
}

// What vouches for the payload: the packaged application's own seal in a current package; in a legacy one, whose
// scripts are not sealed on their own, the installer's seal around them.
fs::path sealedPayloadBundle(const InstallerSetup& setup)
{
    const Places places = placesOf(setup);
    return isCurrentPackage(places.bundledApplication) ? places.bundledApplication : setup.bundle;
}

// Completeness is settled before the seal, so a package with missing items ends with status 2 and
// the signature check is not started for it.
int checkPackage(const InstallerSetup& setup, Streams& streams)
{
    if (!hasResources(setup)) {
        return kPackageIncomplete;
    }
    // Every missing item is named, one line each, so that whoever packs it sees the whole list at once.
    const fs::path payload = setup.resources / kPayloadFolder;
    bool complete = true;
    for (const std::string& item : requiredItems(payload)) {
        if (!existsFollowingLinks(payload / item)) {
            streams.err << kPackageItemMissing << item << '\n';
            complete = false;
        }
    }
    if (!complete) {
        return kPackageIncomplete;
    }
    const fs::path sealed = sealedPayloadBundle(setup);
    // The path is empty when a legacy payload is checked by an installer that has no bundle. No
    // seal covers the scripts then, so the package counts as not verified.
    if (sealed.empty() || !verifyApplication(sealed, checkerFor(setup))) {
        return printOutcome(
            ToolOutcome{kFailed, "", std::string(kPackageNotVerified)}, streams, UnwrittenResult{1, ""});
    }
    return printOutcome(ToolOutcome{kDone, std::string(kPackageVerified), ""}, streams, UnwrittenResult{1, ""});
}

// A refused folder answers 3 before the package is looked at. From there on, a failure answers 1
// with the one fixed sentence, whatever its cause.
int disposableCopy(const InstallerSetup& setup, const std::string& folder, Streams& streams)
{
    std::error_code error;
    // `canonical` fails for a path that does not exist, so the folder must be there already. It
    // also resolves links, so a link inside the temporary folder that points elsewhere fails the
    // prefix test below.
    const fs::path target = fs::canonical(standardizedPath(folder), error);
    if (error) {
        return kFolderRefused;
    }
    const std::string temporary = setup.temporary.string();
    const std::string targetText = target.string();
    // The added slash keeps the match to whole components: with "/tmp" as the temporary folder,
    // "/tmp/a" passes, while "/tmpother/a" and "/tmp" itself are refused.
    if (temporary.empty() || !targetText.starts_with(temporary + "/") || !existsFollowingLinks(target)) {
        return kFolderRefused;
    }
    const ToolOutcome failed{kFailed, "", std::string(kDisposableFailed)};
    if (!hasResources(setup)) {
        return printOutcome(failed, streams, UnwrittenResult{1, ""});
    }
    const Status copied = copyVerifiedApplication(
        placesOf(setup).bundledApplication, target / "Applications" / kApplicationName, verifierFor(setup));
    if (!copied) {
        return printOutcome(failed, streams, UnwrittenResult{1, ""});
    }
    return printOutcome(ToolOutcome{kDone, std::string(kDisposableCopied), ""}, streams, UnwrittenResult{1, ""});
}

// The interactive installer's one pass.
class InteractiveRun {
public:
    InteractiveRun(const InstallerSetup& setup, platform::UiKit& kit)
        : setup_(setup)
        , places_(placesOf(setup))
        , kit_(kit)
        , environment_(childEnvironment(setup.home))
    {
        kit_.application().setActivationPolicy(platform::ActivationPolicy::Regular);
    }

    // Either trace of an installation leads to `upgrade`, so the install branches are not entered
    // when only the runtime folder is left and the application is gone.
    int run()
    {
        if (!hasResources(setup_)) {
            show(kit_, packageNotVerifiedDialog());
            return kFailed;
        }
        if (!setup_.home.is_absolute()) {
            // Without a home folder every place below would be taken from the current folder.
            show(kit_, installUnfinishedDialog());
            return kFailed;
        }
        if (existsFollowingLinks(places_.destination) || existsFollowingLinks(places_.runtime)) {
            return upgrade();
        }
        if (isCurrentPackage(places_.bundledApplication)) {
            return installCurrent();
        }
        return installLegacy();
    }

private:
    // Shows the dialog and tells whether the named button was pressed. The label's position gives
    // the expected response: in a dialog with Install and Cancel, Install is the first return
    // value plus 0 and Cancel that value plus 1. A label the dialog does not have answers false.
    bool chose(const Dialog& dialog, std::string_view button) const
    {
        const platform::ModalResponse response = show(kit_, dialog);
        const auto at = std::find(dialog.buttons.begin(), dialog.buttons.end(), button);
        return at != dialog.buttons.end() &&
            response == platform::kAlertFirstButtonReturn + (at - dialog.buttons.begin());
    }

    // The verification the flows use: the seal must be intact and the build's trusted key's; a tool that cannot
    // start fails it.
    bool verifies(const fs::path& bundle) const
    {
        return static_cast<bool>(verifyApplication(bundle, checkerFor(setup_)));
    }

    // A manifest without a boolean "upgrade_supported" counts as no support, and the existing
    // installation is then left alone.
    bool upgradeSupported() const
    {
        const Json manifest = readJsonObjectFile(places_.payload / kManifestFile, kManifestMaxBytes, Links::Follow);
        return getBool(manifest, "upgrade_supported").value_or(false);
    }

    // The order is support, confirmation, verification, then the child. Nothing of the package
    // runs before its seal has been checked, and a cancel ends with 0 because nothing was
    // attempted.
    int upgrade()
    {
        if (!upgradeSupported()) {
            show(kit_, alreadyInstalledDialog());
            return kDone;
        }
        // One record is enough to offer recovery in place of an update; the same flag later
        // selects the child's argument and the closing dialog.
        const bool recovery = existsFollowingLinks(places_.support / kUpgradeActiveRecord) ||
            existsFollowingLinks(places_.support / kUpgradeTransactionRecord);
        const Dialog confirmation = recovery ? recoverDialog() : updateDialog();
        // This relies on both confirmations listing their acting button first; any other response
        // counts as a cancel.
        if (show(kit_, confirmation) != platform::kAlertFirstButtonReturn) {
            return kDone;
        }
        if (!verifies(places_.bundledApplication)) {
            show(kit_, updateNotVerifiedDialog());
            return kFailed;
        }
        // The packaged application does the work, not the installed one, which is why it is the
        // packaged bundle that was verified above.
        const RunResult result = cvii::run(
            places_.bundledApplication / "Contents/MacOS/CorvaneII",
            {recovery ? "--recover-upgrade" : "--upgrade-existing"},
            applicationEnvironment(setup_.home));
        // The child's status picks the dialog but is not passed on: 22 and 23 have their own
        // texts, a status such as 1 falls to the default, and all three end with 1.
        switch (result.status) {
        case kDone:
            if (chose(recovery ? recoveredDialog() : updatedDialog(), kOpenButton)) {
                setup_.openApplication(places_.destination);
            }
            return kDone;
        case kDiscWorkRunning:
            show(kit_, discWorkRunningDialog());
            return kFailed;
        case kCopiesDidNotQuit:
            show(kit_, quitToUpdateDialog());
            return kFailed;
        default:
            show(kit_, updateUnfinishedDialog());
            return kFailed;
        }
    }

    // The seal is checked once before the copy, so a bad package gets the "could not be verified"
    // dialog, while a failure of the copy, which is given the verifier too, is reported as an
    // unfinished installation.
    int installCurrent()
    {
        if (!chose(installDialog(), kInstallButton)) {
            return kDone;
        }
        if (!verifies(places_.bundledApplication)) {
            show(kit_, packageNotVerifiedDialog());
            return kFailed;
        }
        if (!copyVerifiedApplication(places_.bundledApplication, places_.destination, verifierFor(setup_))) {
            show(kit_, installUnfinishedDialog());
            return kFailed;
        }
        // The desktop's menu finds the application through its entry; without one it still opens from its folder.
        static_cast<void>(writeDesktopEntry(setup_.home, places_.destination));
        if (chose(installedDialog(), kOpenButton)) {
            setup_.openApplication(places_.destination);
        }
        return kDone;
    }

    // Takes the first candidate that is an executable regular file and proves to be new enough
    // when run. The order of the list therefore decides between several suitable interpreters.
    std::optional<fs::path> findPython() const
    {
        for (const fs::path& candidate : setup_.pythonCandidates) {
            struct stat info{};
            if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
                ::access(candidate.c_str(), X_OK) != 0) {
                continue;
            }
            // Python compares version tuples item by item: 3.8 is below (3,9) and exits with 1,
            // while 3.9.0 is a longer tuple with the same start and exits with 0. `-I` keeps the
            // user's Python variables and site folder out of the probe.
            const RunResult probe = cvii::run(
                candidate, {"-I", "-c", "import sys; sys.exit(0 if sys.version_info >= (3,9) else 1)"}, environment_);
            if (probe.status == 0) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    // Python is looked for before the installation is offered, so the user is not asked to confirm
    // something that cannot start. A missing Python ends with 0, as a cancel does.
    int installLegacy()
    {
        const std::optional<fs::path> python = findPython();
        if (!python) {
            if (chose(pythonNeededDialog(), kOpenPythonButton)) {
                platform::openURL(setup_.pythonDownloadsURL, kit_.journal());
            }
            return kDone;
        }
        if (!chose(legacyInstallDialog(), kInstallButton)) {
            return kDone;
        }
        // The legacy payload's scripts are not sealed on their own: the installer's own seal covers them, so it
        // is checked before any of them runs.
        if (setup_.bundle.empty() || !verifies(setup_.bundle)) {
            show(kit_, packageNotVerifiedDialog());
            return kFailed;
        }
        // The script runs isolated like the probe, and it is told where the package and the home
        // folder are instead of working them out itself.
        const RunResult result = cvii::run(
            *python,
            {"-I",
             (places_.payload / kSetupScript).string(),
             "--package",
             places_.payload.string(),
             "--home",
             setup_.home.string()},
            environment_);
        if (result.status != 0) {
            // The script's output goes into the dialog, as this mode prints nothing.
            show(kit_, setupFailedDialog(result.output));
            return kFailed;
        }
        if (chose(legacyInstalledDialog(), kOpenButton)) {
            setup_.openApplication(places_.destination);
        }
        return kDone;
    }

    // `setup_` and `kit_` are references, so both objects must outlive the run. `places_` is
    // initialised from the constructor's argument and stays fixed, so every step works on the same
    // paths.
    const InstallerSetup& setup_;
    const Places places_;
    platform::UiKit& kit_;
    const std::vector<std::string> environment_;
};

} // namespace

// The order of the tests is the precedence: `--check-package` wins even when `--self-test-install`
// is also given.
int runInstaller(const std::vector<std::string>& arguments, const InstallerSetup& setup, Streams& streams)
{
    if (std::find(arguments.begin(), arguments.end(), "--check-package") != arguments.end()) {
        return checkPackage(setup, streams);
    }
    const auto selfTest = std::find(arguments.begin(), arguments.end(), "--self-test-install");
    // The option needs an argument after it. As the last argument it does not select this mode,
    // and the interactive pass follows.
    if (selfTest != arguments.end() && selfTest + 1 != arguments.end()) {
        return disposableCopy(setup, *(selfTest + 1), streams);
    }
    // The session is requested only here, so the two modes above also work where no user interface
    // can start.
    Result<platform::UiKit*> kit = setup.interface();
    if (!kit) {
        return platform::UiSession::printStartFailure(kit.error(), streams);
    }
    return InteractiveRun(setup, **kit).run();
}

// Splits the colon-separated build setting, keeping its order, and takes only absolute entries.
// "/a:b::/c" gives "/a" and "/c": "b" is relative and the empty entry has no leading slash.
std::vector<fs::path> pythonCandidates()
{
    std::vector<fs::path> candidates;
    std::string_view list = build::kPythonCandidates;
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        if (entry.starts_with('/')) {
            candidates.push_back(platform::replaceableProgramPath(entry));
        }
        // Without another colon this was the last entry; the empty view ends the loop.
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return candidates;
}

} // namespace cvii::installer
