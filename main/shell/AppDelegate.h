// The shell's single controller: the application's delegate, the target of the menu bar's own commands, the
// dashboard web view's navigation delegate and the page's message handler. It owns the main window and the
// dashboard web view, the library and help windows, the poll timer and all state the shell keeps between events.
// Its window and page operations are its own members; the operations that start work beyond them (the updater,
// the camera, the player, the playback-history panels, the tray tools, the workspace layouts) go through the
// services' OutsideWork, which its own collaborators do unless a test gives one that notes the starts.
// Work with a room of its own goes to collaborators the controller owns, its methods forwarding to them:
// EngineAgents (the engine's launchd agents), EnginePages (the engine's address and its authenticated page loads)
// and PageBridge (the page messages' action tables, reaching the controller through its Host). A new shell concern
// (tray, playback, camera, update hand-off) is such a collaborator too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "main/shell/AboutBadge.h"
#include "main/shell/BarcodeCamera.h"
#include "main/shell/CollaboratorHost.h"
#include "main/shell/EngineAgents.h"
#include "main/shell/EnginePages.h"
#include "main/shell/EngineSwitch.h"
#include "main/shell/LibraryPlaybackHandOff.h"
#include "main/shell/OpenWith.h"
#include "main/shell/PageBridge.h"
#include "main/shell/PlaybackHistoryCopies.h"
#include "main/shell/PlaybackNotifications.h"
#include "main/shell/RuntimeValues.h"
#include "main/shell/ShellServices.h"
#include "main/shell/ThemedWebView.h"
#include "main/shell/TrayControl.h"
#include "main/shell/UpdateHandOff.h"
#include "main/shell/WorkspaceCycle.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/system/Bundle.h"
#include "platform/ui/UiAction.h"
#include "platform/ui/UiApplicationDelegate.h"
#include "platform/ui/UiGeometry.h"
#include "platform/ui/UiWindow.h"

namespace cvii::player {
class LibraryMovieWindow;
} // namespace cvii::player

namespace cvii::platform {
class UiKit;
} // namespace cvii::platform

