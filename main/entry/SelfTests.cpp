/*
 * Probes one part of the installation or start-up per check and turns the answer into one line of
 * text and an exit status. The two setup checks hand the work to the upgrade services they are
 * given, while the cookie and dependency checks compute their answer here. All four finish through
 * succeed or fail, so the stream written to and the status returned cannot disagree. No state is
 * kept between calls, and the checks can run in any order. Separately, a setup error is mapped to
 * the text a user reads, by its domain first and then its code.
 */
#include "main/entry/SelfTests.h"

#include <array>
#include <ostream>
#include <string>
#include <system_error>

#include "common/Paths.h"
#include "main/shell/EnginePages.h"
#include "main/shell/EngineSession.h"

namespace cvii::entry {

namespace fs = std::filesystem;

namespace {

int succeed(Streams& streams, std::string_view line)
{
    streams.out << line << '\n' << std::flush;
    return 0;
}

int fail(Streams& streams, std::string_view line)
{
    streams.err << line << '\n' << std::flush;
    return 1;
}

// A token shaped like the engine's (43 URL-safe base64 characters), made here rather than stored in the binary.
std::string sessionTestToken()
{
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token;
    for (std::size_t index = 0; index < 43; ++index) {
        // 29 shares no factor with the alphabet's 64 characters, so the 43 indexes are all
        // different: 0 gives 7 ('H'), 1 gives 36 ('k'), 2 gives 65 % 64 = 1 ('B'). The token is
        // the same on every run.
        token.push_back(kAlphabet[(index * 29 + 7) % kAlphabet.size()]);
    }
    return token;
}

// Existence alone counts; a symbolic link counts when it leads to something.
bool somethingAt(const fs::path& path)
{
    std::error_code error;
    // The overload with an error code does not throw: a path that cannot be examined, for example
    // in an unreadable folder, counts as absent.
    return fs::exists(path, error);
}

} // namespace

int runFirstLaunchSelfTest(
    setup::UpgradeServices& services, const platform::Bundle& bundle, const fs::path& home, Streams& streams)
{
    if (services.initializeFirstLaunch(bundle, home)) {
        return succeed(streams, "First launch completed in the requested test home; no services started.");
    }
    return fail(streams, "Isolated first-launch test failed.");
}

int runSignedResourcesSelfTest(setup::UpgradeServices& services, const platform::Bundle& bundle, Streams& streams)
{
    if (services.verifiedBootstrapResources(bundle)) {
        return succeed(streams, "Signed first-launch resources verified; no setup or services started.");
    }
    return fail(streams, "First-launch resources failed verification.");
}

int runSessionSelfTest(Streams& streams)
{
    const auto cookie = shell::localSessionCookie(sessionTestToken());
    // The test of cookie itself must stay first, since the later terms dereference it.
    const bool valid = cookie && !cookie->expires && !cookie->maxAge && cookie->httpOnly && cookie->path == "/" &&
        cookie->domain == shell::kEngineHost;
    if (valid) {
        return succeed(streams, "Local session cookie has no fixed expiry and is HTTP-only");
    }
    return fail(streams, "Invalid local session cookie");
}

int runDependencyCheck(const shell::RuntimeValues& runtime, const platform::Bundle& bundle, Streams& streams)
{
    constexpr std::array<std::string_view, 4> kRuntimeFiles = {
        kAutoripScript, kLibraryFinishScript, kFolderLiveryTool, kEngineConfigurationFile};
    bool complete = true;
    for (std::string_view name : kRuntimeFiles) {
        if (!somethingAt(runtime.support / name)) {
            complete = false;
            break;
        }
    }
    // A missing runtime file skips the bundle test, and inBundle is tested before resourcePath is
    // used.
    complete = complete && bundle.inBundle && somethingAt(bundle.resourcePath / "Traykey");
    if (complete) {
        return succeed(streams, "Corvane dependencies verified");
    }
    return fail(streams, "Missing app dependency");
}

std::string_view setupFailureText(const Error& error)
{
    // Codes have meaning only within their domain: a 20 from another domain gets the general text
    // at the end. The views returned point at string literals, so they outlive the error.
    if (error.domain == "CVII.Setup") {
        if (error.code == 20) {
            return "Free some storage on this Mac, then reopen Corvane II to resume setup. Your existing settings "
                   "and movie files have been preserved.";
        }
        if (error.code == 21) {
            return "This account cannot save CVII’s setup files. Check access to your Library/Application Support "
                   "folder, then reopen the app. Your existing settings and movie files have been preserved.";
        }
        if (error.code == 2 || error.code == 3) {
            return "The app’s setup files could not be verified. Obtain a fresh copy of Corvane II and try again. "
                   "Existing settings and movie files have been preserved.";
        }
    }
    return "Quit and reopen Corvane II to resume setup. If it still cannot finish, check that this Mac has free "
           "storage. Existing settings and movie files have been preserved.";
}

} // namespace cvii::entry
