// The application controller, launched for real on a manual clock and queue, against the engine stand-in on
// 127.0.0.1:8778, with fake launchctl and xdg-open programs that log their arguments.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/AppDelegate.h"
#include "main/EngineSession.h"
#include "tests/main/ShellKitFixture.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::test {

// Counts the help features handed to library pages; everything else is the real controller.
class DashboardController final : public shell::AppDelegate {
public:
    using AppDelegate::AppDelegate;
    std::vector<std::string> delivered;
    // The base is not called, so the request ends here. The kind is stored as a string of its own
    // because a view may not outlive the call.
    void deliverLibraryHelpFeature(std::string_view kind) override { delivered.emplace_back(kind); }
};

class DashboardTest : public SandboxedTest {
protected:
    static constexpr std::string_view kToken = "s3ss10n-T0ken_value";

    // Runs before make() builds the controller, so the environment and the fake programs are in
    // place by then.
    DashboardTest()
    {
        environment_.set("XDG_CONFIG_HOME", sandbox().path("config").string());
        environment_.set("CORVANE_TEST_ROOT", sandbox().path("system").string());
        // launchctl: logs each run; "print" answers 0 for the labels listed in loaded.txt.
        sandbox().writeFile("launchctl.log", "");
        sandbox().writeFile("loaded.txt", "");
        // The script cuts its second argument down to what follows the last slash, so gui/501/name
        // is looked up as name. The lookup compares whole lines as plain text: a label that is
        // only part of a listed one gets 113. Subcommands other than print succeed.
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
        // The controller was built from parts of the kit, so it has to go first.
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

    // Call this before launch(), controller(), kit() or shellKit(), which dereference pointers
    // that are empty until now. The folder is created first because values is moved from below.
    void make(shell::RuntimeValues values)
    {
        std::filesystem::create_directories(values.support);
        auto defaultsFile = platform::UserDefaults::fileForDomain("corvanesuite.mac");
        kit_ = std::make_unique<ShellKit>(queue_, clock_, defaultsFile.value_or(sandbox().path("unused.json")));
        controller_ =
            std::make_unique<DashboardController>(kit_->kit, kit_->web, std::move(values), platform::Bundle{});
    }

    // The controller's launch, then the queue until `done` holds (real sockets need real time).
    void launch() { controller().applicationDidFinishLaunching(kit_->kit.application()); }

    // The queue runs before done is asked, and done is asked before the deadline is checked, so
    // even a limit of zero gives one full try. The limit is real time: this loop does not advance
    // the manual clock, which is left to nextPollCycle().
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            queue_.runUntilIdle();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // One more turn of the 2-second poll timer.
    void nextPollCycle()
    {
        // This handles only what is ready at once; a reply that comes over a socket needs a pump()
        // afterwards.
        clock_.advance(std::chrono::seconds(2));
        queue_.runUntilIdle();
    }

    // A page that has not begun to load is not loading either, so the URL must be present too.
    bool finishedLoading() { return controller().web().url().has_value() && !controller().web().isLoading(); }

    // Runs `script` in the dashboard page and waits for its result.
    std::optional<Json> evaluate(const std::string& script)
    {
        // The outer optional tells whether the callback ran, the Result whether the script failed,
        // and the inner optional whether it gave a value. Each of these misses returns nullopt,
        // but only the timeout fails the test here.
        std::optional<Result<std::optional<Json>>> result;
        controller().web().evaluateJavaScript(script, [&](Result<std::optional<Json>> value) { result = value; });
        EXPECT_TRUE(pump([&] { return result.has_value(); }));
        if (!result || !*result) {
            return std::nullopt;
        }
        return result->value();
    }

    std::vector<std::string> logLines(std::string_view name)
    {
        std::vector<std::string> lines;
        std::string text = Sandbox::readFile(sandbox().path(name));
        std::size_t start = 0;
        // A closing newline adds no empty last line, while a blank line in the middle is kept.
        // Without a closing newline end is npos, and substr stops at the end of the text.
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
            // A missing field reads as empty. The count covers the whole journal, so a test after
            // a new alert compares it with an earlier count.
            if (event.value("event", "") == "alert" && event.value("informative", "").starts_with(prefix)) {
                ++count;
            }
        }
        return count;
    }

    DashboardController& controller() { return *controller_; }
    platform::UiKit& kit() { return kit_->kit; }
    ShellKit& shellKit() { return *kit_; }

private:
    // The order matters: the queue refers to the clock and the kit is given both, so each is
    // declared after what it uses and destroyed before it.
    ScopedEnvironment environment_;
    platform::ManualClock clock_;
    platform::ManualMainQueue queue_{clock_};
    std::unique_ptr<ShellKit> kit_;
    std::unique_ptr<DashboardController> controller_;
};

} // namespace cvii::test
