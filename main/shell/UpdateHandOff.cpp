/*
 * Runs two separate ways to an update, both on the main thread with the slow file and codesign
 * work posted to the worker pool. The automatic way stages a checked copy of the updater in a new
 * work folder, opens it, and on its exit reads the result from that folder and deletes it. The
 * other way lets the user pick a developer installer, vets it and opens it. Each way has its own
 * flag that refuses a second start, so every path that ends a run must clear it. Replies test the
 * lifetime token before they touch the object.
 */
#include "main/shell/UpdateHandOff.h"

#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "common/CodeSignature.h"
#include "common/Digest.h"
#include "common/Files.h"
#include "common/PropertyList.h"
#include "common/UpdateWork.h"
#include "cvii/BuildSettings.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"
#include "platform/system/Bundle.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiModalResponse.h"
#include "platform/ui/UiOpenPanel.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/Workspace.h"

namespace cvii::shell {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kSmallFileBytes = 64 * 1024;
constexpr const char* kUpdaterName = "Update CVII.app";
constexpr const char* kUpdaterIdentifier = "corvanesuite.mac.updater";

// A property list or JSON file whose top level is a dictionary; anything else reads as an empty object.
Json dictionaryFile(const fs::path& path, bool propertyList)
{
    // Unreadable, oversized and malformed files all end as an empty object, so the member tests
    // that follow simply fail and callers need no error path of their own.
    const Result<std::string> bytes = readRegularFile(path, kSmallFileBytes, Links::Follow);
    if (!bytes) {
        return Json::object();
    }
    Result<Json> parsed = propertyList ? decodeDictionary(*bytes) : parseJsonObject(*bytes);
    return parsed && parsed->is_object() ? std::move(parsed).value() : Json::object();
}

// The type is tested before the value: a build stored as the number 412 does not match the
// expected text "412".
bool stringMember(const Json& object, const char* key, std::string_view expected)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get<std::string>() == expected;
}

// The whole text has to be one number: "412" gives 412, while "412b", " 412", "+412", an empty
// text and a value beyond 64 bits give nothing. A leading minus is accepted.
std::optional<std::int64_t> signedDecimal(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Removes `work`, ignoring every error.
void removeWork(const fs::path& work)
{
    std::error_code ignored;
    fs::remove_all(work, ignored);
}

// Makes `folder` and its missing parents, each new one 0700.
Status makeFolders(const fs::path& folder)
{
    // Builds the path one part at a time, so for a/b/c it makes a, then a/b, then a/b/c. Parts
    // that exist already are left with the mode they have.
    fs::path built;
    for (const fs::path& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            return posixError(errno, "cannot create " + built.string());
        }
    }
    // EEXIST is also what mkdir answers for a file or a link of that name, so the last part is
    // looked at once more. lstat does not follow a link, which therefore fails here; links higher
    // up in the path pass.
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return posixError(ENOTDIR, folder.string() + " is not a folder");
    }
    return {};
}

Error handOffError(int code, std::string message)
{
    return Error{kUpdateHandOffDomain, code, std::move(message)};
}

