/*
 * Carries one update from the feed to the installed application. The steps run in a fixed order,
 * and the first error ends the run and is handed to the caller. The accepted offer drives what
 * follows: its size limits the download, its digest judges the file, and its build, version and
 * kind go into the check of the unpacked application. The run can be cancelled until
 * beginInstallation succeeds, and from then on the last argument of the progress reports is false.
 * A failed run does not tidy its work folder here.
 */
#include "updater/UpdateRun.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Json.h"
#include "cvii/BuildSettings.h"
#include "platform/system/SystemPrograms.h"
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

// The offer the update feed makes to `run`, from the update server (or the isolated test's origin).
Result<UpdateOffer> fetchOffer(const UpdateRun& run, UpdateHTTPClient& client, std::int64_t installed)
{
    const std::string origin = run.fixtureOrigin ? *run.fixtureOrigin : std::string(build::kUpdateOrigin);
    // Without a file path the answer stays in memory. No bearer is passed, so the developer's
    // access key is not sent with the feed request.
    Result<UpdateResponse> answer = client.request(
        updateFeedURL(origin, run.edition), static_cast<std::int64_t>(kUpdateFeedMaxBytes), std::nullopt, std::nullopt);
    if (!answer) {
        return std::move(answer).error();
    }
    Result<Json> feed = parseJson(answer->body);
    if (!feed) {
        return std::move(feed).error();
    }
    // Valid JSON may also be a list or a single value, while fromFeed looks up named members.
    if (!feed->is_object()) {
        return updateFailure(kUpdateInformationUnreadable);
    }
    return UpdateOffer::fromFeed(*feed, run.edition, run.requested, installed, run.fixtureOrigin);
}

// The space test: reported whenever the volume can be asked, a failure only when it is short.
Status checkSpace(
    const fs::path& work, std::int64_t needed, const std::string& purpose, const UpdateStorageReport& report)
{
    const std::optional<std::int64_t> available = updateAvailableSpace(work);
    if (!available) {
        return {};
    }
    const UpdateSpace space(*available, needed, purpose);
    // The measurement is reported before it is judged, so the receiver also gets the figures of a
    // volume that is too small.
    report(space);
    if (std::optional<std::string> shortfall = spaceShortfall(space)) {
        return updateFailure(std::move(*shortfall));
    }
    return {};
}

// Downloads the offered package to `download` and checks its digest, read back from the file whatever the client
// counted on the way.
Status downloadOffer(
    const UpdateRun& run,
    UpdateHTTPClient& client,
    const UpdateOffer& offer,
    const fs::path& download,
    const UpdateProgressReport& say)
{
    // The access key goes out only for the developer edition; a key present in a consumer run is
    // left unused.
    const bool developer = run.edition == "developer";
    const std::int64_t total = offer.bytes();
    // With a file, `total` is the upper limit and also the exact length required. The callback
    // runs on the transfer's thread and holds `say` by reference, which relies on request making
    // no progress call after it has returned.
    Result<UpdateResponse> downloaded = client.request(
        offer.url(), total, download, developer ? run.accessKey : std::nullopt, [&say, total](std::int64_t received) {
            // 50 of 200 bytes report 0.25; a total of 0 reports 1.0 and avoids dividing by zero.
            say(kProgressDownloading,
                total > 0 ? static_cast<double>(received) / static_cast<double>(total) : 1.0,
                true);
        });
    if (!downloaded) {
        return std::move(downloaded).error();
    }
    Result<std::string> digest = updateSHA256(download);
    if (!digest) {
        return std::move(digest).error();
    }
    if (*digest != offer.sha256()) {
        return updateFailure(kUpdateDigestMismatch);
    }
    // A cancel that arrives after the last byte, while the digest is being computed, is noticed
    // here before any unpacking starts.
    if (client.cancelled()) {
        return updateFailure(kUpdateCancelled);
    }
    return {};
}

// Checks the downloaded archive against the package rules, unpacks it into the work folder's "Verified" and answers
// the unpacked application once it passes its own checks.
Result<fs::path> unpackOffer(
    const UpdateRun& run, const UpdateOffer& offer, const fs::path& download, const UpdateStorageReport& report)
{
    const std::string root = offer.kind() == "installer" ? kInstallerPackageRoot : kApplicationPackageRoot;
    // The archive must pass this check before ditto writes anything from it. The number answered
    // is the space the unpacked content needs, which is measured separately from the download's
    // own size.
    Result<std::int64_t> unpacked = validateUpdateZIP(download, root);
    if (!unpacked) {
        return std::move(unpacked).error();
    }
    if (Status room = checkSpace(run.work, *unpacked, "to unpack the update", report); !room) {
        return std::move(room).error();
    }
    const fs::path verified = run.work / "Verified";
    // mkdir fails when the folder exists already, so content left by an earlier attempt cannot mix
    // with this one. Mode 0700 keeps other users out.
    if (::mkdir(verified.c_str(), 0700) != 0) {
        return posixError(errno, "cannot create " + verified.string());
    }
    // "-x -k" makes ditto extract a ZIP archive. The paths are separate arguments, so spaces in
    // them need no quoting.
    Result<UpdateCommandResult> unpack = updateCommand(
        platform::systemProgramPath(platform::SystemProgram::Ditto),
        {"-x", "-k", download.string(), verified.string()},
        180s);
    if (!unpack) {
        return std::move(unpack).error();
    }
    // The error above means the command gave no result; this one means ditto ran and reported a
    // failure.
    if (unpack->status != 0) {
        return updateFailure(kUpdateArchiveNotOpened);
    }
    return verifiedUpdateApplication(verified / root, run.edition, offer.build(), offer.version(), offer.kind());
}

