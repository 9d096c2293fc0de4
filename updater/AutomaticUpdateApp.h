// The updater's application mode: the launch checks, the progress window with its status line, bar, storage line
// and Cancel button, the worker that takes the update lock and runs the pipeline, and the two ways a run ends (a
// reopen of the installed application, or the failure alert), each recording its outcome in the work folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Result.h"
#include "common/UniqueFd.h"
#include "platform/ui/UiAction.h"
#include "platform/ui/UiApplicationDelegate.h"
#include "updater/UpdateHTTPClient.h"
#include "updater/UpdateRun.h"

namespace cvii::platform {
class Button;
class Label;
class ProgressIndicator;
class ProcessExitSource;
class UiKit;
class Window;
} // namespace cvii::platform

namespace cvii::updater {

inline constexpr const char* kUpdateWindowTitle = "Updating Corvane II";
inline constexpr const char* kUpdateFailureTitle = "CVII could not finish updating";
inline constexpr const char* kUpdateComplete = "Update complete.";
inline constexpr const char* kUpdateReopenFailed = "CVII updated, but could not reopen. Open it from Applications.";
inline constexpr const char* kCancellingUpdate = "Cancelling update…";
inline constexpr const char* kCheckingStorage = "Checking Mac storage…";
inline constexpr std::string_view kCancelAction = "cancelUpdate:";

// How the worker carries out the run: UpdateRun::perform in the application; the window's tests give their own.
using UpdateRunner = std::function<Result<std::filesystem::path>(
    const UpdateRun& run,
    UpdateHTTPClient& client,
    const UpdateStorageReport& storage,
    const UpdateProgressReport& progress)>;

// Main thread, except where a method says otherwise. Made once per process; lives until the application's run has
// returned.
class AutomaticUpdateApp final
    : public platform::ApplicationDelegate
    , public platform::ActionTarget {
public:
    // `arguments` without the program; `home` the user's home folder; `updaterBundle` the running updater's bundle;
    // `runner` the run's work on the worker thread (none: UpdateRun::perform).
    AutomaticUpdateApp(
        platform::UiKit& kit,
        std::vector<std::string> arguments,
        std::filesystem::path home,
        std::filesystem::path updaterBundle,
        UpdateRunner runner = {});
    AutomaticUpdateApp(const AutomaticUpdateApp&) = delete;
    AutomaticUpdateApp& operator=(const AutomaticUpdateApp&) = delete;
    ~AutomaticUpdateApp() override; // waits for the worker

    // The launch checks; when they pass, the window and the worker. When they fail, the application ends at once
    // without a window or a result.
    void applicationDidFinishLaunching(platform::Application& application) override;

    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const platform::ActionSender& sender) override;
    // The Cancel button: accepted until the installation begins.
    void cancel();

    // The views, for tests; null before the window is built.
    platform::Window* window() const { return window_.get(); }
    platform::Label* statusLine() const { return label_.get(); }
    platform::ProgressIndicator* bar() const { return bar_.get(); }
    platform::Label* storageLine() const { return storage_.get(); }
    platform::Button* cancelButton() const { return cancelButton_.get(); }

private:
    void buildWindow();
    void startWorker();
    void work(); // on the worker thread
    // Any thread: hand the views' updates to the main queue.
    void showUpdateProgress(const std::string& message, std::optional<double> fraction, bool cancellable);
    void showUpdateSpace(const UpdateSpace& space);
    void showFailure(const std::string& message);
    void record(std::string_view state, std::string_view message);
    void reopenUpdatedApp(const std::filesystem::path& target);
    void handleUpdateFailure(const Error& error);
    void finish();

    platform::UiKit& kit_;
    std::vector<std::string> arguments_;
    std::filesystem::path home_;
    std::filesystem::path updaterBundle_;
    UpdateRunner runner_;

    std::unique_ptr<platform::Window> window_;
    std::shared_ptr<platform::Label> label_;
    std::shared_ptr<platform::ProgressIndicator> bar_;
    std::shared_ptr<platform::Label> storage_;
    std::shared_ptr<platform::Button> cancelButton_;

    UpdateHTTPClient client_;
    std::optional<std::filesystem::path> work_;
    std::optional<UpdateRun> run_;
    UniqueFd guardFile_; // written by the worker before it hands over; closed by finish() on the main thread
    bool userCancelled_ = false;
    std::atomic<bool> installationBegan_{false};
    bool finished_ = false;
    std::thread worker_;
    std::unique_ptr<platform::ProcessExitSource> reopened_;
};

} // namespace cvii::updater