// The background staging: a fresh work folder holding a checked copy of the updater.
Result<fs::path> stageUpdater(const fs::path& home, const fs::path& resources, const fs::path& codesign)
{
    // A missing folder makes lstat fail and passes this test, as makeFolders creates it next. The
    // test comes before the sweep and the copy, so neither works through a link to another place.
    const fs::path updates = updatesFolder(home);
    struct stat info{};
    if (::lstat(updates.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return handOffError(1, "Updates.noindex is a symbolic link");
    }
    if (Status made = makeFolders(updates); !made) {
        return std::move(made).error();
    }
    // Failed runs leave their work folders behind (the apply mode closes the dashboard that would remove them):
    // sweep them while no updater holds the lock.
    removeStaleUpdateWork(updates);
    // mkdir fails when the name is taken, so a work folder is always one this run made itself.
    // From here on each failure has to remove it again.
    const fs::path work = updates / newUuidText();
    if (::mkdir(work.c_str(), 0700) != 0) {
        return posixError(errno, "cannot create " + work.string());
    }
    const fs::path copy = work / kUpdaterName;
    std::error_code error;
    // Links inside the bundle are copied as links, which keeps the layout the signature was made
    // for.
    fs::copy(resources / kUpdaterName, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        removeWork(work);
        return Error{"POSIX", error.value(), "cannot copy the updater: " + error.message()};
    }
    const SignatureTool tool{codesign, 180s};
    // The checks read the copy and not the bundle in the resources, because the copy is what gets
    // opened.
    const Result<ProcessOutcome> verified = runSignatureCheck(tool, SignatureCheck::Verify, copy);
    // Display runs only after Verify has exited with 0. Otherwise `shown` repeats `verified`, so
    // the one condition below covers both runs.
    const Result<ProcessOutcome> shown =
        verified && verified->status() == 0 ? runSignatureCheck(tool, SignatureCheck::Display, copy) : verified;
    const Json info2 = dictionaryFile(copy / "Contents/Info.plist", true);
    // The two results are tested first, since status() and the error text may be read only when
    // the tool did run.
    if (!verified || !shown || verified->status() != 0 || shown->status() != 0 ||
        !matchingUpdatePublisher(shown->error) || !stringMember(info2, "CFBundleIdentifier", kUpdaterIdentifier)) {
        removeWork(work);
        // A tool that could not be run passes on its own error; code 2 is left for a copy that was
        // examined and refused.
        if (!verified) {
            return verified.error();
        }
        if (!shown) {
            return shown.error();
        }
        return handOffError(2, "the copied updater failed a check");
    }
    // The caller now owns the folder and has to remove it when the run is over.
    return work;
}

// Whether the chosen developer installer passes every test.
bool vetDeveloperInstaller(const fs::path& chosen, const std::string& build, const fs::path& codesign)
{
    // Three descriptions have to agree on the build: the manifest, the installer's own Info.plist
    // and that of the application inside it. They are compared first because reading small files
    // costs far less than a signature check.
    const fs::path payload = chosen / "Contents/Resources/Beta Payload";
    const Json manifest = dictionaryFile(payload / "preview-information.json", false);
    const Json wrapper = dictionaryFile(chosen / "Contents/Info.plist", true);
    const Json application = dictionaryFile(payload / "Corvane II.app/Contents/Info.plist", true);
    if (!matchingUpdateInstaller(wrapper, manifest, application, "developer", build)) {
        return false;
    }
    const SignatureTool tool{codesign, 180s};
    const Result<ProcessOutcome> verified = runSignatureCheck(tool, SignatureCheck::Verify, chosen);
    if (!verified || verified->status() != 0) {
        return false;
    }
    const Result<ProcessOutcome> shown = runSignatureCheck(tool, SignatureCheck::Display, chosen);
    return shown && shown->status() == 0 && matchingUpdatePublisher(shown->error);
}

} // namespace

bool matchingUpdatePublisher(std::string_view text)
{
    return namesSigningTeam(text, build::kTeamIdentifier);
}

bool isOfferedBuild(std::string_view build)
{
    // Nine digits at most always fit a 64-bit integer, so callers may dereference
    // signedDecimal(build) once this has answered true. "0" and "0412" are refused for their
    // leading zero.
    if (build.empty() || build.size() > 9 || build.front() == '0') {
        return false;
    }
    for (const char c : build) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool matchingUpdateInstaller(
    const Json& wrapper, const Json& payload, const Json& application, std::string_view flavor, std::string_view build)
{
    if (flavor != "consumer" && flavor != "developer") {
        return false;
    }
    if (!isOfferedBuild(build)) {
        return false;
    }
    const char* installer = flavor == "developer" ? "corvanesuite.developer-installer" : "corvanesuite.beta-installer";
    // find() below needs objects to search, so any other JSON type is turned away first.
    if (!wrapper.is_object() || !payload.is_object() || !application.is_object()) {
        return false;
    }
    // The flag must be a real boolean: the text "true" or the number 1 fails, and get<bool>() is
    // reached only after the type test, as it would throw on another type.
    const auto supported = payload.find("upgrade_supported");
    return stringMember(wrapper, "CFBundleIdentifier", installer) && stringMember(wrapper, "CFBundleVersion", build) &&
        stringMember(payload, "flavor", flavor) && stringMember(payload, "build", build) &&
        supported != payload.end() && supported->is_boolean() && supported->get<bool>() &&
        stringMember(application, "CFBundleIdentifier", "corvanesuite.mac") &&
        stringMember(application, "CFBundleVersion", build);
}

fs::path downloadsFolder(const fs::path& home)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME"); // NOLINT(concurrency-mt-unsafe): main thread
    // A relative XDG_CONFIG_HOME is ignored, as is an unset or empty one, and ~/.config is used.
    const fs::path config = configHome != nullptr && configHome[0] == '/' ? fs::path(configHome) : home / ".config";
    const Result<std::string> dirs = readRegularFile(config / "user-dirs.dirs", kSmallFileBytes, Links::Follow);
    if (dirs) {
        // Goes through the file line by line and takes the first usable entry; an unusable one
        // does not end the search. A last line without a newline runs to the end of the text.
        std::size_t start = 0;
        while (start < dirs->size()) {
            std::size_t end = dirs->find('\n', start);
            if (end == std::string::npos) {
                end = dirs->size();
            }
            std::string_view line(dirs->data() + start, end - start);
            start = end + 1;
            constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
            // The size test drops a line that is only the 18 characters of the key, whose opening
            // quote would also count as the closing one. Without it the length 18 - 18 - 1 below
            // would wrap around.
            if (!line.starts_with(kKey) || !line.ends_with('"') || line.size() <= kKey.size()) {
                continue;
            }
            std::string value(line.substr(kKey.size(), line.size() - kKey.size() - 1));
            // With home /home/me, "$HOME/Loads" becomes /home/me/Loads. substr(6) also drops the
            // slash, because joining "/Loads" to a path would replace the home folder instead of
            // extending it.
            if (value.starts_with("$HOME/")) {
                value = (home / value.substr(6)).string();
            } else if (value == "$HOME") {
                value = home.string();
            }
            // Other variables are not expanded, so "$DATA/Loads" fails the leading slash test and
            // is passed over.
            if (!value.empty() && value.front() == '/' && value.find('"') == std::string::npos) {
                return fs::path(value).lexically_normal();
            }
        }
    }
    return home / "Downloads";
}