namespace cvii::shell {

// Main thread only. Made once per ordinary run before the application runs (self-tests make their own without
// launching), with the shell's services; they must outlive it. Operations that still do nothing say so where they
// are declared.
class AppDelegate final
    : public platform::ApplicationDelegate
    , public platform::ActionTarget
    , public WebNavigationDelegate
    , public ScriptMessageHandler {
public:
    using WindowsByKind = std::map<std::string, std::unique_ptr<platform::Window>>;
    using WebViewsByKind = std::map<std::string, std::shared_ptr<ThemedWebView>>;
    using StringMap = std::map<std::string, std::string>;

    // Given the page bridge's own Host, returns the Host the bridge keeps (never null): one that stands in front of
    // the own one, noting the calls and handing them on. Called once, while the controller is being made: the own
    // Host must not be called before the constructor has returned.
    using BridgeHostInFront = std::function<std::unique_ptr<PageBridge::Host>(std::unique_ptr<PageBridge::Host> own)>;

    // Without `bridgeInFront`, the page bridge keeps the controller's own Host.
    explicit AppDelegate(ShellServices services, const BridgeHostInFront& bridgeInFront = {});
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate() override;

    platform::UiKit& kit() const { return services_.kit; }
    platform::WebContext& webContext() const { return services_.webContext; }
    const RuntimeValues& runtime() const { return services_.runtime; }
    const platform::Bundle& bundle() const { return services_.bundle; }

    // Plain accessors of the stored state: reading or replacing a field does nothing else. Only the fields that a
    // self-test or a test sets directly can be replaced.
    int workspaceStep() const { return workspaceCycle_->step(); }
    const std::optional<std::int64_t>& workspaceFinderID() const { return workspaceCycle_->finderId(); }
    const std::optional<platform::Rect>& workspaceOriginalFrame() const { return workspaceCycle_->originalFrame(); }
    const WindowsByKind& libraryWindows() const { return libraryWindows_; }
    const WebViewsByKind& libraryWebViews() const { return libraryWebViews_; }
    void setLibraryWebViews(WebViewsByKind views) { libraryWebViews_ = std::move(views); }
    const StringMap& pendingLibraryHelpFeatures() const { return pendingLibraryHelpFeatures_; }
    platform::Window* window() const { return window_.get(); }
    void setWindow(std::unique_ptr<platform::Window> window) { window_ = std::move(window); }
    // Fixed for the controller's life.
    ThemedWebView& web() const { return *web_; }
    const std::shared_ptr<camera::ScanSheetSession>& barcodeCamera() const
    {
        return barcodeCamera_->handoff().barcodeCamera();
    }
    const std::optional<std::string>& barcodeCameraRequest() const
    {
        return barcodeCamera_->handoff().barcodeCameraRequest();
    }
    const std::optional<platform::TimerId>& timer() const { return timer_; }
    bool loading() const { return loading_; }
    bool dashboardNeedsReload() const { return dashboardNeedsReload_; }
    void setDashboardNeedsReload(bool needsReload) { dashboardNeedsReload_ = needsReload; }
    const std::optional<std::string>& pendingDashboardAction() const { return pendingDashboardAction_; }
    void setPendingDashboardAction(std::optional<std::string> script) { pendingDashboardAction_ = std::move(script); }
    const std::shared_ptr<OpticalTrayProbe>& trayProbe() { return tray_->trayProbe(); }
    const std::shared_ptr<OpticalTrayObserver>& opticalTrayObserver() const { return tray_->opticalTrayObserver(); }
    bool trayBusy() const { return tray_->trayBusy(); }
    const std::string& appliedThemeIcon() const { return appliedThemeIcon_; }
    bool reportedSessionError() const { return reportedSessionError_; }
    bool choosingUpdateInstaller() const { return updateHandOff_->choosingUpdateInstaller(); }
    bool automaticUpdateRunning() const { return updateHandOff_->automaticUpdateRunning(); }
    const platform::ProcessExitSource* automaticUpdateExit() const { return updateHandOff_->automaticUpdateExit(); }
    const std::optional<StringMap>& pendingPlaybackNotification() const { return pendingPlaybackNotification_; }
    const std::optional<PlaybackImport>& playbackImport() const { return playbackImport_; }
    void setPlaybackImport(std::optional<PlaybackImport> import) { playbackImport_ = std::move(import); }
    const std::shared_ptr<player::LibraryMovieWindow>& libraryMovie() const { return libraryMovie_; }
    // The player window, made on first use with the runtime folder, the engine's interpreter and the services'
    // player (libmpv); when it cannot start, the log says why and the window says the movie cannot be played.
    player::LibraryMovieWindow& libraryMovieWindow();
    // The playback request counter: raised by every hand-off request and by bringing back a hidden Movies window.
    std::int64_t libraryPlaybackRequest() const { return libraryPlayback_->request(); }

    // The launch: activation policy, menu bar, page bridge registration, the main window with the dashboard web
    // view and its footer, shown in front; then the tray observer, the engine agents, the dashboard, one poll and
    // the 2-second poll timer. Runs once, when the application has finished launching.
    void applicationDidFinishLaunching(platform::Application& application) override;
    // Brings the dashboard back (showDashboard) and answers true, whatever windows are visible.
    bool applicationShouldHandleReopen(platform::Application& application, bool hasVisibleWindows) override;
    // False: closing the main window leaves the application, its poll and every background job running.
    bool applicationShouldTerminateAfterLastWindowClosed(platform::Application& application) override;

    // Builds the whole menu bar and installs it as the application's main menu; its Window menu also becomes the
    // application's windows menu. Reads the fresh-installation flag and the bundle's notices folders.
    void buildMenus();
    // Brings the main window forward (de-miniaturised, key, in front) and activates the application; then asks
    // the dashboard for the empty script "void 0" through performDashboardAction.
    void showDashboard();

    // The commands of the menu bar, plus browseDuplicates, avr and checkUpdates, which no menu item sends.
    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const platform::ActionSender& sender) override;

