// A recording stand-in for the entry's environment and the setup-and-upgrade services.
//
// Everything the entry does through them lands, in order, in one trace of short lines, with the home folder
// written as "HOME" and the bundle as "BUNDLE":
//   "update <home> <mode> test|live", "window", "active <pid> <identity>", "initialize <bundle> <home>",
//   "verify <bundle>", "prepare <home>", "open <executable> <arguments...>", "alert <message>",
//   "help-navigation", "dashboard-navigation", "menu", "application".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "main/entry/EntryEnvironment.h"
#include "platform/testing/RecordingLog.h"

namespace cvii::test {

// Each method records its line first and then returns the scripted answer, so a call scripted to
// fail still shows up in the trace. The trace is borrowed, so its owner must outlive this object.
class FakeUpgradeServices final : public setup::UpgradeServices {
public:
    FakeUpgradeServices(std::vector<std::string>& trace, std::function<std::string(const std::filesystem::path&)> name)
        : trace_(trace)
        , name_(std::move(name))
    {
    }

    // Scripted answers.
    Result<int> upgradeOutcome = 0;
    // The answers are read during each call, so a test can change them up to the moment the entry
    // asks.
    bool upgradeIsLive = false;
    Status initializeOutcome;
    // Nothing is created at this path; it is only handed back, so a test that wants to read from
    // it has to set a path of its own.
    Result<std::filesystem::path> resourcesOutcome = std::filesystem::path("/resources/First Launch.zip");
    Status prepareOutcome;

    Result<int> updateExistingInstallation(
        const std::filesystem::path& home, std::string_view mode, setup::TestMode test) override
    {
        // A test mode other than On is written as "live".
        trace_.push_back(
            "update " + name_(home) + " " + std::string(mode) + (test == setup::TestMode::On ? " test" : " live"));
        return upgradeOutcome;
    }
    int showUpgradeProgress(const setup::UpgradeWork& work) override
    {
        // Recorded before the work runs, so whatever the work itself records comes after "window".
        // The work runs inside this call, not in the background.
        trace_.push_back("window");
        const Result<int> outcome = work();
        // Failed work gives 1 and its error is dropped; successful work passes its own number
        // through, so a result of 3 stays 3.
        return outcome ? *outcome : 1;
    }
    bool activeUpgradeProcess(pid_t pid, std::string_view identity) override
    {
        trace_.push_back("active " + std::to_string(pid) + " " + std::string(identity));
        return upgradeIsLive;
    }
    Status initializeFirstLaunch(const platform::Bundle& bundle, const std::filesystem::path& home) override
    {
        trace_.push_back("initialize " + name_(bundle.bundlePath) + " " + name_(home));
        return initializeOutcome;
    }
    Result<std::filesystem::path> verifiedBootstrapResources(const platform::Bundle& bundle) override
    {
        trace_.push_back("verify " + name_(bundle.bundlePath));
        return resourcesOutcome;
    }
    Status prepareFirstLaunchWithProgress(const std::filesystem::path& home) override
    {
        trace_.push_back("prepare " + name_(home));
        return prepareOutcome;
    }

private:
    std::vector<std::string>& trace_;
    std::function<std::string(const std::filesystem::path&)> name_;
};

class FakeEntryEnvironment final : public entry::EntryEnvironment {
public:
    // The lambda captures this while home_ and bundle_ are still to be built, which works because
    // it is called only when a service records a line. The environment must stay at its address,
    // since services keeps both that pointer and a reference to trace.
    FakeEntryEnvironment(std::filesystem::path home, const std::filesystem::path& executable)
        : services(trace, [this](const std::filesystem::path& path) { return nameOf(path); })
        , home_(std::move(home))
        , bundle_(platform::Bundle::forExecutable(executable))
    {
    }

    // Scripted answers.
    int helpNavigationStatus = 11;
    // The four statuses differ by default (11, 12, 13 and 7), so the returned number alone tells
    // which hook ran.
    int dashboardNavigationStatus = 12;
    int menuStatus = 13;
    int applicationStatus = 7;
    bool openStarts = true;
    bool runningCopy = false; // a running copy takes the knock