// Runs the unpacked application's apply mode (its upgrade self-test in the isolated test), passing on the storage
// measurements it reports as it installs.
Status applyUpdate(
    const UpdateRun& run,
    const fs::path& application,
    const UpdateStorageReport& report,
    const UpdateProgressReport& say)
{
    const std::vector<std::string> arguments = run.test
        ? std::vector<std::string>{"--self-test-upgrade", run.home.string()}
        : std::vector<std::string>{"--apply-verified-update"};
    // Only lines that parse as an installation report are passed on, each with an installing
    // message that has no fraction; other lines are ignored by this callback.
    Result<UpdateCommandResult> applied =
        updateCommand(application / "Contents/MacOS/CorvaneII", arguments, 480s, [&](const std::string& line) {
            if (std::optional<UpdateSpace> space = UpdateSpace::fromInstallReport(line)) {
                report(*space);
                say(kProgressInstalling, std::nullopt, false);
            }
        });
    if (!applied) {
        return std::move(applied).error();
    }
    // Exit status and output are judged together: a sentence means failure, nothing means the
    // application accepted the update.
    if (std::optional<std::string> sentence = applyStatusSentence(applied->status, applied->output)) {
        return updateFailure(std::move(*sentence));
    }
    return {};
}

} // namespace

// The path follows from `home`, so a run with a test home looks for the installed application
// there and not in the user's own.
fs::path UpdateRun::currentApp() const
{
    return installedApplication(home);
}

Result<fs::path> UpdateRun::perform(
    UpdateHTTPClient& client, const UpdateStorageReport& storage, const UpdateProgressReport& progress) const
{
    // Calling an empty std::function throws, so missing callbacks are replaced by ones that do
    // nothing. These local copies live until perform returns, as the lambdas further down refer to
    // them.
    const UpdateStorageReport report = storage ? storage : [](const UpdateSpace&) {
    };
    const UpdateProgressReport say = progress ? progress : [](const std::string&, std::optional<double>, bool) {
    };

    // This comes before the first request, so an error here ends the run without contacting the
    // server. The build found is also the one the offer must exceed.
    Result<std::int64_t> installed = installedBuildBelow(home, requested);
    if (!installed) {
        return std::move(installed).error();
    }
    say(kProgressChecking, std::nullopt, true);
    Result<UpdateOffer> offer = fetchOffer(*this, client, *installed);
    if (!offer) {
        return std::move(offer).error();
    }
    // A missing or malformed key stops a developer run before space is measured or the package is
    // requested.
    if (edition == "developer" && (!accessKey || !isDeveloperDownloadKey(*accessKey))) {
        return updateFailure(kDeveloperConnectionMissing);
    }

    const fs::path download = work / "update.zip";
    if (Status room = checkSpace(work, offer->bytes(), "for the download", report); !room) {
        return std::move(room).error();
    }
    if (Status downloaded = downloadOffer(*this, client, *offer, download, say); !downloaded) {
        return std::move(downloaded).error();
    }
    say(kProgressVerifying, std::nullopt, true);
    Result<fs::path> application = unpackOffer(*this, *offer, download, report);
    if (!application) {
        return std::move(application).error();
    }

    // The point of no return: a cancel made during unpacking is answered here with
    // kUpdateCancelled, and after success cancel() returns false. It must therefore come before
    // the package is deleted and the application is run. The package is already unpacked by then,
    // and deleting it frees its space for the installation.
    if (Status began = client.beginInstallation(); !began) {
        return std::move(began).error();
    }
    ::unlink(download.c_str());
    say(kProgressCheckingInstallation, std::nullopt, false);
    if (Status applied = applyUpdate(*this, *application, report, say); !applied) {
        return std::move(applied).error();
    }
    // A successful exit is not taken as proof; the build is read from the application now in
    // place. If 125 was offered and 118 is still found there, the run fails.
    if (bundleBuild(currentApp()) != offer->build()) {
        return updateFailure(kUpdateNotConfirmed);
    }
    say(kProgressReopening, 1.0, false);
    return currentApp();
}

} // namespace cvii::updater
