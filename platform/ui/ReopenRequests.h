// Bringing a running copy of an application forward instead of starting a second one. Each windowed program's
// session listens on a socket named after its own executable and this user; opening that executable the ordinary
// way (Workspace's openOrReopenApplication) first knocks there, and a copy that answers is told to come forward:
// the application's reopen (its delegate's applicationShouldHandleReopen, as a click on its Dock icon).
//
// The socket is a Linux abstract one (nothing on disk, gone with its process) named
// "cvii-reopen-<uid>-<SHA-256 of the executable's canonical path, first 32 hex digits>". The name is not a secret:
// both sides check the kernel's credentials of the other end, so only a process of the same user is ever told to
// come forward or believed to be the running copy. A knock carries no data; the connection is the request.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/Result.h"
#include "common/UniqueFd.h"
#include "platform/core/MainQueue.h"

namespace cvii::platform {

// The socket name for `executable` (a canonical path) and this user, without the abstract namespace's leading NUL.
std::string reopenSocketName(const std::filesystem::path& executable);

// Listens for reopen requests addressed to `executable` while it exists. Each readable turn of the socket (on the
// main queue, in the default mode: a request made during a modal session waits for its end) accepts every waiting
// connection; when at least one comes from this user, `onRequest` is called once. Connections of other users are
// closed unanswered. Made, used and destroyed on the main thread; the queue must outlive it.
class ReopenListener {
public:
    // Errors: domain "POSIX"; EADDRINUSE when another process already listens for `executable` (another copy
    // started as a new instance, or a process of another user holding the name).
    static Result<std::unique_ptr<ReopenListener>> start(
        const std::filesystem::path& executable, MainQueue& queue, std::function<void()> onRequest);

    ReopenListener(const ReopenListener&) = delete;
    ReopenListener& operator=(const ReopenListener&) = delete;
    ~ReopenListener();

private:
    ReopenListener(UniqueFd socket, MainQueue& queue, std::function<void()> onRequest);
    void acceptWaiting();

    UniqueFd socket_;
    MainQueue& queue_;
    std::function<void()> onRequest_;
    WatchId watch_ = 0;
};

// Knocks for a running copy of `executable` (a canonical path): true when a process of this user listens for it and
// has taken the request, false when none does (nothing listens, the listener belongs to another user, or it cannot
// be reached). Does not wait for the copy to come forward. Any thread.
bool askRunningCopyToReopen(const std::filesystem::path& executable);

// This process's own executable, as the kernel names it (/proc/self/exe); empty when it cannot be read.
std::filesystem::path ownExecutable();

} // namespace cvii::platform