UpdateHandOff::UpdateHandOff(platform::UiKit& kit, platform::WorkerPool& workers, Setting setting, Host& host)
    : kit_(kit)
    , workers_(workers)
    , setting_(std::move(setting))
    , host_(host)
{
}

UpdateHandOff::~UpdateHandOff() = default;

// Reads the bundle on disk at each call and keeps nothing. A missing build, or one that is not a
// whole number, gives no value, and both commands then refuse to go on.
std::optional<std::int64_t> UpdateHandOff::installedBuild() const
{
    const platform::BundleVersions versions =
        platform::readBundleVersions(platform::Bundle::forExecutable(setting_.bundle / "Contents/MacOS/CorvaneII"));
    if (!versions.build) {
        return std::nullopt;
    }
    return signedDecimal(*versions.build);
}

void UpdateHandOff::installAvailableUpdate(std::string_view build)
{
    if (automaticUpdateRunning_) {
        host_.reportUpdateInstaller(kUpdateAlreadyRunning, false);
        return;
    }
    const std::optional<std::int64_t> installed = installedBuild();
    // The order matters: isOfferedBuild must pass before signedDecimal is dereferenced. Builds
    // compare as numbers, so with 99 installed "100" is accepted, while "99" and "98" are refused.
    if (!isOfferedBuild(build) || !installed || *installed >= *signedDecimal(build)) {
        host_.reportUpdateInstaller(kCheckBeforeInstalling, false);
        return;
    }
    const fs::path expected = (setting_.home / "Applications/Corvane II.app").lexically_normal();
    const fs::path resources = setting_.bundle / "Contents/Resources";
    std::error_code error;
    // The comparison is by path text only, after "." and ".." are folded; links are not resolved.
    if (fs::path(setting_.bundle).lexically_normal() != expected || !fs::is_directory(resources, error)) {
        host_.reportUpdateInstaller(kOpenFromApplications, false);
        return;
    }
    // Set before the work is posted, so a second request that arrives during staging is already
    // refused.
    automaticUpdateRunning_ = true;
    host_.reportUpdateInstaller(kDownloadingUpdate, true);
    platform::postWorkThenReply(
        workers_,
        kit_.mainQueue(),
        [home = setting_.home, resources, codesign = setting_.codesign] {
            return stageUpdater(home, resources, codesign);
        },
        [this, alive = lifetime_.watch(), build = std::string(build)](Result<fs::path> staged) {
            // With the hand-off gone no one else knows of the staged folder, so the reply deletes
            // it itself.
            if (!alive) {
                if (staged) {
                    removeWork(*staged);
                }
                return;
            }
            if (!staged) {
                automaticUpdateRunning_ = false;
                host_.reportUpdateInstaller(kUpdaterNotPrepared, false);
                return;
            }
            openUpdater(build, *staged);
        });
}

void UpdateHandOff::openUpdater(const std::string& build, const fs::path& work)
{
    // Takes over the work folder: it is removed here when the start fails, otherwise by
    // updaterExited. If the hand-off is gone by the time the updater exits, the folder stays
    // behind for a later sweep.
    Result<std::unique_ptr<platform::ProcessExitSource>> opened = platform::openApplication(
        work / kUpdaterName,
        {"--build", build, "--work", work.string()},
        kit_.mainQueue(),
        kit_.journal(),
        [this, alive = lifetime_.watch(), work](int) {
            if (alive) {
                updaterExited(work);
            }
        });
    if (!opened) {
        automaticUpdateRunning_ = false;
        host_.reportUpdateInstaller(kUpdaterNotStarted, false);
        removeWork(work);
        return;
    }
    automaticUpdateExit_ = std::move(opened).value();
}

