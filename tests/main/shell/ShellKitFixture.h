// The application controller on a UI kit with a manual clock and queue, its journal kept in memory and its user
// defaults in the test's sandbox (through XDG_CONFIG_HOME), with its polls and commands noted in order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/shell/AppDelegate.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/system/UserDefaults.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ManualWorkerPool.h"
#include "platform/testing/RecordingLog.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/web/WebView.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::test {

// An AppDelegate that notes, in order, each poll and each command that reaches the method of its name ("poll",
// "about", ...) in `calls`. The poll still runs; the commands, most of them work still to come, do not.
class WatchedAppDelegate final : public shell::AppDelegate {
public:
    using AppDelegate::AppDelegate;

    std::vector<std::string> calls;

    int count(std::string_view name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

    void poll() override
    {
        calls.emplace_back("poll");
        AppDelegate::poll();
    }

    void about() override { calls.emplace_back("about"); }
    void preferences() override { calls.emplace_back("preferences"); }
    void showMetadata() override { calls.emplace_back("showMetadata"); }
    void toggleTray() override { calls.emplace_back("toggleTray"); }
    void togglePause() override { calls.emplace_back("togglePause"); }
    void settings() override { calls.emplace_back("settings"); }
    void showCompression() override { calls.emplace_back("showCompression"); }
    void useV2() override { calls.emplace_back("useV2"); }
    void useV1() override { calls.emplace_back("useV1"); }
    void browseMovies() override { calls.emplace_back("browseMovies"); }
    void browseTV() override { calls.emplace_back("browseTV"); }
    void showCollectionAssistant() override { calls.emplace_back("showCollectionAssistant"); }
    void showWishlist() override { calls.emplace_back("showWishlist"); }
    void refresh() override { calls.emplace_back("refresh"); }
    void showHistory() override { calls.emplace_back("showHistory"); }
    void showDecryption() override { calls.emplace_back("showDecryption"); }
    void showBackups() override { calls.emplace_back("showBackups"); }
    void showHelp() override { calls.emplace_back("showHelp"); }
    void setupGuide() override { calls.emplace_back("setupGuide"); }
    void openSupport() override { calls.emplace_back("openSupport"); }
    void openPrivacy() override { calls.emplace_back("openPrivacy"); }
    void showShortcuts() override { calls.emplace_back("showShortcuts"); }
    void openSourceNotices() override { calls.emplace_back("openSourceNotices"); }
    void openMovies() override { calls.emplace_back("openMovies"); }
    void openTV() override { calls.emplace_back("openTV"); }
    void openMusic() override { calls.emplace_back("openMusic"); }
    void openExtras() override { calls.emplace_back("openExtras"); }
    void openStaging() override { calls.emplace_back("openStaging"); }
    void browseDuplicates() override { calls.emplace_back("browseDuplicates"); }
    void avr() override { calls.emplace_back("avr"); }
    void checkUpdates() override { calls.emplace_back("checkUpdates"); }
};

// One UI kit on the test's clock and queue. A second one made after the first is gone finds the window frames
// the first saved.
struct ShellKit {
    ShellKit(platform::MainQueue& queue, platform::Clock& clock, const std::filesystem::path& defaultsFile)
        : defaults(defaultsFile)
        , kit({backend, queue, journal, answers, clock, defaults})
        , web(queue, workers, &journal)
    {
    }

    platform::HeadlessUiBackend backend;
    platform::UiJournal journal{std::nullopt, platform::UiJournal::Memory::Keep};
    platform::UiAnswers answers;
    platform::UserDefaults defaults;
    platform::UiKit kit;
    // Real threads: page loads and status requests meet real sockets; their replies wait in the manual queue.
    platform::ThreadWorkerPool workers{2};
    platform::WebContext web;
    platform::RecordingLog log{"corvanesuite.mac", "Shell"};

    // The controller's services on this kit.
    shell::ShellServices services(shell::RuntimeValues runtime = {}, platform::Bundle bundle = {})
    {
        return shell::ShellServices{kit, web, workers, log, std::move(runtime), std::move(bundle)};
    }
};

// The controller on a fresh kit for each run of the application. The runtime values name no engine address, so
// its page load and status requests fail at once without touching the network; the engine agents' jobs wait in
// shellWorkers() and run only when a test runs them.
class ShellKitTest : public SandboxedTest {
protected:
    ShellKitTest()
    {
        environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string());
        reopenKit();
    }

    // Replaces the kit (and the controller) with fresh ones, as a new run of the application would.
    void reopenKit(shell::RuntimeValues runtime = {}, platform::Bundle bundle = {})
    {
        controller_.reset();
        kit_.reset();
        auto defaultsFile = platform::UserDefaults::fileForDomain("corvanesuite.mac");
        EXPECT_TRUE(defaultsFile.has_value());
        kit_ = std::make_unique<ShellKit>(queue_, clock_, defaultsFile.value_or(sandbox().path("unused.json")));
        controller_ = std::make_unique<WatchedAppDelegate>(shell::ShellServices{
            kit_->kit, kit_->web, shellWorkers_, kit_->log, std::move(runtime), std::move(bundle)});
    }

    // What the application's first run does: the controller's launch, then whatever it posted.
    void launch()
    {
        controller().applicationDidFinishLaunching(app());
        queue_.runUntilIdle();
    }

    platform::ManualClock& clock() { return clock_; }
    platform::ManualMainQueue& queue() { return queue_; }
    platform::UiKit& kit() { return kit_->kit; }
    platform::WebContext& web() { return kit_->web; }
    ShellKit& shellKit() { return *kit_; }
    platform::ManualWorkerPool& shellWorkers() { return shellWorkers_; }
    platform::Application& app() { return kit_->kit.application(); }
    platform::UiAnswers& answers() { return kit_->answers; }
    std::vector<std::string> journalLines() const { return kit_->journal.lines(); }
    WatchedAppDelegate& controller() { return *controller_; }
    void destroyController() { controller_.reset(); }

private:
    ScopedEnvironment environment_;
    platform::ManualClock clock_;
    platform::ManualMainQueue queue_{clock_};
    platform::ManualWorkerPool shellWorkers_;
    std::unique_ptr<ShellKit> kit_;
    std::unique_ptr<WatchedAppDelegate> controller_;
};

} // namespace cvii::test
