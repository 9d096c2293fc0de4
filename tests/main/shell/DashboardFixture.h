// The application controller, launched for real on a manual clock and queue with a recording Host in front of its
// own, against the engine stand-in on 127.0.0.1:8778, with fake launchctl and xdg-open programs that log their
// arguments.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "main/shell/AppDelegate.h"
#include "main/shell/EngineSession.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/QueuePump.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::test {

// The controller's Host in the dashboard's tests: notes in `calls` the operations the page bridge routes to and in
// `delivered` the kinds whose help features were handed over. The window, page and folder operations go on to the
// controller's own Host; the others (those that would start the updater, the camera, the player, a panel, the
// workspace layouts or the tray tools) stop here.
class RecordingDashboardHost final : public shell::AppDelegate::Host {
public:
    using StringMap = shell::AppDelegate::StringMap;

    explicit RecordingDashboardHost(std::unique_ptr<shell::AppDelegate::Host> own)
        : own_(std::move(own))
    {
    }

    std::vector<std::string> delivered;
    std::vector<std::string> calls;

    void deliverLibraryHelpFeature(std::string_view kind) override
    {
        delivered.emplace_back(kind);
        own_->deliverLibraryHelpFeature(kind);
    }
    void showDashboard() override
    {
        calls.emplace_back("showDashboard");
        own_->showDashboard();
    }
    void library(std::string_view key) override
    {
        calls.push_back("library " + std::string(key));
        own_->library(key);
    }
    void browseLibrary(std::string_view kind) override
    {
        calls.push_back("browseLibrary " + std::string(kind));
        own_->browseLibrary(kind);
    }
    void openLibraryHelpFeature(const std::optional<std::string>& feature, std::string_view kind) override
    {
        calls.push_back("openLibraryHelpFeature " + feature.value_or("-") + " " + std::string(kind));
        own_->openLibraryHelpFeature(feature, kind);
    }
    bool openHelpFeature(std::string_view feature) override
    {
        calls.push_back("openHelpFeature " + std::string(feature));
        return own_->openHelpFeature(feature);
    }
    void cycleWorkspace() override { calls.emplace_back("cycleWorkspace"); }
    void toggleTray() override { calls.emplace_back("toggleTray"); }
    void operateTray(std::optional<bool> open) override
    {
        calls.push_back(std::string("operateTray ") + (open ? (*open ? "open" : "close") : "-"));
    }
    void togglePause() override { calls.emplace_back("togglePause"); }
    void publishTray() override { calls.emplace_back("publishTray"); }
    void installAvailableUpdate(std::string_view build) override
    {
        calls.push_back("installAvailableUpdate " + std::string(build));
    }
    void chooseUpdateInstaller(std::string_view build) override
    {
        calls.push_back("chooseUpdateInstaller " + std::string(build));
    }
    void presentBarcodeCamera(std::string_view request, const std::optional<StringMap>& palette) override
    {
        std::string text = "presentBarcodeCamera " + std::string(request);
        if (palette) {
            for (const auto& [key, value] : *palette) {
                text += " " + key + "=" + value;
            }
        }
        calls.push_back(text);
    }
    void openLibraryPlayback(
        std::string_view action,
        std::string_view path,
        std::string_view title,
        shell::ThemedWebView& /*source*/) override
    {
        calls.push_back(
            "openLibraryPlayback " + std::string(action) + " " + std::string(path) + " " + std::string(title));
    }
    void importPlaybackHistory(shell::ThemedWebView& /*source*/) override
    {
        calls.emplace_back("importPlaybackHistory");
    }
    void exportPlaybackBackup(std::string_view id, shell::ThemedWebView& /*source*/) override
    {
        calls.push_back("exportPlaybackBackup " + std::string(id));
    }

private:
    const std::unique_ptr<shell::AppDelegate::Host> own_;
};

class DashboardTest : public SandboxedTest {
protected:
    static constexpr std::string_view kToken = "s3ss10n-T0ken_value";