    // The controller's operations under their final names; work that lives in a collaborator leaves a one-line
    // forward here. A test sees what a command did in the kit's journal (scripts, alerts, opened addresses) and in
    // the state below. The operations whose work would start the updater, the camera, the player, a panel, the
    // workspace layouts or the tray tools are calls on the services' OutsideWork, so that a test can see them
    // being reached without doing that work.

    // The update hand-off (UpdateHandOff): starting the updater for a build offered by the dashboard, reporting to
    // the page, and choosing a developer updater.
    void installAvailableUpdate(std::string_view build) { outside_.installAvailableUpdate(build); }
    void reportUpdateInstaller(std::string_view message, bool busy);
    void chooseUpdateInstaller(std::string_view build) { outside_.chooseUpdateInstaller(build); }
    // Loads the engine's dashboard page into the dashboard web view with the session's credentials
    // (EnginePages::load). A fresh installation without its key shows the missing-key alert once instead.
    void loadDashboard();

    // Navigation delegate of the dashboard web view and of every library and help web view: only the engine's
    // addresses (isEngineAddress) load inside the application; web and mail addresses go to the user's
    // default handler, anything else is refused. A failed dashboard (other than a stopped load) or a dead page
    // is marked for reload; a finished one runs the pending dashboard action, a finished library page gets its
    // waiting help feature.
    void webViewDecidePolicy(
        platform::WebView& webView,
        const platform::NavigationAction& action,
        std::function<void(platform::NavigationActionPolicy)> decisionHandler) override;
    void webViewDidFinish(platform::WebView& webView, platform::NavigationId navigation) override;
    void webViewDidFail(platform::WebView& webView, platform::NavigationId navigation, const Error& error) override;
    void webViewDidFailProvisionalNavigation(
        platform::WebView& webView, platform::NavigationId navigation, const Error& error) override;
    void webViewWebContentProcessDidTerminate(platform::WebView& webView) override;
    // Dashboard actions: runs `script` in the loaded dashboard, or keeps it (alone) until the page has loaded.
    void performDashboardAction(std::string_view script);
    void panel(std::string_view name);
    void preferences();
    void setupGuide();
    void showHelp();
    // Opens `feature` in the dashboard's help navigation (a dashboard action) when it is one the dashboard opens,
    // and answers whether it was.
    bool openHelpFeature(std::string_view feature);
    // Keeps a library help feature for the Movies page and delivers it at once when that page has loaded.
    void openLibraryHelpFeature(const std::optional<std::string>& feature, std::string_view kind);
    // Runs the help feature waiting for the library page of `kind`, once that page has loaded.
    void deliverLibraryHelpFeature(std::string_view kind);
    void openSupport();
    void openPrivacy();
    // Answers whether the engine's configuration asks for setup; false for now.
    bool needsSetup();
    void settings();
    void avr();
    void showHistory();
    void showDecryption();
    void showBackups();
    void showMetadata();
    void showCollectionAssistant();
    void showShortcuts();
    void browseMovies();
    void browseTV();
    void browseDuplicates();
    // Library and help windows: made on first use, the page loaded with the session's credentials as the
    // dashboard's is (EnginePages::load; a token that cannot be sent loads nothing), and afterwards only shown.
    void browseLibrary(std::string_view kind);
    // Finder workspace layouts.
    void cycleWorkspace() { outside_.cycleWorkspace(); }
    void showWishlist();
    void showCompression();
    void openTV();
    void openMusic();
    void openStaging();
    // The packaging barcode camera sheet for a scan request.
    void presentBarcodeCamera(std::string_view request, const std::optional<StringMap>& palette)
    {
        outside_.presentBarcodeCamera(request, palette);
    }
    // Library playback hand-off (LibraryPlaybackHandOff: the path checked off the main thread, the newest request
    // wins, the player window or the Open With sheet), Open With, and the playback-history copies.
    void openLibraryPlayback(
        std::string_view action, std::string_view path, std::string_view title, ThemedWebView& source)
    {
        outside_.openLibraryPlayback(action, path, title, source);
    }
    void chooseMovieApp(const std::filesystem::path& movie, platform::Window* parent);
    void importPlaybackHistory(ThemedWebView& source) { outside_.importPlaybackHistory(source); }
    void exportPlaybackBackup(std::string_view id, ThemedWebView& source) { outside_.exportPlaybackBackup(id, source); }
    // The page message bridge: a message posted to "corvane" goes to the PageBridge with its sender.
    void userContentController(UserContentController& controller, const ScriptMessage& message) override;
    // Makes sure the engine's launchd agents are loaded and running (EngineAgents::start); returns at once and
    // reports nothing.
    void startDashboard();
    // Tray control: the state sent to the page, and the tray and pause commands.
    void publishTray() { outside_.publishTray(); }
    void renderTray(const OpticalTrayReading& reading);
    // About badge, playback notifications, and the status poll that the timer runs every 2 seconds: the Dock
    // icon follows the engine's theme, one status request at a time asks the engine whether it answers, a
    // dashboard marked for reload is loaded again at the next proper answer, and a refused session raises the
    // connection alert once per run.
    void updateAboutBadge();
    void consumePlaybackNotification();
    void poll();
    void toggleTray() { outside_.toggleTray(); }
    void operateTray(std::optional<bool> open) { outside_.operateTray(open); }
    void togglePause() { outside_.togglePause(); }
    // Opens a configured library folder in Finder.
    void library(std::string_view key);
    // Engine version switch.
    void useV2();
    void useV1();
    void switchEngine(std::string_view version);
    void openMovies();
    void openExtras();
    void refresh();
    void about();
    void openSourceNotices();
    void checkUpdates();
    // The controller's failure alert, a sheet on the main window.
    void alert(std::string_view text);

private:
    // Makes the tray observer, whose change handler publishes the tray state while the controller exists, and
    // keeps it in opticalTrayObserver.
    void createOpticalTrayObserver();