// `work` belongs to the exit handler's captures, which may go with the source, so nothing may use
// it after the reset at the end. The result has to be read before the folder is removed.
void UpdateHandOff::updaterExited(const fs::path& work)
{
    automaticUpdateRunning_ = false;
    // This text stays when the updater left no readable result, or one without a "message" string.
    // The exit status plays no part.
    std::string message = kUpdateWindowClosed;
    const Result<std::string> text = readRegularFile(work / "result.json", kSmallFileBytes, Links::Refuse);
    if (text) {
        const Result<Json> result = parseJsonObject(*text);
        if (result && result->is_object()) {
            const auto found = result->find("message");
            if (found != result->end() && found->is_string()) {
                message = found->get<std::string>();
            }
        }
    }
    host_.reportUpdateInstaller(message, false);
    removeWork(work);
    // Last: the source is running this handler, and may go from inside it.
    automaticUpdateExit_.reset();
}

void UpdateHandOff::chooseUpdateInstaller(std::string_view build)
{
    if (choosingUpdateInstaller_) {
        host_.reportUpdateInstaller(kChooserAlreadyOpen, false);
        return;
    }
    const Json profile = readJsonObjectFile(setting_.support / "build-profile.json", kSmallFileBytes, Links::Follow);
    const std::optional<std::int64_t> installed = installedBuild();
    // Only a developer profile may use the chooser; the build tests are those of
    // installAvailableUpdate, in the same order.
    if (!stringMember(profile, "flavor", "developer") || !isOfferedBuild(build) || !installed ||
        *installed >= *signedDecimal(build)) {
        host_.reportUpdateInstaller(kCheckBeforeChoosing, false);
        return;
    }
    platform::Window* parent = host_.mainWindow();
    if (parent == nullptr) {
        host_.reportUpdateInstaller(kNoUpdaterSelected, false);
        return;
    }
    // Raised only once nothing above can refuse any more. It stays up through the sheet and the
    // vetting, and is cleared on cancel or in vetted().
    choosingUpdateInstaller_ = true;
    auto panel = platform::OpenPanel::make(kit_);
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(false);
    panel->setAllowedContentTypes({"com.apple.application-bundle"});
    panel->setTitle("Open Developer Updater");
    panel->setMessage("Choose the Corvane II Developer updater for Build " + std::string(build) + ".");
    panel->setPrompt("Open Updater");
    panel->setDirectory(downloadsFolder(setting_.home));
    panel->beginSheetModal(
        *parent,
        [this, panel, alive = lifetime_.watch(), build = std::string(build)](platform::ModalResponse response) {
            if (!alive) {
                return;
            }
            const std::optional<fs::path> picked = panel->url();
            if (response != platform::kModalResponseOK || !picked) {
                choosingUpdateInstaller_ = false;
                host_.reportUpdateInstaller(kNoUpdaterSelected, false);
                return;
            }
            host_.reportUpdateInstaller(kCheckingDeveloperUpdater, false);
            platform::postWorkThenReply(
                workers_,
                kit_.mainQueue(),
                [picked = *picked, build, codesign = setting_.codesign] {
                    std::error_code error;
                    // Links are resolved first, so that the path examined is also the path opened
                    // later. If that fails the pick is refused, and `chosen` only fills the
                    // answer.
                    fs::path chosen = fs::canonical(picked, error);
                    if (error) {
                        chosen = picked;
                    }
                    const bool accepted = !error && vetDeveloperInstaller(chosen, build, codesign);
                    return std::make_pair(accepted, chosen);
                },
                [this, alive = lifetime_.watch(), build](std::pair<bool, fs::path> outcome) {
                    if (alive) {
                        vetted(outcome.first, build, outcome.second);
                    }
                });
        });
}

void UpdateHandOff::vetted(bool accepted, const std::string& build, const fs::path& chosen)
{
    if (!accepted) {
        choosingUpdateInstaller_ = false;
        host_.reportUpdateInstaller(
            "Choose the verified Developer updater for Build " + build +
                ". The main CVII app and public installer cannot be used here.",
            false);
        return;
    }
    // No exit handler is given: the developer installer reports nothing back, and its work does
    // not hold the chooser closed.
    Result<std::unique_ptr<platform::ProcessExitSource>> opened =
        platform::openApplication(chosen, {}, kit_.mainQueue(), kit_.journal(), nullptr);
    // Cleared before the result is looked at, so the chooser can be used again whether or not the
    // installer opened.
    choosingUpdateInstaller_ = false;
    if (!opened) {
        host_.reportUpdateInstaller(kDeveloperUpdaterNotOpened, false);
        return;
    }
    developerInstaller_ = std::move(opened).value();
    host_.reportUpdateInstaller(kDeveloperUpdaterOpened, false);
}

} // namespace cvii::shell
