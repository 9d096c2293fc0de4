// Running copies of the installed application, and asking them to quit.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <sys/types.h>

#include "common/UniqueFd.h"
#include "platform/core/MainQueue.h"

namespace cvii::setup {

// Something that has a process which can report whether it has ended and can be asked to end.
class UpgradeClosingApplication {
public:
    UpgradeClosingApplication() = default;
    UpgradeClosingApplication(const UpgradeClosingApplication&) = delete;
    UpgradeClosingApplication& operator=(const UpgradeClosingApplication&) = delete;
    virtual ~UpgradeClosingApplication() = default;

    // The process has ended.
    virtual bool isTerminated() const = 0;
    // Asks the application to quit in its ordinary way; returns whether the request was delivered.
    virtual bool terminate() = 0;
};

// A process of this user found running the installed application's executable, held through a pidfd so that no
// request ever reaches a process that later got the same id.
class RunningAppCopy final : public UpgradeClosingApplication {
public:
    // The process `pid` when it runs `executable` (as /proc/<pid>/exe names it, also when that file has since
    // been removed or replaced) and belongs to this user; nullptr otherwise, also when it has ended.
    static std::unique_ptr<RunningAppCopy> find(pid_t pid, const std::filesystem::path& executable);

    pid_t pid() const { return pid_; }
    // The pidfd is readable once the process has ended.
    bool isTerminated() const override;
    // SIGTERM through the pidfd: the application quits as its Quit command would.
    bool terminate() override;

private:
    RunningAppCopy(pid_t pid, UniqueFd pidfd);

    pid_t pid_;
    UniqueFd pidfd_;
};

// The installed application's executable in `home`: "Applications/Corvane II.app/Contents/MacOS/CorvaneII",
// lexically normal, with the symbolic links of the part that exists resolved (as /proc/<pid>/exe names files).
std::filesystem::path installedApplicationExecutable(const std::filesystem::path& home);

// The running copies of `executable` other than this process, in process-id order. A process whose parent runs
// `executable` too (this process included) belongs to that parent and is not listed: such is the child of a fork or
// spawn that has not yet started its own program.
std::vector<std::unique_ptr<RunningAppCopy>> runningAppCopies(const std::filesystem::path& executable);

// Asks every element that has not ended to quit, once, then waits until all have ended or `timeout` has passed
// since the requests. On the main thread of `mainQueue` (when one is given) the queue runs in its default mode in
// slices of 0.05 seconds while waiting, so the application's own work goes on; elsewhere the thread sleeps in such
// slices. Returns whether every element has ended; an empty list returns true at once.
bool closeUpgradeApplications(
    const std::vector<UpgradeClosingApplication*>& apps,
    std::chrono::milliseconds timeout = std::chrono::seconds(10),
    platform::MainQueue* mainQueue = nullptr);

} // namespace cvii::setup