    // What every collaborator's Host is: its interface, answered by forwarding to this controller.
    template <typename Interface>
    class HostOf : public Interface {
    public:
        explicit HostOf(AppDelegate& controller)
            : controller_(controller)
        {
        }

    protected:
        AppDelegate& controller_;
    };

    // The outside work of a run: each operation a forward to the collaborator that does it, defined with the rest
    // of its concern.
    class OwnOutsideWork final : public HostOf<OutsideWork> {
    public:
        using HostOf::HostOf;
        void installAvailableUpdate(std::string_view build) override;
        void chooseUpdateInstaller(std::string_view build) override;
        void presentBarcodeCamera(std::string_view request, const std::optional<StringMap>& palette) override;
        void openLibraryPlayback(
            std::string_view action, std::string_view path, std::string_view title, ThemedWebView& source) override;
        void importPlaybackHistory(ThemedWebView& source) override;
        void exportPlaybackBackup(std::string_view id, ThemedWebView& source) override;
        void publishTray() override;
        void toggleTray() override;
        void operateTray(std::optional<bool> open) override;
        void togglePause() override;
        void cycleWorkspace() override;
    };

    void makeMainWindow(platform::Application& application);
    void layOutMainWindow();
    void startPollTimer();
    void bringMainWindowForward();
    void applyThemeIcon();
    // What the page bridge reaches: the controller's operations, with its senders named by kind.
    class BridgeHost;
    static std::unique_ptr<PageBridge::Host> makeBridgeHost(
        AppDelegate& controller, const BridgeHostInFront& bridgeInFront);
    // What the tray control reaches: the runtime folder, the Traykey resource, the dashboard and the run loop.
    class TrayHost;
    static std::unique_ptr<TrayControl::Host> makeTrayHost(AppDelegate& controller);
    // The rollback start and the folder chooser of the page bridge.
    void restorePreviousVersion();
    void chooseFolder(
        const std::string& field, const std::optional<std::filesystem::path>& start, ThemedWebView& sender);
    void handleStatus(const Result<platform::HttpResponse>& response);
    // The Hosts of the collaborators around the dashboard (AppDelegateAround.cpp).
    static std::unique_ptr<PlaybackNotifications::Host> makePlaybackNotificationsHost(AppDelegate& controller);
    static std::unique_ptr<EngineSwitch::Host> makeEngineSwitchHost(AppDelegate& controller);
    static std::unique_ptr<PlaybackHistoryCopies::Host> makePlaybackHistoryCopiesHost(AppDelegate& controller);
    static std::unique_ptr<AboutBadge::Host> makeAboutBadgeHost(AppDelegate& controller);
    // What the barcode camera reaches: the kit, the main window, the dashboard, the runtime folder and the
    // resources (AppDelegateCamera.cpp).
    class BarcodeCameraHost;
    static std::unique_ptr<BarcodeCamera::Host> makeBarcodeCameraHost(AppDelegate& controller);
    // The update hand-off's Host (AppDelegateUpdates.cpp).
    static std::unique_ptr<UpdateHandOff::Host> makeUpdateHandOffHost(AppDelegate& controller);
    // The Host of the playback hand-off (AppDelegatePlayback.cpp).
    class LibraryPlaybackHost;
    static std::unique_ptr<LibraryPlaybackHandOff::Host> makeLibraryPlaybackHost(AppDelegate& controller);
    static std::unique_ptr<WorkspaceCycle::Host> makeWorkspaceCycleHost(AppDelegate& controller);

