// The application controller, launched for real on a manual clock and queue with outside work that only notes its
// starts and a recording Host in front of its page bridge's own, against the engine stand-in on 127.0.0.1:8778,
// with fake launchctl and xdg-open programs that log their arguments.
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
#include "main/shell/OutsideWork.h"
#include "main/shell/PageBridge.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/QueuePump.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::test {

// The outside work in the dashboard's tests: notes each start in `calls` and does none of that work (no updater,
// camera, player, panel, workspace layout or tray tool runs).
class RecordingOutsideWork final : public shell::OutsideWork {
public:
    explicit RecordingOutsideWork(std::vector<std::string>& calls)
        : calls_(calls)
    {
    }

    void cycleWorkspace() override { calls_.emplace_back("cycleWorkspace"); }
    void toggleTray() override { calls_.emplace_back("toggleTray"); }
    void operateTray(std::optional<bool> open) override
    {
        calls_.push_back(std::string("operateTray ") + (open ? (*open ? "open" : "close") : "-"));
    }
    void togglePause() override { calls_.emplace_back("togglePause"); }
    void publishTray() override { calls_.emplace_back("publishTray"); }
    void installAvailableUpdate(std::string_view build) override
    {
        calls_.push_back("installAvailableUpdate " + std::string(build));
    }
    void chooseUpdateInstaller(std::string_view build) override
    {
        calls_.push_back("chooseUpdateInstaller " + std::string(build));
    }
    void presentBarcodeCamera(std::string_view request, const std::optional<StringMap>& palette) override
    {
        std::string text = "presentBarcodeCamera " + std::string(request);
        if (palette) {
            for (const auto& [key, value] : *palette) {
                text += " " + key + "=" + value;
            }
        }
        calls_.push_back(text);
    }
    void openLibraryPlayback(
        std::string_view action,
        std::string_view path,
        std::string_view title,
        shell::ThemedWebView& /*source*/) override
    {
        calls_.push_back(
            "openLibraryPlayback " + std::string(action) + " " + std::string(path) + " " + std::string(title));
    }
    void importPlaybackHistory(shell::ThemedWebView& /*source*/) override
    {
        calls_.emplace_back("importPlaybackHistory");
    }
    void exportPlaybackBackup(std::string_view id, shell::ThemedWebView& /*source*/) override
    {
        calls_.push_back("exportPlaybackBackup " + std::string(id));
    }

private:
    std::vector<std::string>& calls_;
};

// In front of the page bridge's own Host: notes in `calls` the window and page operations the bridge reaches and
// hands every call on. (The outside work the bridge reaches is noted by RecordingOutsideWork.)
class RecordingBridgeHost final : public shell::PageBridge::Host {
public:
    using StringMap = shell::PageBridge::StringMap;

    RecordingBridgeHost(std::unique_ptr<shell::PageBridge::Host> own, std::vector<std::string>& calls)
        : own_(std::move(own))
        , calls_(calls)
    {
    }

    void showDashboard() override
    {
        calls_.emplace_back("showDashboard");
        own_->showDashboard();
    }
    void library(std::string_view key) override
    {
        calls_.push_back("library " + std::string(key));
        own_->library(key);
    }
    void browseLibrary(std::string_view kind) override
    {
        calls_.push_back("browseLibrary " + std::string(kind));
        own_->browseLibrary(kind);
    }
    void openLibraryHelpFeature(const std::optional<std::string>& feature, std::string_view kind) override
    {
        calls_.push_back("openLibraryHelpFeature " + feature.value_or("-") + " " + std::string(kind));
        own_->openLibraryHelpFeature(feature, kind);
    }
    bool openHelpFeature(std::string_view feature) override
    {
        calls_.push_back("openHelpFeature " + std::string(feature));
        return own_->openHelpFeature(feature);
    }
    void cycleWorkspace() override { own_->cycleWorkspace(); }
    void presentBarcodeCamera(std::string_view request, const std::optional<StringMap>& palette) override
    {
        own_->presentBarcodeCamera(request, palette);
    }
    void toggleTray() override { own_->toggleTray(); }
    void operateTray(std::optional<bool> open) override { own_->operateTray(open); }
    void togglePause() override { own_->togglePause(); }
    void publishTray() override { own_->publishTray(); }
    void installAvailableUpdate(std::string_view build) override { own_->installAvailableUpdate(build); }
    void chooseUpdateInstaller(std::string_view build) override { own_->chooseUpdateInstaller(build); }
    void restorePreviousVersion() override { own_->restorePreviousVersion(); }
    void quit() override { own_->quit(); }
    void hideLibraryWindow(std::string_view kind) override { own_->hideLibraryWindow(kind); }
    void setThemedPointer(std::string_view sender, std::string_view mode) override
    {
        own_->setThemedPointer(sender, mode);
    }
    void chooseFolder(
        std::string_view sender, const std::string& field, const std::optional<std::filesystem::path>& start) override
    {
        own_->chooseFolder(sender, field, start);
    }
    void openLibraryPlaybackLater(
        std::string_view sender, const std::string& action, const std::string& path, const std::string& title) override
    {
        own_->openLibraryPlaybackLater(sender, action, path, title);
    }
    void importPlaybackHistory(std::string_view sender) override { own_->importPlaybackHistory(sender); }
    void exportPlaybackBackup(std::string_view sender, std::string_view id) override
    {
        own_->exportPlaybackBackup(sender, id);
    }
    const std::optional<shell::PlaybackImport>& playbackImport() const override { return own_->playbackImport(); }

private:
    const std::unique_ptr<shell::PageBridge::Host> own_;
    std::vector<std::string>& calls_;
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
        auto services = kit_->services(std::move(values));
        services.outsideWork = &outsideWork_;
        controller_ = std::make_unique<shell::AppDelegate>(
            std::move(services), [this](std::unique_ptr<shell::PageBridge::Host> own) {
                return std::make_unique<RecordingBridgeHost>(std::move(own), calls_);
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
        calls_.clear();
        bool ran = false;
        view.evaluateJavaScript(
            "window.webkit.messageHandlers.corvane.postMessage(" + message + ")", [&](auto) { ran = true; });
        EXPECT_TRUE(pump([&] { return ran; }));
        queue_.runUntilIdle();
        return calls_;
    }

    platform::ManualMainQueue& queue() { return queue_; }
    shell::AppDelegate& controller() { return *controller_; }
    // What the page bridge and the outside work were asked for, in order.
    std::vector<std::string>& calls() { return calls_; }
    platform::UiKit& kit() { return kit_->kit; }
    ShellKit& shellKit() { return *kit_; }

private:
    ScopedEnvironment environment_;
    platform::ManualClock clock_;
    platform::ManualMainQueue queue_{clock_};
    std::vector<std::string> calls_;
    RecordingOutsideWork outsideWork_{calls_};
    std::unique_ptr<ShellKit> kit_;
    std::unique_ptr<shell::AppDelegate> controller_;
};

} // namespace cvii::test
