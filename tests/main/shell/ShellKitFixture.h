// The application controller on a UI kit with a manual clock and queue, its journal kept in memory and its user
// defaults in the test's sandbox (through XDG_CONFIG_HOME); what its polls and commands did is read from the journal.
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
// shellWorkers() and run only when a test runs them. Library windows and help pages load from the engine's fixed
// port all the same: a test that opens them holds the port8778 lock (tests/main/shell/CMakeLists.txt), or another
// test's stand-in there would hear them.
class ShellKitTest : public SandboxedTest {
protected:
    ShellKitTest()
    {
        environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string());
        reopenKit();
    }

    // Replaces the kit (and the controller) with fresh ones, as a new run of the application would.
    // `makePlayer` makes the player window's player (by default the application's own).
    void reopenKit(
        shell::RuntimeValues runtime = {},
        platform::Bundle bundle = {},
        shell::PlayerFactory makePlayer = shell::makeLibmpvPlayer)
    {
        controller_.reset();
        kit_.reset();
        auto defaultsFile = platform::UserDefaults::fileForDomain("corvanesuite.mac");
        EXPECT_TRUE(defaultsFile.has_value());
        kit_ = std::make_unique<ShellKit>(queue_, clock_, defaultsFile.value_or(sandbox().path("unused.json")));
        controller_ = std::make_unique<shell::AppDelegate>(shell::ShellServices{
            kit_->kit,
            kit_->web,
            shellWorkers_,
            kit_->log,
            std::move(runtime),
            std::move(bundle),
            std::move(makePlayer)});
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
    std::vector<OrderedJson> journalEvents() const { return kit_->journal.events(); }
    // The polls so far: each one sends the tray's state to the dashboard page once (a "script" line).
    int polls() const
    {
        const auto events = journalEvents();
        return static_cast<int>(std::count_if(events.begin(), events.end(), [](const OrderedJson& event) {
            return event.value("event", "") == "script" &&
                event.value("script", "").starts_with("window.updateTrayControl?.(");
        }));
    }
    shell::AppDelegate& controller() { return *controller_; }
    void destroyController() { controller_.reset(); }

private:
    ScopedEnvironment environment_;
    platform::ManualClock clock_;
    platform::ManualMainQueue queue_{clock_};
    platform::ManualWorkerPool shellWorkers_;
    std::unique_ptr<ShellKit> kit_;
    std::unique_ptr<shell::AppDelegate> controller_;
};

} // namespace cvii::test
