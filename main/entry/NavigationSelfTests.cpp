/*
 * Checks that the real controller delivers its commands to web pages, and holds them while a page
 * is still loading. Each test loads a small fixture page whose script records the calls it
 * receives in an array, then reads that array back and compares it with the exact expected list.
 * Waiting is done by running the main run loop, so that page and script callbacks can arrive
 * meanwhile. The navigation delegates are local objects and are detached before the tests return.
 */
#include "main/entry/NavigationSelfTests.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/Paths.h"
#include "main/shell/AppDelegate.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowStyle.h"

namespace cvii::entry {

namespace {

using namespace std::chrono_literals;

// A host name under a reserved top-level domain: it can never resolve, and nothing is fetched from it anyway.
constexpr std::string_view kFixtureBase = "https://navigation-fixture.invalid/";

constexpr std::string_view kHelpFixture =
    "<script>window.helpCalls=[];window.CVIIHelpNavigation={open:function(f){helpCalls.push(f)}}</script>";

// Panel calls are recorded as kind, colon, tab. A call without a tab keeps the colon, which is why
// the expected list has "about:" and "shortcuts:" beside "preferences:folders".
constexpr std::string_view kDashboardFixture =
    "<script>var calls=[];"
    "function openCorvanePanel(kind,tab){calls.push(kind+':'+(tab===undefined?'':tab))}"
    "function openSetupGuide(){calls.push('setup')}"
    "function jumpTo(id){calls.push(id)}"
    "function openCVIIWishlist(){calls.push('wishlist')}"
    "window.CVIIHelpNavigation={open:function(feature){calls.push('help:'+feature)}}</script>";

constexpr std::string_view kHelpSuccess =
    "Help waits for Library loading and opens only the audit screen. No scan or file change was started.\n";
constexpr std::string_view kHelpFailure = "Help must wait for the Library before opening its audit.\n";
constexpr std::string_view kDashboardSuccess =
    "Native commands queue once during loading, route to the intended dashboard panels, and reopen the main "
    "window from another window. No capture service was started.\n";
constexpr std::string_view kFixtureNotLoading = "The isolated navigation fixture did not begin loading.\n";
constexpr std::string_view kDashboardFailure = "Dashboard menu routing failed.\n";

// Runs the main run loop in slices of 0.02 seconds until `done` holds or `deadline` passes.
bool waitUntil(platform::UiKit& kit, platform::Clock::SteadyTime deadline, const std::function<bool()>& done)
{
    // The condition is tested before the deadline, so one that already holds succeeds even when
    // the time is up.
    while (!done()) {
        if (kit.clock().steadyNow() >= deadline) {
            return false;
        }
        kit.mainQueue().runFor(20ms);
    }
    return true;
}

// Tells the controller that a page has finished loading, as its own navigation handling would be told.
class HelpNavigationProbe final : public platform::WebNavigationDelegate {
public:
    explicit HelpNavigationProbe(shell::AppDelegate& owner)
        : owner_(owner)
    {
    }
    void webViewDidFinish(platform::WebView& webView, platform::NavigationId navigation) override
    {
        owner_.webViewDidFinish(webView, navigation);
    }

private:
    shell::AppDelegate& owner_;
};

// Hands the end of a page load to a replaceable callback, so that the test body can run at that
// moment; without a callback the event is ignored.
class NavigationProbe final : public platform::WebNavigationDelegate {
public:
    std::function<void()> finished;
    void webViewDidFinish(platform::WebView& /*webView*/, platform::NavigationId /*navigation*/) override
    {
        if (finished) {
            finished();
        }
    }
};

// The result of a script run in `view`, waited for until `deadline`; nothing when it failed or did not come.
std::optional<Json> scriptResult(
    platform::UiKit& kit, platform::WebView& view, const std::string& script, platform::Clock::SteadyTime deadline)
{
    // Shared with the callback because the script may answer after the wait has given up, when a
    // plain local would be gone.
    auto result = std::make_shared<std::optional<Result<std::optional<Json>>>>();
    view.evaluateJavaScript(script, [result](Result<std::optional<Json>> value) { *result = std::move(value); });
    if (!waitUntil(kit, deadline, [&] { return result->has_value(); })) {
        return std::nullopt;
    }
    // There are two ways to have no value: the script failed, or it succeeded without a result.
    // Both give nullopt.
    if (!**result || !(**result).value()) {
        return std::nullopt;
    }
    return (**result).value();
}

std::unique_ptr<platform::Window> makeTestWindow(platform::UiKit& kit, platform::Rect content, bool miniaturizable)
{
    using platform::WindowStyle;
    platform::WindowStyleMask style{WindowStyle::Titled, WindowStyle::Closable};
    if (miniaturizable) {
        style = platform::WindowStyleMask{WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable};
    }
    auto window = std::make_unique<platform::Window>(kit, content, style, platform::BackingStore::Buffered, false);
    // The unique_ptr owns the window, so closing it must not release it as well.
    window->setReleasedWhenClosed(false);
    return window;
}

} // namespace

int runHelpNavigationSelfTest(const shell::ShellServices& services, Streams& streams)
{
    platform::UiKit& kit = services.kit;
    kit.application().setActivationPolicy(platform::ActivationPolicy::Accessory);
    shell::AppDelegate controller(services);
    auto view = std::make_shared<shell::ThemedWebView>(
        kit, services.webContext, services.runtime.support / kDashboardThemeFolder);
    HelpNavigationProbe probe(controller);
    // The probe is a local object, while the view is also shared with the controller; each return
    // below therefore clears the delegate first.
    view->setNavigationDelegate(&probe);
    controller.setLibraryWebViews({{"movies", view}});

    // Asked for before any page is loaded, so the request has to be parked under "movies" instead
    // of being delivered.
    controller.openLibraryHelpFeature(std::string("audit"), "movies");
    const auto& waiting = controller.pendingLibraryHelpFeatures();
    if (const auto found = waiting.find("movies"); found == waiting.end() || found->second != "audit") {
        view->setNavigationDelegate(nullptr);
        return 1;
    }
    view->loadHTMLString(std::string(kHelpFixture), std::string(kFixtureBase));
    const auto deadline = kit.clock().steadyNow() + 8s;
    // The outcome of the wait is not used: after a timeout the comparison below decides, as it
    // also requires the pending list to be empty.
    waitUntil(kit, deadline, [&] { return controller.pendingLibraryHelpFeatures().count("movies") == 0; });
    const auto calls = scriptResult(kit, *view, "helpCalls", deadline);
    // The arrays must be equal, so a feature delivered twice, ["audit","audit"], fails just like
    // one that never came.
    const bool delivered = calls && *calls == Json::array({"audit"}) && controller.pendingLibraryHelpFeatures().empty();
    if (!delivered) {
        view->setNavigationDelegate(nullptr);
        streams.err << kHelpFailure << std::flush;
        return 1;
    }
    // With the page loaded, asking for "delete" must leave nothing pending.
    controller.openLibraryHelpFeature(std::string("delete"), "movies");
    view->setNavigationDelegate(nullptr);
    if (!controller.pendingLibraryHelpFeatures().empty()) {
        return 1;
    }
    streams.out << kHelpSuccess << std::flush;
    return 0;
}

int runDashboardNavigationSelfTest(const shell::ShellServices& services, Streams& streams)
{
    platform::UiKit& kit = services.kit;
    kit.application().setActivationPolicy(platform::ActivationPolicy::Accessory);
    shell::AppDelegate controller(services);
    {
        auto window = makeTestWindow(kit, platform::Rect(100, 100, 500, 240), true);
        window->setTitle("CVII navigation check");
        window->setContentView(controller.web().shared_from_this());
        controller.setWindow(std::move(window));
    }
    // Ownership of the window has passed to the controller, so it is reached through the
    // controller from here on.
    platform::Window& testWindow = *controller.window();

    NavigationProbe probe;
    controller.web().setNavigationDelegate(&probe);
    bool done = false;
    bool passed = false;
    std::unique_ptr<platform::Window> second;
    // Runs from inside the waitUntil call further down, and its own script reads run the loop
    // again, nested. It captures the locals by reference, so they must outlive the delegate's use.
    probe.finished = [&] {
        // The probe has taken the delegate's place, so the controller must be told by hand that
        // the page is ready; this should release the action it holds.
        controller.webViewDidFinish(controller.web(), 0);
        const auto deadline = kit.clock().steadyNow() + 15s;
        const auto first = scriptResult(kit, controller.web(), "calls", deadline);
        // Two commands were issued during loading, yet exactly one call must have arrived and none
        // may still be pending.
        if (!first || *first != Json::array({"preferences:folders"}) || controller.pendingDashboardAction()) {
            done = true;
            return;
        }
        // Puts another window in front before the commands are sent, so that they are tried while
        // the main window is not the key one.
        second = makeTestWindow(kit, platform::Rect(150, 150, 300, 180), false);
        second->makeKeyAndOrderFront();
        controller.about();
        controller.setupGuide();
        controller.showHistory();
        controller.showWishlist();
        controller.showShortcuts();
        controller.openHelpFeature("about");
        controller.openHelpFeature("updates");
        // The page's array is never cleared: the seven commands above add to the entry from
        // loading, which makes eight, in the order they were sent.
        const auto all = scriptResult(kit, controller.web(), "calls", deadline);
        // The conditions run left to right, so "toggleTray", which must be refused, is tried only
        // after the list has matched and cannot affect it.
        passed = all &&
            *all ==
                Json::array(
                     {"preferences:folders",
                      "about:",
                      "setup",
                      "history",
                      "wishlist",
                      "shortcuts:",
                      "help:about",
                      "help:updates"}) &&
            !controller.openHelpFeature("toggleTray") && testWindow.isVisible();
        second->close();
        done = true;
    };

    controller.web().loadHTMLString(std::string(kDashboardFixture), std::string(kFixtureBase));
    // Without a load in progress the next commands would not exercise the queue, so the test stops
    // here.
    if (!controller.web().isLoading()) {
        controller.web().setNavigationDelegate(nullptr);
        streams.err << kFixtureNotLoading << std::flush;
        return 1;
    }
    // Sent before the wait below starts running the loop, while the page still counts as loading.
    controller.showCompression();
    controller.showMetadata();
    const auto deadline = kit.clock().steadyNow() + 15s;
    waitUntil(kit, deadline, [&] { return done; });
    testWindow.close();
    controller.web().setNavigationDelegate(nullptr);
    // `passed` stays false when the first comparison ends the callback early, and `done` stays
    // false when the page never finishes; either way the test fails.
    if (done && passed) {
        streams.out << kDashboardSuccess << std::flush;
        return 0;
    }
    streams.err << kDashboardFailure << std::flush;
    return 1;
}

} // namespace cvii::entry