    DashboardTest()
    {
        environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string());
        environment_.set("CORVANE_TEST_ROOT", sandbox().path("system").string());
        // launchctl: logs each run; "print" answers 0 for the labels listed in loaded.txt.
        sandbox().writeFile("launchctl.log", "");
        sandbox().writeFile("loaded.txt", "");
        sandbox().writeScript(
            "system/bin/launchctl",
            "echo \"$*\" >> '" + sandbox().path("launchctl.log").string() +
                "'\n"
                "if [ \"$1\" = print ]; then grep -qxF \"${2##*/}\" '" +
                sandbox().path("loaded.txt").string() + "' && exit 0; exit 113; fi\nexit 0\n");
        sandbox().writeFile("xdg-open.log", "");
        sandbox().writeScript(
            "system/usr/bin/xdg-open", "echo \"$*\" >> '" + sandbox().path("xdg-open.log").string() + "'\n");
    }

    ~DashboardTest() override
    {
        controller_.reset();
        host_ = nullptr;
        kit_.reset();
    }

    shell::RuntimeValues runtime(bool fresh, std::optional<std::string> token)
    {
        shell::RuntimeValues values;
        values.support = sandbox().path("home/Library/Application Support/Corvane II/Runtime");
        values.statusURL = "http://127.0.0.1:8778/api/workspace";
        values.dashboardURL = "http://127.0.0.1:8778/";
        values.freshInstallation = fresh;
        values.localSessionToken = std::move(token);
        return values;
    }

    void make(shell::RuntimeValues values)
    {
        std::filesystem::create_directories(values.support);
        auto defaultsFile = platform::UserDefaults::fileForDomain("corvanesuite.mac");
        kit_ = std::make_unique<ShellKit>(queue_, clock_, defaultsFile.value_or(sandbox().path("unused.json")));
        controller_ = std::make_unique<shell::AppDelegate>(
            kit_->services(std::move(values)), [this](std::unique_ptr<shell::AppDelegate::Host> own) {
                auto host = std::make_unique<RecordingDashboardHost>(std::move(own));
                host_ = host.get();
                return host;
            });
    }

    // The controller's launch, then the queue until `done` holds (real sockets need real time).
    void launch() { controller().applicationDidFinishLaunching(kit_->kit.application()); }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return pumpUntil(queue_, done, limit);
    }

    // One more turn of the 2-second poll timer.
    void nextPollCycle()
    {
        clock_.advance(std::chrono::seconds(2));
        queue_.runUntilIdle();
    }

    bool finishedLoading() { return controller().web().url().has_value() && !controller().web().isLoading(); }

    // Runs `script` in the dashboard page and waits for its result.
    std::optional<Json> evaluate(const std::string& script)
    {
        return evaluateAndWait(queue_, controller().web(), script);
    }

    std::vector<std::string> logLines(std::string_view name)
    {
        std::vector<std::string> lines;
        std::string text = Sandbox::readFile(sandbox().path(name));
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    // Alerts shown so far whose informative text begins with `prefix`.
    int alertsStartingWith(std::string_view prefix) const
    {
        int count = 0;
        for (const auto& event : kit_->journal.events()) {
            if (event.value("event", "") == "alert" && event.value("informative", "").starts_with(prefix)) {
                ++count;
            }
        }
        return count;
    }

    // Shows `html` in `view` as the page at `address`, whatever the navigation policy would say.
    void show(shell::ThemedWebView& view, const std::string& html, const std::string& address)
    {
        auto* delegate = view.navigationDelegate();
        view.setNavigationDelegate(nullptr);
        view.loadHTMLString(html, address);
        EXPECT_TRUE(pump([&] { return view.url() == address && !view.isLoading(); }));
        view.setNavigationDelegate(delegate);
    }

    // Posts `message` (JSON text) from the main frame of `view`'s page and runs everything that follows.
    std::vector<std::string> post(shell::ThemedWebView& view, const std::string& message)
    {
        host().calls.clear();
        bool ran = false;
        view.evaluateJavaScript(
            "window.webkit.messageHandlers.corvane.postMessage(" + message + ")", [&](auto) { ran = true; });
        EXPECT_TRUE(pump([&] { return ran; }));
        queue_.runUntilIdle();
        return host().calls;
    }

    platform::ManualMainQueue& queue() { return queue_; }
    shell::AppDelegate& controller() { return *controller_; }
    // The controller's Host, for as long as the controller lives.
    RecordingDashboardHost& host() { return *host_; }
    platform::UiKit& kit() { return kit_->kit; }
    ShellKit& shellKit() { return *kit_; }

private:
    ScopedEnvironment environment_;
    platform::ManualClock clock_;
    platform::ManualMainQueue queue_{clock_};
    std::unique_ptr<ShellKit> kit_;
    std::unique_ptr<shell::AppDelegate> controller_;
    RecordingDashboardHost* host_ = nullptr;
};

} // namespace cvii::test
