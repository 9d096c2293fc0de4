/*
 * Sets the controller up, carries it through launch and takes it down again. The constructor ties
 * the collaborators to Hosts that forward to this controller, but shows nothing and starts no
 * timer. The launch then builds the menus and the main window, loads the dashboard into its web
 * view and polls from there on. The destructor withdraws the controller from those that could
 * still call it: the timer, the web views and the application. Both ends must stay matched, so a
 * new registration needs its removal in the destructor.
 */
#include "main/shell/AppDelegate.h"

#include <chrono>
#include <utility>

#include "common/Paths.h"
#include "main/shell/LibraryPaths.h"
#include "platform/core/MainThread.h"
#include "platform/system/SystemPrograms.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiStyle.h"
#include "platform/ui/UiWindowStyle.h"

namespace cvii::shell {

namespace {

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutOrientation;

constexpr std::string_view kMainWindowTitle = "Corvane II";
// Used both to restore the frame and to save it; with two different names a saved frame would not
// be found at the next launch.
constexpr std::string_view kMainWindowFrameName = "CorvaneIIMainWindow";
constexpr std::string_view kFooterText = "Closing or quitting this window leaves background work running. Pause New "
                                         "Discs prevents new jobs; use Cancel to stop a current job.";
constexpr std::chrono::milliseconds kPollInterval{2000};

// The dark backdrop the dashboard page is drawn on, so the window shows no light flash before the page loads.
platform::Color mainWindowBackground()
{
    // Components run from 0 to 1: 0.067, 0.055 and 0.063 are about 17, 14 and 16 out of 255, and
    // the last 1.0 is full opacity.
    return platform::Color::calibratedRGB(0.067, 0.055, 0.063, 1.0);
}

std::shared_ptr<platform::StackView> makeFooter()
{
    auto label = platform::Label::makeWrapping(std::string(kFooterText));
    label->setFont(platform::Font::system(10));
    label->setTextColor(platform::Color::secondaryLabel());
    auto footer = platform::StackView::make(LayoutOrientation::Horizontal, {label});
    footer->setEdgeInsets(platform::EdgeInsets{9, 18, 9, 18});
    return footer;
}

} // namespace

// Members are initialised in the header's order, whatever the order here. `services_` comes first
// because `kit_`, `runtime_` and `bundle_` are bound to it and not to the parameter, which has
// been moved from by then. The make...Host functions receive a controller whose later members do
// not exist yet, so they may keep the reference but must not use those members.
AppDelegate::AppDelegate(ShellServices services, const BridgeHostInFront& bridgeInFront)
    : services_(std::move(services))
    , kit_(services_.kit)
    , runtime_(services_.runtime)
    , bundle_(services_.bundle)
    , ownOutsideWork_(*this)
    , outside_(services_.outsideWork != nullptr ? *services_.outsideWork : ownOutsideWork_)
    , web_(std::make_shared<ThemedWebView>(kit_, services_.webContext, runtime_.support / kDashboardThemeFolder))
    , agents_(services_.workers, runtime_.support, runtime_.freshInstallation)
    , pages_(runtime_.localSessionToken)
    , bridge_(makeBridgeHost(*this, bridgeInFront), [](PageBridge::Host& host) { return PageBridge(host); })
    , tray_(makeTrayHost(*this), [](TrayControl::Host& host) { return TrayControl(host); })
    , playbackNotifications_(
          makePlaybackNotificationsHost(*this),
          [this](PlaybackNotifications::Host& host) { return PlaybackNotifications(runtime_.support, host); })
    , engineSwitch_(
          makeEngineSwitchHost(*this),
          [this](EngineSwitch::Host& host) {
              return EngineSwitch(runtime_.pythonExecutable, runtime_.support, kit_.mainQueue(), host);
          })
    , playbackHistoryCopies_(
          makePlaybackHistoryCopiesHost(*this),
          [this](PlaybackHistoryCopies::Host& host) {
              return PlaybackHistoryCopies(runtime_.support, services_.workers, kit_.mainQueue(), host);
          })
    , aboutBadge_(
          makeAboutBadgeHost(*this),
          [this](AboutBadge::Host& host) { return AboutBadge(runtime_.support, bundle_, host); })
    , barcodeCamera_(
          makeBarcodeCameraHost(*this),
          [](BarcodeCamera::Host& host) { return BarcodeCamera(host, BarcodeCamera::systemParts); })
    , updateHandOff_(
          makeUpdateHandOffHost(*this),
          [this](UpdateHandOff::Host& host) {
              return UpdateHandOff(
                  kit_,
                  services_.workers,
                  UpdateHandOff::Setting{
                      homeFolder(),
                      bundle_.bundlePath,
                      runtime_.support,
                      platform::systemProgramPath(platform::SystemProgram::Codesign)},
                  host);
          })
    , libraryPlayback_(
          makeLibraryPlaybackHost(*this),
          [this](LibraryPlaybackHandOff::Host& host) {
              // The path check runs off the main thread, so it carries its own copy of the support
              // folder and reads nothing from the controller.
              return LibraryPlaybackHandOff(
                  host, services_.workers, kit_.mainQueue(), [runtime = runtime_.support](const std::string& path) {
                      return validatedLibraryMovie(path, runtime);
                  });
          })
    , workspaceCycle_(
          makeWorkspaceCycleHost(*this),
          [this](WorkspaceCycle::Host& host) { return WorkspaceCycle(runtime_.support, host); })
    , openWith_(kit_)
{
}

AppDelegate::~AppDelegate()
{
    // Empty when the controller was never launched, as in the self-tests.
    if (timer_) {
        kit_.mainQueue().cancelTimer(*timer_);
    }
    // The application and the web view keep plain pointers to their delegates; neither may outlive this one's
    // registration. The web view itself may live on in a window's view tree.
    web_->setNavigationDelegate(nullptr);
    web_->configuration().userContentController.removeScriptMessageHandler(kPageBridgeHandler);
    // Library and help views share this delegate and handler name, so each needs the same
    // withdrawal as the dashboard's view.
    for (const auto& [kind, view] : libraryWebViews_) {
        view->setNavigationDelegate(nullptr);
        view->configuration().userContentController.removeScriptMessageHandler(kPageBridgeHandler);
    }
    // Another controller may have become the delegate since; its registration must stay.
    if (kit_.application().delegate() == this) {
        kit_.application().setDelegate(nullptr);
    }
}

void AppDelegate::applicationDidFinishLaunching(platform::Application& application)
{
    CVII_ASSERT_MAIN_THREAD();
    application.setActivationPolicy(platform::ActivationPolicy::Regular);
    buildMenus();
    // Registered before loadDashboard, so that the page can post messages from its first script
    // on.
    web_->configuration().userContentController.addScriptMessageHandler(*this, std::string(kPageBridgeHandler));
    // Creates `window_`, which layOutMainWindow and the lines after it use without a null check.
    makeMainWindow(application);
    layOutMainWindow();
    window_->makeKeyAndOrderFront();
    application.activate(true);
    createOpticalTrayObserver();
    startDashboard();
    loadDashboard();
    // Asks for the first status at once; the timer's polls follow at 2-second intervals.
    poll();
    startPollTimer();
}

bool AppDelegate::applicationShouldHandleReopen(platform::Application& /*application*/, bool /*hasVisibleWindows*/)
{
    showDashboard();
    return true;
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(platform::Application& /*application*/)
{
    return false;
}

void AppDelegate::showDashboard()
{
    // Every dashboard action brings the main window forward before its script runs or waits; here the window part
    // is done directly, and the script part ("void 0" run at once on a loaded dashboard, otherwise kept as the
    // pending action) is performDashboardAction's.
    bringMainWindowForward();
    performDashboardAction("void 0");
}

void AppDelegate::makeMainWindow(platform::Application& application)
{
    using platform::WindowStyle;
    // This size counts only until a saved frame replaces it: without one, the window opens centred
    // at 1180 by 900.
    window_ = std::make_unique<platform::Window>(
        kit_,
        platform::Rect(0, 0, 1180, 900),
        platform::WindowStyleMask{
            WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable},
        platform::BackingStore::Buffered,
        false);
    window_->setTitle(std::string(kMainWindowTitle));
    // Set on the application rather than the window, so that its other windows and alerts are dark
    // too.
    application.setAppearance(platform::Appearance::Dark);
    window_->setBackgroundColor(mainWindowBackground());
    window_->setMinSize(platform::Size{920, 640});
    // False when no frame is stored under the name, as on a first launch.
    if (!window_->setFrameUsingName(kMainWindowFrameName)) {
        window_->center();
    }
    // Named only after the frame is restored or centred; from here on the user's moves and resizes
    // are stored.
    window_->setFrameAutosaveName(std::string(kMainWindowFrameName));
    // Closing only takes the window off the screen; a reopen shows this same window again.
    window_->setReleasedWhenClosed(false);
}

void AppDelegate::layOutMainWindow()
{
    platform::View& content = window_->contentView();
    auto stack = std::make_shared<platform::StackView>(LayoutOrientation::Vertical);
    stack->setSpacing(0);
    // Left on, the autoresizing mask would add constraints of its own that conflict with the
    // pinned edges.
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Must precede the pinning: a constraint between two views can only be activated once they
    // share an ancestor. The arranged views below are added before their width constraints for the
    // same reason.
    content.addSubview(stack);
    platform::View::activate(platform::pinEdges(*stack, content));

    // Set before the first load, whose end runs the pending dashboard action.
    web_->setNavigationDelegate(this);
    stack->addArrangedSubview(web_);
    platform::View::activate({LayoutConstraint::equal(*web_, LayoutAttribute::Width, *stack)});
    // Low hugging lets the page take the spare height when the window grows, while the footer
    // keeps to its text.
    web_->setContentHuggingPriority(platform::kLayoutPriorityDefaultLow, LayoutOrientation::Vertical);

    auto footer = makeFooter();
    stack->addArrangedSubview(footer);
    platform::View::activate({LayoutConstraint::equal(*footer, LayoutAttribute::Width, *stack)});
}

void AppDelegate::startPollTimer()
{
    // The common modes keep the poll running while a menu is open or the window is being resized.
    // The callback holds a plain `this`, so it checks `alive` first in case it still runs once the
    // controller is going.
    timer_ = kit_.mainQueue().addTimer(
        kPollInterval, platform::TimerRepeat::Repeating, platform::kCommonModes, [this, alive = lifetime_.watch()] {
            if (alive) {
                poll();
            }
        });
}

void AppDelegate::bringMainWindowForward()
{
    // There is no window before launch, or after a test has set none; the application is then not
    // activated either.
    if (!window_) {
        return;
    }
    if (window_->isMiniaturized()) {
        window_->deminiaturize();
    }
    window_->makeKeyAndOrderFront();
    kit_.application().activate(true);
}

} // namespace cvii::shell
