// The dashboard: loading it with the session's credentials, keeping every engine page on the engine's address,
// the engine's agents, and the status poll.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/Process.h"
#include "main/AppDelegate.h"
#include "main/EngineSession.h"
#include "platform/core/MainThread.h"
#include "platform/system/SystemPrograms.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/Workspace.h"

namespace cvii::shell {

namespace {

namespace fs = std::filesystem;

// For a new installation that has no session token; loadDashboard then loads nothing at all.
constexpr std::string_view kMissingKeyText = "This installation is missing its local connection key. Repair the CVII "
                                             "installation before continuing. Your movie files have not been changed.";
// For a status request answered with 401, where an engine does answer but refuses this session.
constexpr std::string_view kSessionRefusedText =
    "CVII could not verify its local connection. Another Mac user’s CVII may be using this address, or this "
    "installation needs repair. Quit the other session or repair this installation, then reopen CVII. No capture "
    "or movie files were changed.";

constexpr std::string_view kEngineHost = "127.0.0.1";
constexpr int kEnginePort = 8778;

// The status answer is small; a bigger one is not the engine's.
constexpr std::size_t kMaxStatusBytes = 1024 * 1024;

// launchctl normally answers at once; one that hangs is ended so the agents' job always finishes.
constexpr std::chrono::seconds kLaunchctlTimeLimit{10};
constexpr std::chrono::seconds kLaunchctlKillGrace{1};

// The host is compared as text, so "localhost" does not count as the engine even though it
// normally names the same machine. Navigation is decided by this test, so the dashboard and status
// addresses have to use the numeric form.
bool isEngineAddress(const platform::Url& url)
{
    return url.host == kEngineHost && url.port == kEnginePort;
}

// Only addresses a browser or a mail program shows are handed out; a page must not make the system open a file
// or a custom-scheme address.
bool isHandedToWorkspace(const platform::Url& url)
{
    return url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto";
}

// A theme id becomes part of a file name: it must not leave the icon folder.
bool isUsableThemeId(const std::string& id)
{
    return id != "." && id != ".." && id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

bool isEngineVersion2(const fs::path& support)
{
    const Json state = readJsonObjectFile(support / "engine-state.json", kMaxEngineFileBytes, Links::Follow);
    // The version must be the string "2"; a number 2 or a missing key counts as not version 2.
    const auto version = state.find("version");
    return version != state.end() && version->is_string() && version->get<std::string>() == "2";
}

// Each label serves twice in startAgents: as the launchd service name and, with ".plist" added, as
// the file name. A new installation with engine version 2 gets three labels, in the order
// dashboard, sync, capture; without version 2 it gets the first two.
std::vector<std::string> agentLabels(const fs::path& support, bool freshInstallation)
{
    std::vector<std::string> labels;
    if (freshInstallation) {
        labels = {"corvanesuite.dashboard", "corvanesuite.sync"};
    } else {
        labels = {"local.welk.corvane-ii-dashboard", "local.welk.corvane-ii-sync"};
    }
    if (isEngineVersion2(support)) {
        labels.emplace_back(freshInstallation ? "corvanesuite.capture" : "local.welk.corvane-ii");
    }
    return labels;
}

// One launchctl run, its streams on the null device, the application's environment inherited. Nullopt when it
// could not be started.
std::optional<int> runLaunchctl(std::vector<std::string> arguments)
{
    ProcessSpec spec;
    spec.executable = platform::systemProgramPath(platform::SystemProgram::Launchctl);
    spec.arguments = std::move(arguments);
    spec.timeLimit = kLaunchctlTimeLimit;
    spec.killGrace = kLaunchctlKillGrace;
    auto outcome = runProcess(spec);
    if (!outcome) {
        return std::nullopt;
    }
    // A run ended by a signal is reported the way a shell does it: signal 9 gives 128 + 9 = 137.
    // That is never 0, so the caller cannot take it for success.
    return outcome->ending == ProcessOutcome::Ending::Exited ? outcome->exitStatus : 128 + outcome->signal;
}

// Asks launchctl about each agent in turn and either loads it or starts it. Each run is waited
// for, so this belongs on a worker thread, where startDashboard puts it. Results are dropped, and
// a failure with one agent does not keep the next from being tried.
void startAgents(const fs::path& support, bool freshInstallation)
{
    // The agents live in the login session's domain of this user: for user id 501 the first
    // service of a new installation is "gui/501/corvanesuite.dashboard".
    const std::string domain = "gui/" + std::to_string(getuid());
    for (const auto& label : agentLabels(support, freshInstallation)) {
        const std::string service = domain + "/" + label;
        const auto printed = runLaunchctl({"print", service});
        // Comparing the optional with 0 is deliberate: nullopt is unequal to 0, so a run that
        // never started takes the same branch as a failed one.
        if (printed != 0) {
            // Not loaded (or launchctl could not even answer): load it from its property list.
            const fs::path plist = support.parent_path() / "Services" / (label + ".plist");
            static_cast<void>(runLaunchctl({"bootstrap", domain, plist.string()}));
        } else {
            // Without the -k option, kickstart starts a loaded agent that is idle and does not
            // restart one that is running.
            static_cast<void>(runLaunchctl({"kickstart", service}));
        }
    }
}

// The content-modification time of `file` in whole seconds since 1970; 0 when it cannot be read.
long long modificationSeconds(const fs::path& file)
{
    struct stat info{};
    // stat follows symbolic links, so for a linked icon this is the time of the file it points to.
    if (::stat(file.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<long long>(info.st_mtim.tv_sec);
}

} // namespace

void AppDelegate::alert(std::string_view text)
{
    CVII_ASSERT_MAIN_THREAD();
    if (!window_) {
        return; // the sheet needs the main window, which exists for the whole run after launch
    }
    auto sheet = platform::Alert::make(kit_);
    sheet->setMessageText("Corvane II");
    sheet->setInformativeText(std::string(text));
    sheet->addButton("OK");
    sheet->beginSheetModal(*window_);
}

// Three cases: a new installation without a token cannot connect and says so, an older one without
// a token loads plainly, and one with a token stores the cookie first and then loads.
void AppDelegate::loadDashboard()
{
    CVII_ASSERT_MAIN_THREAD();
    const auto& token = runtime_.localSessionToken;
    if (runtime_.freshInstallation && !token) {
        // handleStatus sets and tests the same flag, so once either message has been shown the
        // other is held back too, and repeated calls do not stack up sheets.
        if (!reportedSessionError_) {
            reportedSessionError_ = true;
            alert(kMissingKeyText);
        }
        return;
    }
    if (!token) {
        // An older installation: the engine does not ask for a session.
        web_->load(dashboardRequest(runtime_.dashboardURL, std::nullopt));
        return;
    }
    auto cookie = localSessionCookie(*token);
    // A token that cannot travel in a header gives no cookie, and then nothing is loaded.
    if (!cookie) {
        return;
    }
    auto& store = web_->configuration().websiteDataStore->httpCookieStore();
    // The load waits for the store's completion; started earlier, the first request could leave
    // without the cookie. The delegate may be gone by then, so `alive` is tested before any member
    // is touched.
    store.setCookie(std::move(*cookie), [this, alive = lifetime_.watch()] {
        if (alive) {
            web_->load(dashboardRequest(runtime_.dashboardURL, runtime_.localSessionToken));
        }
    });
}

// The decision handler has to be called exactly once on every path, and each branch here does so
// before it returns.
void AppDelegate::webViewDecidePolicy(
    platform::WebView& /*webView*/,
    const platform::NavigationAction& action,
    std::function<void(platform::NavigationActionPolicy)> decisionHandler)
{
    if (!action.url) {
        decisionHandler(platform::NavigationActionPolicy::Cancel);
        return;
    }
    if (isEngineAddress(*action.url)) {
        decisionHandler(platform::NavigationActionPolicy::Allow);
        return;
    }
    // The view itself stays where it is in either case. A "mailto" link is cancelled here and
    // opened outside; a "file" link is cancelled and goes nowhere.
    decisionHandler(platform::NavigationActionPolicy::Cancel);
    if (isHandedToWorkspace(*action.url)) {
        static_cast<void>(platform::openURL(action.url->text, kit_.journal()));
    }
}

void AppDelegate::webViewDidFinish(platform::WebView& webView, platform::NavigationId /*navigation*/)
{
    if (&webView == web_.get()) {
        dashboardNeedsReload_ = false;
        // The exchange empties the pending action before it runs, so it runs for one finished load
        // and not again at the next reload.
        if (auto script = std::exchange(pendingDashboardAction_, std::nullopt)) {
            web_->evaluateJavaScript(std::move(*script));
        }
        return;
    }
    for (const auto& [kind, view] : libraryWebViews_) {
        if (view.get() == &webView) {
            deliverLibraryHelpFeature(kind);
            return;
        }
    }
}

void AppDelegate::webViewDidFail(platform::WebView& webView, platform::NavigationId /*navigation*/, const Error& error)
{
    // A cancelled load is not a failure: one that is replaced by a newer load ends this way, and
    // counting it would cause a needless reload. Nothing is reloaded here; the flag waits until
    // handleStatus sees the engine answer.
    if (&webView == web_.get() && error.code != platform::kUrlErrorCancelled) {
        dashboardNeedsReload_ = true;
    }
}

void AppDelegate::webViewDidFailProvisionalNavigation(
    platform::WebView& webView, platform::NavigationId navigation, const Error& error)
{
    // A load that fails before any content arrives, as when the engine is not listening yet, is
    // treated like one that fails later.
    webViewDidFail(webView, navigation, error);
}

void AppDelegate::webViewWebContentProcessDidTerminate(platform::WebView& webView)
{
    if (&webView == web_.get()) {
        // The view has lost its page, so it is marked for reloading at the next good status
        // answer, as after a failed load.
        dashboardNeedsReload_ = true;
    }
}

void AppDelegate::startDashboard()
{
    // The task takes copies of both values and no `this`, so it may outlive the delegate. It runs
    // on a worker because the launchctl calls can block for seconds.
    webContext_.workers().post(
        [support = runtime_.support, fresh = runtime_.freshInstallation] { startAgents(support, fresh); });
}

// The local refreshes run at every call, even while a status request is still out; only the
// request is limited to one at a time.
void AppDelegate::poll()
{
    CVII_ASSERT_MAIN_THREAD();
    consumePlaybackNotification();
    updateAboutBadge();
    applyThemeIcon();
    publishTray();
    if (loading_) {
        return;
    }
    // Set before the request starts and cleared in handleStatus, which every answer reaches while
    // the delegate lives.
    loading_ = true;
    webContext_.sharedSession().dataTask(
        dashboardRequest(runtime_.statusURL, runtime_.localSessionToken),
        kMaxStatusBytes,
        [this, alive = lifetime_.watch()](Result<platform::HttpResponse> response) {
            if (alive) {
                handleStatus(response);
            }
        });
}

// Runs at every poll, so it reads the settings afresh each time but touches the application icon
// only when the theme or its file has changed.
void AppDelegate::applyThemeIcon()
{
    Json names = readJsonObjectFile(runtime_.support / "theme-names.json", kMaxEngineFileBytes, Links::Follow);
    for (const auto& entry : names.items()) {
        // One value that is not a string makes the whole name table count as empty, so no theme is
        // accepted below. The loop must end at once, because the object it walks has just been
        // replaced.
        if (!entry.value().is_string()) {
            names = Json::object();
            break;
        }
    }
    const Json settings =
        readJsonObjectFile(runtime_.support / "appearance-settings.json", kMaxEngineFileBytes, Links::Follow);
    const auto theme = settings.find("theme");
    if (theme == settings.end() || !theme->is_string()) {
        return;
    }
    const std::string id = theme->get<std::string>();
    if (!isUsableThemeId(id) || !names.contains(id)) {
        return;
    }
    const fs::path icon = runtime_.support / "theme-icons" / (id + ".png");
    // Id and file time together tell whether the icon is current: "dusk@1700000000" stays as it is
    // until the file gets a new time or another theme is chosen. An unreadable file gives
    // "dusk@0". The value is kept only after the icon has been set.
    std::string signature = id + "@" + std::to_string(modificationSeconds(icon));
    if (signature == appliedThemeIcon_) {
        return;
    }
    auto image = platform::Image::fromFile(icon);
    if (!image) {
        return; // tried again at the next cycle
    }
    kit_.application().setApplicationIconImage(std::move(image).value());
    appliedThemeIcon_ = std::move(signature);
}

void AppDelegate::handleStatus(const Result<platform::HttpResponse>& response)
{
    // Cleared before any return; otherwise one failed request would stop poll from ever asking
    // again.
    loading_ = false;
    if (!response) {
        return;
    }
    if (response->status == 200) {
        const auto body = parseJsonObject(response->body);
        // Status 200 alone is not enough: the body must also be an object with a string under
        // "engine", so another server on this port does not trigger a reload.
        if (body && getString(*body, "engine")) {
            if (dashboardNeedsReload_) {
                // Cleared before loading so that the next poll does not start a second load on top
                // of this one. If this load fails, webViewDidFail sets it again and a later good
                // answer retries.
                dashboardNeedsReload_ = false;
                loadDashboard();
            }
        }
        return;
    }
    if (response->status == 401 && !reportedSessionError_) {
        reportedSessionError_ = true;
        alert(kSessionRefusedText);
    }
}

} // namespace cvii::shell
