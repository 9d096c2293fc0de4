// Everything the application's entry needs from the process around it, as one narrow seam. The composition root
// (main.cpp) provides the real one; tests provide a recording one.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Process.h"
#include "common/Result.h"
#include "common/Streams.h"
#include "main/setup/UpgradeServices.h"
#include "main/shell/RuntimeValues.h"
#include "platform/core/Log.h"
#include "platform/system/Bundle.h"

namespace cvii::entry {

// An application-modal alert with one button, shown before any window of the application exists.
struct ModalAlert {
    std::string message;
    std::string informativeText;
    std::string button;

    friend bool operator==(const ModalAlert&, const ModalAlert&) = default;
};

// The values the entry makes before anything else runs; they live until the process ends.
struct StartValues {
    std::unique_ptr<platform::Log> upgradeLog; // subsystem "corvanesuite.mac", category "Upgrade"
    std::vector<std::string> upgradeArguments; // the process arguments, the executable path first
};

// Every method is called on the main thread, by the entry only.
class EntryEnvironment {
public:
    EntryEnvironment() = default;
    EntryEnvironment(const EntryEnvironment&) = delete;
    EntryEnvironment& operator=(const EntryEnvironment&) = delete;
    virtual ~EntryEnvironment() = default;

    // The process's standard streams.
    virtual Streams& streams() = 0;
    // The current user's home folder.
    virtual std::filesystem::path homeFolder() = 0;
    // The application's own bundle (empty paths when the executable is not inside one).
    virtual const platform::Bundle& bundle() = 0;

    // A logger for `subsystem` and `category`.
    virtual std::unique_ptr<platform::Log> makeLog(std::string_view subsystem, std::string_view category) = 0;
    // The setup-and-upgrade services, which log to `values.upgradeLog` and look at `values.upgradeArguments`.
    // Called once, right after the start values are made; `values` outlives the services' use.
    virtual setup::UpgradeServices& upgradeServices(const StartValues& values) = 0;

    // Knocks at a running copy of this program (platform/ui/ReopenRequests.h): true when one took the request, and
    // then brings its main window forward itself.
    virtual bool reopenRunningCopy() = 0;

    // Shows `alert` modally and returns when the user has dismissed it.
    virtual void showModalAlert(const ModalAlert& alert) = 0;
    // Runs a program and waits for it. Errors: only a failure to start it.
    virtual Result<ProcessOutcome> runProgram(const ProcessSpec& spec) = 0;

    // The interface self-tests of the windowed shell. Each writes its own result line and returns the exit
    // status, 0 or 1.
    virtual int runHelpNavigationSelfTest(const shell::RuntimeValues& runtime) = 0;
    virtual int runDashboardNavigationSelfTest(const shell::RuntimeValues& runtime) = 0;
    virtual int runMenuSelfTest(const shell::RuntimeValues& runtime) = 0;

    // Makes the application controller with `runtime`, runs the windowed application and returns its exit
    // status once the run ends.
    virtual int runApplication(const shell::RuntimeValues& runtime) = 0;
};

} // namespace cvii::entry
