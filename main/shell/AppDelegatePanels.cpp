// Dashboard actions and panels: native commands that do their work inside the dashboard page, queued until the
// page can take them; the refresh command; the support, privacy and notices openers; the setup-required test; and
// the library help features handed to a loaded Movies page.
#include <array>
#include <string>
#include <utility>

#include "common/Files.h"
#include "common/Paths.h"
#include "cvii/BuildSettings.h"
#include "main/shell/AppDelegate.h"
#include "platform/core/MainThread.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/Workspace.h"

namespace cvii::shell {

namespace {

namespace fs = std::filesystem;

// The gate for openHelpFeature, which pastes an accepted name between single quotes in a script. A
// name added here must therefore hold no quote or backslash.
constexpr std::array<std::string_view, 31> kDashboardHelpFeatures = {
    "about",
    "updates",
    "setup",
    "movies",
    "tv-shows",
    "duplicates",
    "audit",
    "automatic-collections",
    "playback-activity",
    "playback-history",
    "assistant",
    "collections",
    "releases",
    "wishlist",
    "settings",
    "capture-system",
    "appearance",
    "shortcuts",
    "compression",
    "destinations",
    "artwork",
    "connections",
    "phone",
    "notifications",
    "playback",
    "capture",
    "finishing",
    "history",
    "decryption",
    "backups",
    "storage"};

// These four names are in the dashboard list too. The method called decides which page opens the
// feature: openHelpFeature the dashboard, openLibraryHelpFeature the Movies page.
constexpr std::array<std::string_view, 4> kLibraryHelpFeatures = {
    "audit", "automatic-collections", "playback-activity", "playback-history"};

// An exact, case-sensitive comparison: "audit" matches, "Audit" or an empty name does not. N is
// deduced, so lists of different lengths share this one search.
template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& names, std::string_view name)
{
    for (const auto candidate : names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}

} // namespace

// Runs the script at once when the page is ready, or else leaves it in pendingDashboardAction_.
// With no main window the action is dropped, not kept for later.
void AppDelegate::performDashboardAction(std::string_view script)
{
    CVII_ASSERT_MAIN_THREAD();
    if (!window_) {
        return;
    }
    bringMainWindowForward();
    if (!web_->isLoading() && web_->url() && !dashboardNeedsReload_) {
        web_->evaluateJavaScript(std::string(script));
        return;
    }
    // There is one slot, not a list: if Wishlist and then About are chosen during a load, only the
    // About script remains. It is filled before loadDashboard below, so the action is already
    // waiting when that load begins.
    pendingDashboardAction_ = std::string(script);
    // A load already under way is left to finish. One is started only for a page that has no
    // address yet or is marked for reloading.
    if (!web_->isLoading()) {
        startDashboard();
        loadDashboard();
    }
}

// The name goes into the script unescaped, so it must be a plain word: panel("about") runs
// openCorvanePanel('about').
void AppDelegate::panel(std::string_view name)
{
    performDashboardAction("openCorvanePanel('" + std::string(name) + "')");
}

// True means that the name is known, not that the feature has opened: the script may still be
// waiting for the page, or be dropped for want of a window. The "?." lets a page without
// CVIIHelpNavigation ignore it.
bool AppDelegate::openHelpFeature(std::string_view feature)
{
    if (!isOneOf(kDashboardHelpFeatures, feature)) {
        return false;
    }
    performDashboardAction("window.CVIIHelpNavigation?.open('" + std::string(feature) + "')");
    return true;
}

// Any kind but "movies", a missing feature or a name outside the library list is ignored without a
// report.
void AppDelegate::openLibraryHelpFeature(const std::optional<std::string>& feature, std::string_view kind)
{
    if (!feature || !isOneOf(kLibraryHelpFeatures, *feature) || kind != "movies") {
        return;
    }
    // Stored before the delivery, which reads it from this map. If the page is absent or still
    // loading, the entry stays for a later delivery, and a newer request replaces it.
    pendingLibraryHelpFeatures_[std::string(kind)] = *feature;
    deliverLibraryHelpFeature(kind);
}

// Sends the waiting feature to the page of this kind once that page has loaded, and leaves it in
// place otherwise. A waiting playback notification is looked at only after a feature has been
// sent, and only for "movies".
void AppDelegate::deliverLibraryHelpFeature(std::string_view kind)
{
    const auto view = libraryWebViews_.find(std::string(kind));
    if (view == libraryWebViews_.end() || !view->second) {
        return;
    }
    ThemedWebView& page = *view->second;
    if (page.isLoading() || !page.url()) {
        return; // delivered when its load finishes
    }
    auto& pendingFeatures = pendingLibraryHelpFeatures_;
    const auto pending = pendingFeatures.find(std::string(kind));
    if (pending == pendingFeatures.end()) {
        return;
    }
    // Copied first, because erasing the entry destroys the string it holds. With the entry gone,
    // the next finished load does not open the same feature again.
    const std::string feature = pending->second;
    pendingFeatures.erase(pending);
    page.evaluateJavaScript("window.CVIIHelpNavigation?.open('" + feature + "')");
    if (kind == "movies" && pendingPlaybackNotification_) {
        // The exchange empties the slot even when the route has no "session", so a notification is
        // used up by one delivery.
        const auto route = std::exchange(pendingPlaybackNotification_, std::nullopt);
        if (const auto session = route->find("session"); session != route->end()) {
            page.evaluateJavaScript("window.CVIIPlayback?.openSession('" + session->second + "')");
        }
    }
}

// The file is read anew at each call, so a change on disk counts the next time. A missing key
// means that no setup is needed; 1.0 counts as 1, but 2 and the string "true" do not.
bool AppDelegate::needsSetup()
{
    const Json config =
        readJsonObjectFile(runtime_.support / kEngineConfigurationFile, kMaxEngineFileBytes, Links::Follow);
    const auto value = config.find("setup_required");
    if (value == config.end()) {
        return false;
    }
    // JSON true or the number 1; nothing else converts to true.
    return (value->is_boolean() && value->get<bool>()) || (value->is_number() && value->get<double>() == 1.0);
}

void AppDelegate::preferences()
{
    panel("preferences");
}

void AppDelegate::settings()
{
    panel("settings");
}

void AppDelegate::avr()
{
    panel("avr");
}

void AppDelegate::showShortcuts()
{
    panel("shortcuts");
}

void AppDelegate::about()
{
    panel("about");
}

// Written out in full because panel() passes one argument, and this call also names the section to
// show.
void AppDelegate::showMetadata()
{
    performDashboardAction("openCorvanePanel('preferences','folders')");
}

void AppDelegate::showCompression()
{
    performDashboardAction("openCorvanePanel('preferences','processing')");
}

void AppDelegate::setupGuide()
{
    performDashboardAction("openSetupGuide?.()");
}

void AppDelegate::showHistory()
{
    performDashboardAction("jumpTo('history')");
}

void AppDelegate::showDecryption()
{
    performDashboardAction("jumpTo('awaiting-decryption')");
}

void AppDelegate::showBackups()
{
    performDashboardAction("jumpTo('saved-encrypted-backups')");
}

// Presses the page's own button, so the page's handler does the work; without that element nothing
// happens.
void AppDelegate::showCollectionAssistant()
{
    performDashboardAction("document.getElementById('library-assistant-open')?.click()");
}

void AppDelegate::showWishlist()
{
    performDashboardAction("window.openCVIIWishlist?.()");
}

void AppDelegate::checkUpdates()
{
    performDashboardAction("window.checkAppUpdates?.()");
}

void AppDelegate::showHelp()
{
    browseLibrary("help");
}

void AppDelegate::browseMovies()
{
    browseLibrary("movies");
}

void AppDelegate::browseTV()
{
    browseLibrary("tv_shows");
}

void AppDelegate::browseDuplicates()
{
    browseLibrary("duplicates");
}

// This and the four openers below use library(), not browseLibrary(), though "movies" and
// "tv_shows" are kinds common to both.
void AppDelegate::openMovies()
{
    library("movies");
}

void AppDelegate::openTV()
{
    library("tv_shows");
}

void AppDelegate::openMusic()
{
    library("music");
}

void AppDelegate::openExtras()
{
    library("extras");
}

void AppDelegate::openStaging()
{
    library("staging");
}

void AppDelegate::openSupport()
{
    static_cast<void>(platform::openURL(build::kSupportURL, kit_.journal()));
}

void AppDelegate::openPrivacy()
{
    static_cast<void>(platform::openURL(build::kPrivacyURL, kit_.journal()));
}

void AppDelegate::openSourceNotices()
{
    if (bundle_.resourcePath.empty()) {
        return;
    }
    const fs::path notices = bundle_.resourcePath / "Open Source Notices";
    std::error_code error;
    // The error_code form does not throw: a check that fails counts as "not there" and leads to
    // the second folder, which is opened without a check of its own.
    if (fs::exists(notices, error)) {
        static_cast<void>(platform::openFile(notices, kit_.journal()));
    } else {
        static_cast<void>(
            platform::openFile(bundle_.resourcePath / "First Launch" / "Third Party Notices", kit_.journal()));
    }
}

// Acts on the key window: a library window in front refreshes its own page, and in any other case
// the dashboard is refreshed and polled.
void AppDelegate::refresh()
{
    for (const auto& [kind, window] : libraryWindows_) {
        if (window && window->isKeyWindow()) {
            if (const auto view = libraryWebViews_.find(kind); view != libraryWebViews_.end() && view->second) {
                view->second->evaluateJavaScript("document.getElementById('library-refresh')?.click()");
            }
            // Returns even when the key library window has no page, so the dashboard is not
            // refreshed in its place.
            return;
        }
    }
    if (web_->url() && !dashboardNeedsReload_) {
        web_->evaluateJavaScript("update()");
        poll();
        return;
    }
    // A page with no address, or one marked for reloading, gets a full load in place of the
    // update() script.
    startDashboard();
    loadDashboard();
    poll();
}

} // namespace cvii::shell