    const ShellServices services_;
    // Short names for the services used most.
    platform::UiKit& kit_;
    const RuntimeValues& runtime_;
    const platform::Bundle& bundle_;
    // Before every collaborator, so that it outlives them all; `outside_` is the services' or this own one.
    OwnOutsideWork ownOutsideWork_;
    OutsideWork& outside_;

    WindowsByKind libraryWindows_;
    WebViewsByKind libraryWebViews_;
    StringMap pendingLibraryHelpFeatures_;
    std::unique_ptr<platform::Window> window_;
    const std::shared_ptr<ThemedWebView> web_;
    EngineAgents agents_;
    EnginePages pages_;
    Hosted<PageBridge> bridge_;
    Hosted<TrayControl> tray_;
    std::optional<platform::TimerId> timer_;
    bool loading_ = false;
    bool dashboardNeedsReload_ = false;
    std::optional<std::string> pendingDashboardAction_;
    std::string appliedThemeIcon_;
    bool reportedSessionError_ = false;
    std::optional<StringMap> pendingPlaybackNotification_;
    std::optional<PlaybackImport> playbackImport_;
    std::shared_ptr<player::LibraryMovieWindow> libraryMovie_;
    Hosted<PlaybackNotifications> playbackNotifications_;
    Hosted<EngineSwitch> engineSwitch_;
    Hosted<PlaybackHistoryCopies> playbackHistoryCopies_;
    Hosted<AboutBadge> aboutBadge_;
    // After the main window, so that an open sheet closes on it when the controller goes.
    Hosted<BarcodeCamera> barcodeCamera_;
    Hosted<UpdateHandOff> updateHandOff_;
    Hosted<LibraryPlaybackHandOff> libraryPlayback_;
    Hosted<WorkspaceCycle> workspaceCycle_;
    OpenWith openWith_;

    // Last, so that it is the first to go: callbacks see the controller as gone while its fields are destroyed.
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::shell
