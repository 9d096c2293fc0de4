#include "tests/support/XvfbDisplay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/WaitScale.h"

namespace cvii::test {

namespace {

using namespace std::chrono_literals;

// Reads the display number Xvfb writes to its -displayfd once it accepts connections; empty after `limit`.
std::string readDisplayNumber(int fd, std::chrono::milliseconds limit)
{
    std::string text;
    const auto deadline = test::deadlineIn(limit);
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return {};
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[32];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            return {};
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    text.resize(text.find('\n'));
    return text;
}

bool waitFor(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = test::deadlineIn(limit);
    do {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace

std::unique_ptr<XvfbDisplay> XvfbDisplay::start()
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for Xvfb's display number";
        return nullptr;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test process that dies without ending its server (an abort, a timeout's kill) takes it along.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(pipeFds[1], 3); // clears close-on-exec on the copy
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execlp(
            "Xvfb",
            "Xvfb",
            "-displayfd",
            "3",
            "-screen",
            "0",
            "1920x1080x24",
            "-nolisten",
            "tcp",
            "-noreset",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        ADD_FAILURE() << "Xvfb could not be started";
        return nullptr;
    }
    const std::string number = readDisplayNumber(pipeFds[0], 20s);
    ::close(pipeFds[0]);
    std::unique_ptr<XvfbDisplay> display(new XvfbDisplay(pid, ":" + number));
    if (number.empty()) {
        ADD_FAILURE() << "Xvfb did not report a display (is the xvfb package installed?)";
        return nullptr;
    }
    ::setenv("DISPLAY", display->name_.c_str(), 1); // NOLINT(concurrency-mt-unsafe): set before any thread asks
    ::setenv("GDK_BACKEND", "x11", 1); // NOLINT(concurrency-mt-unsafe)
    return display;
}

XvfbDisplay::XvfbDisplay(pid_t pid, std::string name)
    : pid_(pid)
    , name_(std::move(name))
{
}

void XvfbDisplay::kill()
{
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        waitFor(pid_, 10s);
        reaped_ = true;
    }
}

XvfbDisplay::~XvfbDisplay()
{
    if (reaped_) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!waitFor(pid_, 2s)) {
        ::kill(pid_, SIGKILL);
        waitFor(pid_, 10s);
    }
}

} // namespace cvii::test
