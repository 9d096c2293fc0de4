#include "updater/UpdateRun.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Json.h"
#include "cvii/BuildSettings.h"
#include "updater/UpdateArchive.h"
#include "updater/UpdateCommand.h"
#include "updater/UpdateError.h"
#include "updater/UpdateOffer.h"
#include "updater/UpdateSteps.h"
#include "updater/UpdateVerification.h"

namespace cvii::updater {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

} // namespace

fs::path UpdateRun::currentApp() const
{
    return installedApplication(home);
}

Result<fs::path> UpdateRun::perform(
    UpdateHTTPClient& client, const UpdateStorageReport& storage, const UpdateProgressReport& progress) const
{
    const UpdateStorageReport report = storage ? storage : [](const UpdateSpace&) {
    };
    const UpdateProgressReport say = progress ? progress : [](const std::string&, std::optional<double>, bool) {
    };

    Result<std::int64_t> installed = installedBuildBelow(home, requested);
    if (!installed) {
        return std::move(installed).error();
    }
    say(kProgressChecking, std::nullopt, true);

    const std::string origin = fixtureOrigin ? *fixtureOrigin : std::string(build::kUpdateOrigin);
    Result<UpdateResponse> feedAnswer = client.request(
        updateFeedURL(origin, edition), static_cast<std::int64_t>(kUpdateFeedMaxBytes), std::nullopt, std::nullopt);
    if (!feedAnswer) {
        return std::move(feedAnswer).error();
    }
    Result<Json> feed = parseJson(feedAnswer->body);
    if (!feed) {
        return std::move(feed).error();
    }
    if (!feed->is_object()) {
        return updateFailure(kUpdateInformationUnreadable);
    }
    Result<UpdateOffer> offer = UpdateOffer::fromFeed(*feed, edition, requested, *installed, fixtureOrigin);
    if (!offer) {
        return std::move(offer).error();
    }
    const bool developer = edition == "developer";
    if (developer && (!accessKey || !isDeveloperDownloadKey(*accessKey))) {
        return updateFailure(kDeveloperConnectionMissing);
    }

    // The space test: reported whenever the volume can be asked, a failure only when it is short.
    const auto check = [&](std::int64_t needed, const std::string& purpose) -> Status {
        const std::optional<std::int64_t> available = updateAvailableSpace(work);
        if (!available) {
            return {};
        }
        const UpdateSpace space(*available, needed, purpose);
        report(space);
        if (std::optional<std::string> shortfall = spaceShortfall(space)) {
            return updateFailure(std::move(*shortfall));
        }
        return {};
    };

    const fs::path download = work / "update.zip";
    if (Status room = check(offer->bytes(), "for the download"); !room) {
        return std::move(room).error();
    }
    const std::int64_t total = offer->bytes();
    Result<UpdateResponse> downloaded = client.request(
        offer->url(), total, download, developer ? accessKey : std::nullopt, [&say, total](std::int64_t received) {
            say(kProgressDownloading,
                total > 0 ? static_cast<double>(received) / static_cast<double>(total) : 1.0,
                true);
        });
    if (!downloaded) {
        return std::move(downloaded).error();
    }
    // The digest is read back from the file, whatever the client counted on the way.
    Result<std::string> digest = updateSHA256(download);
    if (!digest) {
        return std::move(digest).error();
    }
    if (*digest != offer->sha256()) {
        return updateFailure(kUpdateDigestMismatch);
    }
    if (client.cancelled()) {
        return updateFailure(kUpdateCancelled);
    }
    say(kProgressVerifying, std::nullopt, true);

    const std::string root = offer->kind() == "installer" ? kInstallerPackageRoot : kApplicationPackageRoot;
    Result<std::int64_t> unpacked = validateUpdateZIP(download, root);
    if (!unpacked) {
        return std::move(unpacked).error();
    }
    if (Status room = check(*unpacked, "to unpack the update"); !room) {
        return std::move(room).error();
    }
    const fs::path verified = work / "Verified";
    if (::mkdir(verified.c_str(), 0700) != 0) {
        return posixError(errno, "cannot create " + verified.string());
    }
    Result<UpdateCommandResult> unpack =
        updateCommand(build::kDittoPath, {"-x", "-k", download.string(), verified.string()}, 180s);
    if (!unpack) {
        return std::move(unpack).error();
    }
    if (unpack->status != 0) {
        return updateFailure(kUpdateArchiveNotOpened);
    }
    Result<fs::path> application =
        verifiedUpdateApplication(verified / root, edition, offer->build(), offer->version(), offer->kind());
    if (!application) {
        return std::move(application).error();
    }

    if (Status began = client.beginInstallation(); !began) {
        return std::move(began).error();
    }
    ::unlink(download.c_str());
    say(kProgressCheckingInstallation, std::nullopt, false);

    const std::vector<std::string> arguments = test ? std::vector<std::string>{"--self-test-upgrade", home.string()}
                                                    : std::vector<std::string>{"--apply-verified-update"};
    Result<UpdateCommandResult> applied =
        updateCommand(*application / "Contents/MacOS/CorvaneII", arguments, 480s, [&](const std::string& line) {
            if (std::optional<UpdateSpace> space = UpdateSpace::fromInstallReport(line)) {
                report(*space);
                say(kProgressInstalling, std::nullopt, false);
            }
        });
    if (!applied) {
        return std::move(applied).error();
    }
    if (std::optional<std::string> sentence = applyStatusSentence(applied->status, applied->output)) {
        return updateFailure(std::move(*sentence));
    }
    if (bundleBuild(currentApp()) != offer->build()) {
        return updateFailure(kUpdateNotConfirmed);
    }
    say(kProgressReopening, 1.0, false);
    return currentApp();
}

} // namespace cvii::updater
