// The web view on WebKitGTK under a private X server, against a real loopback server: the web engine contract, and
// the main-frame rule kept by construction (an inner frame of the engine's own origin has no way to post).
#include "platform/desktop/internal/DesktopWebEngine.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include "platform/core/SystemClock.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/desktop/DesktopToolkit.h"
#include "platform/glibloop/GLibMainQueue.h"
#include "tests/support/WaitScale.h"
#include "tests/support/WebEngineContract.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::platform {

namespace {

// This process's children whose name starts with `prefix`: the engine's (web, network) processes, ended or not.
std::vector<pid_t> engineProcesses(std::string_view prefix = "WebKit")
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // "<pid> (<comm>) <state> <ppid> ...": the name may hold spaces, so it is read up to its last ')'.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && line.compare(open + 1, prefix.size(), prefix) == 0) {
            found.push_back(static_cast<pid_t>(std::stoi(line.substr(0, open))));
        }
    }
    return found;
}

} // namespace

// GTK on a private display, the queue on GLib's default context, and a window of the test's own for the page.
class WebKitWorld {
public:
    WebKitWorld()
    {
        if (!display) {
            // As root the web sandbox cannot start without CAP_SYS_ADMIN; this test process alone runs without it.
            ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1); // NOLINT(concurrency-mt-unsafe)
            display = test::XvfbDisplay::start();
        }
        const Status started = startToolkit();
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
        engines_ = std::make_unique<DesktopWebEngines>();
    }
    WebKitWorld(const WebKitWorld&) = delete;
    WebKitWorld& operator=(const WebKitWorld&) = delete;
    // The engine's processes end with their context: the test waits for them.
    ~WebKitWorld()
    {
        if (window_ != nullptr) {
            gtk_window_destroy(window_);
        }
        engines_.reset();
        const auto deadline = test::deadlineIn(std::chrono::seconds(10));
        while (!engineProcesses().empty() && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto left = engineProcesses();
        EXPECT_TRUE(left.empty()) << left.size() << " engine processes outlived their context";
        for (const pid_t pid : left) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    MainQueue& queue() { return queue_; }
    WorkerPool& workers() { return workers_; }
    WebEngineFactory engineFactory() { return engines_->factory(); }
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto deadline = test::deadlineIn(limit);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            queue_.runFor(std::chrono::milliseconds(5));
        }
        return true;
    }
    void show(WebView& view)
    {
        window_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window_, 800, 600);
        gtk_window_set_child(window_, dynamic_cast<DesktopWebEngine&>(view.engine()).widget());
        gtk_window_present(window_);
    }

    static inline std::unique_ptr<test::XvfbDisplay> display;

    SystemClock clock_;
    GLibMainQueue queue_{clock_};
    ThreadWorkerPool workers_{1};
    std::unique_ptr<DesktopWebEngines> engines_;
    GtkWindow* window_ = nullptr;
};

INSTANTIATE_TYPED_TEST_SUITE_P(WebKit, WebEngineContractTest, WebKitWorld);

namespace {

class DesktopWebEngineTest : public WebEngineContractTest<WebKitWorld> {
protected:
    // A report of the engine's, as WebKit gives it when its web process's message arrives.
    void engineReports(WebKitLoadEvent event) { g_signal_emit_by_name(engineWidget(), "load-changed", event); }
    void engineReportsCancelled(const std::string& failingUrl)
    {
        GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "Load cancelled");
        gboolean handled = FALSE;
        g_signal_emit_by_name(engineWidget(), "load-failed", WEBKIT_LOAD_STARTED, failingUrl.c_str(), error, &handled);
        g_error_free(error);
    }
    // Runs the queue until what the engine posted so far has run.
    void drainQueue()
    {
        bool drained = false;
        world_.queue().post([&drained] { drained = true; });
        ASSERT_TRUE(pump([&] { return drained; }));
    }

private:
    GtkWidget* engineWidget() { return dynamic_cast<DesktopWebEngine&>(view_->engine()).widget(); }
};

