// The workspace: "open this address with its default handler" (the user's browser for web pages, the mail
// program for mailto: addresses), files shown with their default handler, and applications opened as new
// instances with a source that reports when the instance ends, or the ordinary way, which brings a running copy
// forward instead.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/Process.h"
#include "common/Result.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/ui/UiJournal.h"

namespace cvii::platform {

// Records the open in the journal ("workspace-open" with "url"), then hands `url` to xdg-open (its path from the
// system program table), started in the background and reaped when it ends; the call does not wait. False when
// xdg-open could not be started.
bool openURL(std::string_view url, UiJournal& journal);

// Shows the file or folder at `path` with its default handler (a folder in the file manager): recorded as
// "workspace-open" with its file address, then handed to xdg-open like openURL. False when xdg-open could not be
// started.
bool openFile(const std::filesystem::path& path, UiJournal& journal);

// The file address of an absolute path: "file://" and the path with every byte outside the unreserved set and "/"
// percent-encoded.
std::string fileURL(const std::filesystem::path& path);

// Watches a process that this process started and reports its end once, on the main queue, in the common modes.
// The process's pidfd is watched on the queue (no thread, no SIGCHLD handler); when it becomes readable the
// process is reaped and the handler gets its status: the exit status, 128 + N for a process killed by signal N, or
// -1 when its status was lost. A process that had already gone when the source was made is reported on the next
// turn of the queue. Made, used and destroyed on the main thread. Destroying the source before the end cancels the
// report and leaves the process running (it is reaped in the background whenever it ends).
class ProcessExitSource {
public:
    using Handler = std::function<void(int status)>;

    ProcessExitSource(ChildProcess child, MainQueue& queue, Handler handler);
    ProcessExitSource(const ProcessExitSource&) = delete;
    ProcessExitSource& operator=(const ProcessExitSource&) = delete;
    ~ProcessExitSource();

    pid_t pid() const { return pid_; }
    // True once the handler has been called (it may destroy the source from inside itself).
    bool delivered() const { return delivered_; }

private:
    void deliver();

    MainQueue& queue_;
    std::optional<ChildProcess> child_;
    pid_t pid_ = -1;
    Handler handler_;
    WatchId watch_ = 0;
    bool delivered_ = false;
    LifetimeToken lifetime_;
};

// Opens the application bundle at `bundle` as a new instance: its executable ("<bundle>/Contents/MacOS/<name>",
// the name from its Info.plist's CFBundleExecutable, else the bundle's name without its extension) is started by
// absolute path with `arguments`, this process's environment, standard streams on /dev/null and its own session,
// so that it lives on when this process ends. Records "workspace-open" with "url" (the bundle's file address) and
// "arguments" first. Answers the source that reports the instance's end through `onExit` on `queue` (see
// ProcessExitSource). Errors: domain "Bundle" when the bundle names no usable executable, "POSIX" when the
// executable cannot be started (missing, not executable, ...); `onExit` is never called then. Main thread.
Result<std::unique_ptr<ProcessExitSource>> openApplication(
    const std::filesystem::path& bundle,
    const std::vector<std::string>& arguments,
    MainQueue& queue,
    UiJournal& journal,
    ProcessExitSource::Handler onExit);

// Opens the application bundle at `bundle` the ordinary way, as a person opening it does: when a copy of its
// executable already runs for this user and listens (its UiSession does; see ReopenRequests.h), that copy is told to
// come forward and nothing is started: the answer is nullptr. Otherwise as openApplication without arguments; the
// source reports the new instance's end through `onExit`. Records "workspace-open" with "url" and "arguments"
// (empty), and "reopened": true when a running copy was told. Errors as openApplication's. Main thread.
Result<std::unique_ptr<ProcessExitSource>> openOrReopenApplication(
    const std::filesystem::path& bundle, MainQueue& queue, UiJournal& journal, ProcessExitSource::Handler onExit);

} // namespace cvii::platform
