#include "tests/support/XvfbDisplay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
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

// Display numbers are drawn at random from [kFirstNumber, kFirstNumber + kNumbers), away from the low numbers a
// desktop and `Xvfb -displayfd` take. Xvfb picking its own number is not enough: it only looks whether the number's
// abstract socket is free, and that lives in the network namespace, while the socket file /tmp/.X11-unix/X<n> (the
// one the web engine's sandbox reaches the server through) is shared by every namespace. A server started for the
// same number in another namespace replaces that file, and ending removes it: the web process then cannot reach its
// display and the application aborts. So a number is reserved first with a lock every program of ours takes the
// same way (benchmarks/support/private-xvfb.sh), and the server inherits the lock and holds it while it lives.
constexpr int kFirstNumber = 100;
constexpr unsigned kNumbers = 800;

unsigned randomNumber()
{
    static std::mt19937 generator{std::random_device{}()};
    return static_cast<unsigned>(generator());
}

// Whether something accepts connections on the socket file at `path`.
bool answers(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true; // cannot tell: leave the number alone
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Reserves display `number`: the lock's descriptor, or -1 when another holds it or a server is on it. A socket
// file nobody answers on (left by a server that was killed) is removed.
int reserveNumber(int number)
{
    const int lock = ::open(XvfbDisplay::reservationFile(number).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) {
        return -1;
    }
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
    const std::string serverLock = "/tmp/.X" + std::to_string(number) + "-lock";
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0 || ::access(serverLock.c_str(), F_OK) == 0 ||
        (::access(socketPath.c_str(), F_OK) == 0 && (answers(socketPath) || ::unlink(socketPath.c_str()) != 0))) {
        ::close(lock);
        return -1;
    }
    return lock;
}

// Starts Xvfb on display `number`, handing it `lock` (so the reservation lasts as long as the server); `pid` is
// the server's (-1 when it could not be started). What it reported on its -displayfd once it accepts connections,
// or empty when it did not within 20 s (it ended or hangs).
std::string startServer(int number, int lock, pid_t& pid)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    const std::string display = ":" + std::to_string(number);
    pid = ::fork();
    if (pid == 0) {
        // A test process that dies without ending its server (an abort, a timeout's kill) takes it along.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Copies without close-on-exec, out of the way of 0-3 first: either may be descriptor 3 itself.
        const int ready = ::fcntl(pipeFds[1], F_DUPFD, 10);
        ::fcntl(lock, F_DUPFD, 10); // the server's copy of the reservation
        ::dup2(ready, 3);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execlp(
            "Xvfb",
            "Xvfb",
            display.c_str(),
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
    std::string ready = pid > 0 ? readDisplayNumber(pipeFds[0], 20s) : std::string{};
    ::close(pipeFds[0]);
    return ready == std::to_string(number) ? ready : std::string{};
}
} // namespace

std::unique_ptr<XvfbDisplay> XvfbDisplay::start()
{
    for (int attempt = 0; attempt < 40; ++attempt) {
        const int number = kFirstNumber + static_cast<int>(randomNumber() % kNumbers);
        const int lock = reserveNumber(number);
        if (lock < 0) {
            continue;
        }
        pid_t pid = -1;
        const std::string ready = startServer(number, lock, pid);
        ::close(lock); // the server holds the reservation from here on
        if (pid < 0) {
            ADD_FAILURE() << "Xvfb could not be started";
            return nullptr;
        }
        std::unique_ptr<XvfbDisplay> display(new XvfbDisplay(pid, ":" + std::to_string(number)));
        if (ready.empty()) {
            continue; // the number was taken after all (or the server failed): the destructor ends and reaps it
        }
        ::setenv("DISPLAY", display->name_.c_str(), 1); // NOLINT(concurrency-mt-unsafe): set before any thread asks
        ::setenv("GDK_BACKEND", "x11", 1); // NOLINT(concurrency-mt-unsafe)
        return display;
    }
    ADD_FAILURE() << "Xvfb did not report a display (is the xvfb package installed?)";
    return nullptr;
}

std::string XvfbDisplay::reservationFile(int number)
{
    return "/tmp/.cvii-xvfb-" + std::to_string(number) + ".lock";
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