TEST_F(DesktopWebEngineTest, AnEngineOriginInnerFramesPostReachesNothing)
{
    page("/", R"(<iframe src="/inner"></iframe>)");
    page("/inner", R"(<script>
var outcome = "posted";
try { window.webkit.messageHandlers.corvane.postMessage({action: "fromInner"}); }
catch (e) { outcome = "refused"; }
try { document.dispatchEvent(new CustomEvent("cvii-bridge-message", {detail: JSON.stringify(["corvane", "{}"])})); }
catch (e) {}
location.hash = outcome;
</script>)");
    const NavigationId id = view_->load(request("/"));
    ASSERT_TRUE(loaded(id));
    // The inner frame ran: it tells its outcome through its own address, which the main frame reads.
    ASSERT_TRUE(pump([&] {
        const auto hash = evaluate("document.querySelector('iframe').contentWindow.location.hash");
        return hash && *hash != Json("");
    }));
    EXPECT_EQ(evaluate("document.querySelector('iframe').contentWindow.location.hash"), Json("#refused"));
    pump([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(messages_.received.empty());
    // The main frame's own post still arrives.
    evaluate("window.webkit.messageHandlers.corvane.postMessage({action: 'fromMain'})");
    ASSERT_TRUE(pump([&] { return !messages_.received.empty(); }));
    EXPECT_EQ(messages_.received.front().body, Json::parse(R"({"action":"fromMain"})"));
    EXPECT_TRUE(messages_.received.front().frame.isMainFrame);
}

TEST_F(DesktopWebEngineTest, AViewsWebProcessEndsWithTheView)
{
    page("/", "<p>page</p>");
    ASSERT_TRUE(loaded(view_->load(request("/"))));
    const auto running = [] {
        return engineProcesses("WebKitWebProces").size();
    };
    ASSERT_EQ(running(), 1U);
    view_.reset();
    EXPECT_TRUE(pump([&] { return running() == 0; }));
}

// The engine gets its web process ready with a blank page of its own when it is made; loads stopped or replaced
// meanwhile load nothing, and the one that stays loads once that page is done, with nothing of it reported.
TEST_F(DesktopWebEngineTest, LoadsGivenUpWhileTheEngineGetsReadyLoadNothing)
{
    page("/", "<p>page</p>");
    const NavigationId stopped = view_->load(request("/stopped"));
    view_->stopLoading();
    const NavigationId replaced = view_->load(request("/replaced"));
    const NavigationId kept = view_->load(request("/"));
    ASSERT_TRUE(loaded(kept));
    EXPECT_EQ(delegate_.events.back(), "finish " + std::to_string(kept));
    EXPECT_EQ(view_->url(), server_.url("/"));
    for (const NavigationId id : {stopped, replaced}) {
        EXPECT_TRUE(delegate_.saw("fail-provisional " + std::to_string(id) + " " + std::to_string(kUrlErrorCancelled)))
            << id;
    }
    for (const auto& seen : server_.requests()) {
        EXPECT_EQ(seen.path, "/");
    }
    for (const NavigationAction& action : delegate_.actions) {
        EXPECT_NE(action.request.url, "about:blank");
    }
}

// The engine reports a load's start and its end from its web process: a load the view stopped or replaced may
// report both after the stop, when the web process had begun it first. Those reports belong to no navigation.
TEST_F(DesktopWebEngineTest, LateReportsOfAStoppedOrReplacedLoadReachNoNavigation)
{
    test::HttpResponse slow = test::HttpResponse::html("late");
    slow.delay = std::chrono::seconds(5);
    page("/slow", slow);
    page("/", "<p>now</p>");
    ASSERT_TRUE(loaded(view_->load(request("/"))));
    const NavigationId stopped = view_->load(request("/slow"));
    ASSERT_TRUE(pump([&] { return server_.requests().size() == 2; }));
    view_->stopLoading();
    ASSERT_TRUE(loaded(stopped));
    const std::string cancelled =
        "fail-provisional " + std::to_string(stopped) + " " + std::to_string(kUrlErrorCancelled);
    ASSERT_EQ(delegate_.events.back(), cancelled);
    engineReports(WEBKIT_LOAD_STARTED);
    engineReportsCancelled(server_.url("/slow"));
    engineReports(WEBKIT_LOAD_FINISHED);
    drainQueue();
    EXPECT_EQ(delegate_.events.back(), cancelled) << "a navigation nobody started";
    EXPECT_FALSE(view_->isLoading());

    // A load in progress goes on through the cancellation of one given up before, reported after its own start.
    page("/later", slow);
    const NavigationId next = view_->load(request("/later"));
    ASSERT_TRUE(pump([&] { return server_.requests().size() == 3; }));
    engineReports(WEBKIT_LOAD_STARTED); // the engine's own report of it may come before or after this one
    engineReportsCancelled(server_.url("/slow"));
    drainQueue();
    EXPECT_TRUE(view_->isLoading());
    EXPECT_FALSE(delegate_.done(next));
    view_->stopLoading();
    ASSERT_TRUE(loaded(next));
    EXPECT_EQ(
        delegate_.events.back(), "fail-provisional " + std::to_string(next) + " " + std::to_string(kUrlErrorCancelled));
}

} // namespace
} // namespace cvii::platform
