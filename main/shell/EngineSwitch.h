// The engine version switch of a legacy installation: the engine's own "switch_engine.py" run by the configured
// scripting interpreter, each run on a thread of its own (a script that hangs never holds a shared worker), its
// combined output shown in the controller's alert, followed by a poll so that the dashboard shows the new engine.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/Process.h"
#include "common/Result.h"
#include "main/shell/CollaboratorHost.h"
#include "platform/core/Lifetime.h"

namespace cvii::platform {
class MainQueue;
} // namespace cvii::platform

namespace cvii::shell {

// The most output of one switch that is kept for the alert; the rest is read and dropped.
inline constexpr std::size_t kEngineSwitchOutputLimit = 1 << 20;

// What the user is told when a switch has ended.
struct EngineSwitchReport {
    std::string text;
    bool poll = false; // the script ran: the engine's state may have changed
};

// The report of a run: a start failure shows its error text and asks for no poll; a run that ended shows what the
// script printed when that is UTF-8 text, else "Version switch finished" after a status of 0 and "The version switch
// did not finish." after any other ending, as also for a failed run that printed nothing. Output cut at
// kEngineSwitchOutputLimit is first cut back to the last whole character, so text longer than the limit is still
// shown as text.
EngineSwitchReport engineSwitchReport(const Result<ProcessOutcome>& run);

// Main thread only, apart from the switch threads it starts.
class EngineSwitch {
public:
    class Host : public CollaboratorHost {
    public:
        virtual void alert(std::string_view text) = 0;
        virtual void poll() = 0;
    };

    // `interpreter`: the configured scripting interpreter's path; `runtime`: the folder of "switch_engine.py".
    EngineSwitch(
        std::filesystem::path interpreter, std::filesystem::path runtime, platform::MainQueue& mainQueue, Host& host);

    // Starts the switch to `version` ("1" or "2") and returns at once. The script runs as `interpreter -E -s -B
    // <runtime>/switch_engine.py <version>` with the application's environment, working folder and standard input,
    // its standard output and error in one pipe, without a time limit. Its report reaches the Host on the main
    // queue, unless this EngineSwitch has gone by then. Switches asked for in quick succession run side by side.
    void start(std::string_view version);

private:
    std::filesystem::path interpreter_;
    std::filesystem::path runtime_;
    platform::MainQueue& mainQueue_;
    Host& host_;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::shell
