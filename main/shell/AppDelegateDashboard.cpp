// The dashboard: loading it with the session's credentials, keeping every engine page on the engine's address,
// and the status poll.
#include <chrono>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "common/Files.h"
#include "common/Paths.h"
#include "main/shell/AppDelegate.h"
#include "main/shell/EnginePages.h"
#include "platform/core/MainThread.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/Workspace.h"

namespace cvii::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissingKeyText = "This installation is missing its local connection key. Repair the CVII "
                                             "installation before continuing. Your movie files have not been changed.";
constexpr std::string_view kSessionRefusedText =
    "CVII could not verify its local connection. Another Mac user’s CVII may be using this address, or this "
    "installation needs repair. Quit the other session or repair this installation, then reopen CVII. No capture "
    "or movie files were changed.";

// The status answer is small; a bigger one is not the engine's.
constexpr std::size_t kMaxStatusBytes = 1024 * 1024;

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

// The content-modification time of `file` in whole seconds since 1970; 0 when it cannot be read.
long long modificationSeconds(const fs::path& file)
{
    struct stat info{};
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

void AppDelegate::loadDashboard()
{
    CVII_ASSERT_MAIN_THREAD();
    if (runtime_.freshInstallation && !runtime_.localSessionToken) {
        if (!reportedSessionError_) {
            reportedSessionError_ = true;
            alert(kMissingKeyText);
        }
        return;
    }
    // An older installation without a token loads without credentials: its engine does not ask for a session.
    static_cast<void>(pages_.load(web_, runtime_.dashboardURL));
}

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
    decisionHandler(platform::NavigationActionPolicy::Cancel);
    if (isHandedToWorkspace(*action.url)) {
        static_cast<void>(platform::openURL(action.url->text, kit_.journal()));
    }
}

void AppDelegate::webViewDidFinish(platform::WebView& webView, platform::NavigationId /*navigation*/)
{
    if (&webView == web_.get()) {
        dashboardNeedsReload_ = false;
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
    if (&webView == web_.get() && error.code != platform::kUrlErrorCancelled) {
        dashboardNeedsReload_ = true;
    }
}

void AppDelegate::webViewDidFailProvisionalNavigation(
    platform::WebView& webView, platform::NavigationId navigation, const Error& error)
{
    webViewDidFail(webView, navigation, error);
}

void AppDelegate::webViewWebContentProcessDidTerminate(platform::WebView& webView)
{
    if (&webView == web_.get()) {
        dashboardNeedsReload_ = true;
    }
}

void AppDelegate::startDashboard()
{
    agents_.start();
}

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
    loading_ = true;
    services_.webContext.sharedSession().dataTask(
        pages_.request(runtime_.statusURL),
        kMaxStatusBytes,
        [this, alive = lifetime_.watch()](Result<platform::HttpResponse> response) {
            if (alive) {
                handleStatus(response);
            }
        });
}

void AppDelegate::applyThemeIcon()
{
    Json names = readJsonObjectFile(runtime_.support / kThemeNamesFile, kMaxEngineFileBytes, Links::Follow);
    for (const auto& entry : names.items()) {
        if (!entry.value().is_string()) {
            names = Json::object();
            break;
        }
    }
    const Json settings =
        readJsonObjectFile(runtime_.support / kAppearanceSettingsFile, kMaxEngineFileBytes, Links::Follow);
    const auto theme = settings.find("theme");
    if (theme == settings.end() || !theme->is_string()) {
        return;
    }
    const std::string id = theme->get<std::string>();
    if (!isUsableThemeId(id) || !names.contains(id)) {
        return;
    }
    const fs::path icon = runtime_.support / kThemeIconsFolder / (id + ".png");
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
    loading_ = false;
    if (!response) {
        return;
    }
    if (response->status == 200) {
        const auto body = parseJsonObject(response->body);
        if (body && getString(*body, "engine")) {
            if (dashboardNeedsReload_) {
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