    // What happened.
    std::vector<std::string> trace;
    // Keeps the full alerts, as the trace holds only their messages.
    std::vector<entry::ModalAlert> alerts;
    std::vector<ProcessSpec> programs;
    std::vector<std::pair<std::string, std::string>> logsMade; // subsystem, category
    // Overwritten by each upgradeServices call, so it shows the arguments of the latest one.
    std::vector<std::string> argumentsGivenToServices;
    int knocks = 0; // at a running copy
    // Empty until one of the four run hooks is called, then the values given to the latest.
    std::optional<shell::RuntimeValues> runtimeSeen;
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    FakeUpgradeServices services;

    // "HOME" and "BUNDLE" for those two folders (and paths below them), other paths unchanged.
    std::string nameOf(const std::filesystem::path& path) const
    {
        const std::string text = path.string();
        // The home folder is tried first, so a bundle inside it is named through "HOME": with the
        // home /tmp/h and the bundle /tmp/h/A.app, the bundle comes out as "HOME/A.app".
        for (const auto& [folder, name] :
             {std::pair{home_.string(), "HOME"}, {bundle_.bundlePath.string(), "BUNDLE"}}) {
            // An empty folder has to be skipped because every text starts with the empty string,
            // so its name would be put before any path.
            if (!folder.empty() && text.starts_with(folder)) {
                return name + text.substr(folder.size());
            }
        }
        return text;
    }

    Streams& streams() override { return streams_; }
    std::filesystem::path homeFolder() override { return home_; }
    const platform::Bundle& bundle() override { return bundle_; }
    std::unique_ptr<platform::Log> makeLog(std::string_view subsystem, std::string_view category) override
    {
        logsMade.emplace_back(subsystem, category);
        return std::make_unique<platform::RecordingLog>(std::string(subsystem), std::string(category));
    }
    setup::UpgradeServices& upgradeServices(const entry::StartValues& values) override
    {
        argumentsGivenToServices = values.upgradeArguments;
        return services;
    }
    bool reopenRunningCopy() override
    {
        // Knocks are only counted and leave no line in the trace.
        ++knocks;
        return runningCopy;
    }
    void showModalAlert(const entry::ModalAlert& alert) override
    {
        trace.push_back("alert " + alert.message);
        alerts.push_back(alert);
    }
    Result<ProcessOutcome> runProgram(const ProcessSpec& spec) override
    {
        // The executable is written as it is; only the arguments go through nameOf. Running
        // /usr/bin/open on the bundle gives "open /usr/bin/open BUNDLE".
        std::string line = "open " + spec.executable.string();
        for (const auto& argument : spec.arguments) {
            line += " " + nameOf(argument);
        }
        trace.push_back(line);
        programs.push_back(spec);
        // Checked after the recording, so a program that fails to start is still in trace and
        // programs. The 2 is ENOENT, to match the message.
        if (!openStarts) {
            return Error{"POSIX", 2, "No such file or directory"};
        }
        return ProcessOutcome{};
    }
    int runHelpNavigationSelfTest(const shell::RuntimeValues& runtime) override
    {
        return hook("help-navigation", runtime, helpNavigationStatus);
    }
    int runDashboardNavigationSelfTest(const shell::RuntimeValues& runtime) override
    {
        return hook("dashboard-navigation", runtime, dashboardNavigationStatus);
    }
    int runMenuSelfTest(const shell::RuntimeValues& runtime) override { return hook("menu", runtime, menuStatus); }
    int runApplication(const shell::RuntimeValues& runtime) override
    {
        return hook("application", runtime, applicationStatus);
    }

private:
    // Stands behind the four run hooks: it starts nothing, keeps a copy of the runtime values and
    // returns the scripted status at once.
    int hook(const std::string& name, const shell::RuntimeValues& runtime, int status)
    {
        trace.push_back(name);
        runtimeSeen = runtime;
        return status;
    }

    std::filesystem::path home_;
    platform::Bundle bundle_;
    Streams streams_{in, out, err};
};

} // namespace cvii::test
