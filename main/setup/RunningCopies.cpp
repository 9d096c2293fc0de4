#include "main/setup/RunningCopies.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/Files.h"

namespace cvii::setup {

namespace fs = std::filesystem;

namespace {

constexpr auto kSlice = std::chrono::milliseconds(50);
constexpr std::string_view kDeletedMarker = " (deleted)";
// /proc/<pid>/stat is one line: the command name is at most 64 bytes, the other 51 fields are numbers.
constexpr std::size_t kMaxStatBytes = 4096;

int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

bool pidfdReadable(int pidfd)
{
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The text of /proc/<pid>/exe; empty when it cannot be read (another user's process, a kernel thread, a zombie).
std::string executableOf(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool namesExecutable(std::string_view text, const fs::path& executable)
{
    if (text == executable.native()) {
        return true;
    }
    // A copy whose executable was removed or replaced by the upgrade still runs the installed application.
    return text.ends_with(kDeletedMarker) && text.substr(0, text.size() - kDeletedMarker.size()) == executable.native();
}

bool ownedByThisUser(pid_t pid)
{
    struct stat info{};
    const std::string folder = "/proc/" + std::to_string(pid);
    return ::stat(folder.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// The parent's process id from /proc/<pid>/stat ("<pid> (<name>) <state> <parent> ..."; the name may hold spaces
// and parentheses, so the fields are counted from its last ")"); nothing when it cannot be read.
std::optional<pid_t> parentOf(pid_t pid)
{
    const auto text = readRegularFile("/proc/" + std::to_string(pid) + "/stat", kMaxStatBytes, Links::Refuse);
    if (!text) {
        return std::nullopt;
    }
    const std::size_t nameEnd = text->rfind(')');
    // ") " then one state letter and a space.
    if (nameEnd == std::string::npos || nameEnd + 4 >= text->size()) {
        return std::nullopt;
    }
    const char* first = text->data() + nameEnd + 4;
    const char* last = text->data() + text->size();
    pid_t parent = 0;
    const auto [end, failure] = std::from_chars(first, last, parent);
    if (failure != std::errc() || end == first || (end != last && *end != ' ')) {
        return std::nullopt;
    }
    return parent;
}

} // namespace

RunningAppCopy::RunningAppCopy(pid_t pid, UniqueFd pidfd)
    : pid_(pid)
    , pidfd_(std::move(pidfd))
{
}

std::unique_ptr<RunningAppCopy> RunningAppCopy::find(pid_t pid, const fs::path& executable)
{
    // The pidfd first: once it is open, a process that has not ended since is the one /proc shows under `pid`.
    UniqueFd pidfd(openPidfd(pid));
    if (!pidfd.valid() || !ownedByThisUser(pid) || !namesExecutable(executableOf(pid), executable) ||
        pidfdReadable(pidfd.get())) {
        return nullptr;
    }
    return std::unique_ptr<RunningAppCopy>(new RunningAppCopy(pid, std::move(pidfd)));
}

bool RunningAppCopy::isTerminated() const
{
    return pidfdReadable(pidfd_.get());
}

bool RunningAppCopy::terminate()
{
    return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGTERM, nullptr, 0U) == 0;
}

fs::path installedApplicationExecutable(const fs::path& home)
{
    const fs::path path =
        (home / "Applications" / "Corvane II.app" / "Contents" / "MacOS" / "CorvaneII").lexically_normal();
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved;
}

std::vector<std::unique_ptr<RunningAppCopy>> runningAppCopies(const fs::path& executable)
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        pid_t pid = 0;
        const auto [last, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (failure == std::errc() && last == name.data() + name.size() && pid > 0 && pid != ::getpid()) {
            pids.push_back(pid);
        }
    }
    std::sort(pids.begin(), pids.end());
    std::vector<std::unique_ptr<RunningAppCopy>> found;
    for (const pid_t pid : pids) {
        if (auto copy = RunningAppCopy::find(pid, executable)) {
            found.push_back(std::move(copy));
        }
    }
    // A process whose parent runs the executable too (this process included) belongs to that copy: most often
    // the child of a spawn or fork that has not yet replaced its program, which shows the parent's executable for
    // that moment. It is no copy of its own; it ends with its parent or soon runs another program.
    std::vector<pid_t> running; // in order, as `found` is
    for (const auto& copy : found) {
        running.push_back(copy->pid());
    }
    if (namesExecutable(executableOf(::getpid()), executable)) {
        running.insert(std::upper_bound(running.begin(), running.end(), ::getpid()), ::getpid());
    }
    std::vector<std::unique_ptr<RunningAppCopy>> copies;
    for (auto& copy : found) {
        const std::optional<pid_t> parent = parentOf(copy->pid());
        if (!parent || !std::binary_search(running.begin(), running.end(), *parent)) {
            copies.push_back(std::move(copy));
        }
    }
    return copies;
}

bool closeUpgradeApplications(
    const std::vector<UpgradeClosingApplication*>& apps,
    std::chrono::milliseconds timeout,
    platform::MainQueue* mainQueue)
{
    const auto allEnded = [&apps] {
        return std::all_of(
            apps.begin(), apps.end(), [](const UpgradeClosingApplication* app) { return app->isTerminated(); });
    };
    for (UpgradeClosingApplication* app : apps) {
        if (!app->isTerminated()) {
            static_cast<void>(app->terminate()); // a request that was not delivered shows as a copy still running
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool onMainThread = mainQueue != nullptr && mainQueue->isMainThread();
    for (;;) {
        if (allEnded()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        const auto slice = std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now);
        if (onMainThread) {
            mainQueue->runFor(std::chrono::duration_cast<platform::MainQueue::Duration>(slice));
        } else {
            std::this_thread::sleep_for(slice);
        }
    }
    return allEnded();
}

} // namespace cvii::setup
