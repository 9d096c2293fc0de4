// Loopback listeners for the HTTP layer's tests where the loopback HTTP server cannot serve: answers written byte
// for byte (malformed, cut short, stalled in the middle of the body), and a listener run by another user in a
// child process that records what it was sent.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/UniqueFd.h"

namespace cvii::test {

// A TCP socket bound to 127.0.0.1 on an ephemeral port, listening when asked. Invalid when any call failed.
inline UniqueFd bindLoopback(bool listening, std::uint16_t& port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return {};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd.get(), 16) != 0) ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Writes all of `data` to a socket (`socket` true, never raising SIGPIPE) or a pipe.
inline bool writeAll(int fd, const char* data, std::size_t size, bool socket = true)
{
    while (size > 0) {
        const ssize_t written = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Serves one connection: reads the request's head, writes `chunks` in turn, then either closes at once or, with
// `holdOpen`, keeps the connection open without a further byte until the server is destroyed.
class RawAnswerServer {
public:
    RawAnswerServer(std::vector<std::string> chunks, bool holdOpen)
        : chunks_(std::move(chunks))
        , holdOpen_(holdOpen)
    {
        listener_ = bindLoopback(true, port_);
        if (listener_.valid()) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~RawAnswerServer()
    {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        ::shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    RawAnswerServer(const RawAnswerServer&) = delete;
    RawAnswerServer& operator=(const RawAnswerServer&) = delete;

    bool listening() const { return listener_.valid(); }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }

    // The request head read from the connection (empty before one arrives).
    std::string head()
    {
        const std::lock_guard lock(mutex_);
        return head_;
    }

    // True once every chunk has been written.
    bool waitUntilWritten(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return written_; });
    }

private:
    void serve()
    {
        pollfd waiting{listener_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 10000) <= 0) {
            return;
        }
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            return;
        }
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd readable{connection.get(), POLLIN, 0};
            if (::poll(&readable, 1, 10000) <= 0) {
                return;
            }
            const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        {
            const std::lock_guard lock(mutex_);
            head_ = head;
        }
        for (const auto& chunk : chunks_) {
            if (!writeAll(connection.get(), chunk.data(), chunk.size())) {
                break;
            }
        }
        std::unique_lock lock(mutex_);
        written_ = true;
        changed_.notify_all();
        if (holdOpen_) {
            changed_.wait(lock, [this] { return released_; });
        }
    }

    std::vector<std::string> chunks_;
    bool holdOpen_ = false;
    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string head_;
    bool written_ = false;
    bool released_ = false;
};

// A loopback listener in a child process that runs as another user (root only: the child gives up root for
// `uid`). Each connection it accepts is read to the end of the request head (or its end) and answered with a
// plain 200 when a whole head arrived. stop() returns, per connection in the order accepted, every byte it read.
class ForeignListener {
public:
    explicit ForeignListener(uid_t uid)
    {
        int portPipe[2];
        int controlPipe[2];
        int reportPipe[2];
        if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(controlPipe, O_CLOEXEC) != 0 ||
            ::pipe2(reportPipe, O_CLOEXEC) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(portPipe[0]);
            ::close(controlPipe[1]);
            ::close(reportPipe[0]);
            runChild(uid, portPipe[1], controlPipe[0], reportPipe[1]);
        }
        ::close(portPipe[1]);
        ::close(controlPipe[0]);
        ::close(reportPipe[1]);
        UniqueFd portReader(portPipe[0]);
        control_ = UniqueFd(controlPipe[1]);
        report_ = UniqueFd(reportPipe[0]);
        std::uint16_t port = 0;
        if (child_ > 0 && ::read(portReader.get(), &port, sizeof port) == static_cast<ssize_t>(sizeof port)) {
            port_ = port;
        }
    }
    ~ForeignListener() { static_cast<void>(stop()); }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    // 0 when the child could not listen.
    std::uint16_t port() const { return port_; }

    // Ends the child and returns what each connection sent it.
    std::vector<std::string> stop()
    {
        if (child_ <= 0) {
            return {};
        }
        control_ = UniqueFd();
        std::string report;
        char buffer[4096];
        while (true) {
            const ssize_t got = ::read(report_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            report.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        // Each record: the byte count in decimal, ":", the bytes.
        std::vector<std::string> connections;
        std::size_t at = 0;
        while (at < report.size()) {
            const auto colon = report.find(':', at);
            if (colon == std::string::npos) {
                break;
            }
            const std::size_t length = std::stoul(report.substr(at, colon - at));
            connections.push_back(report.substr(colon + 1, length));
            at = colon + 1 + length;
        }
        return connections;
    }

private:
    // Runs in the forked child: system calls and fixed buffers only.
    [[noreturn]] static void runChild(uid_t uid, int portWriter, int control, int reportWriter)
    {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            ::_exit(2);
        }
        std::uint16_t port = 0;
        UniqueFd listener = bindLoopback(true, port);
        if (!listener.valid() || ::write(portWriter, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
            ::_exit(3);
        }
        ::close(portWriter);
        static char record[65536];
        while (true) {
            pollfd waiting[2] = {{listener.get(), POLLIN, 0}, {control, POLLIN, 0}};
            if (::poll(waiting, 2, 30000) <= 0 || (waiting[1].revents & (POLLIN | POLLHUP)) != 0) {
                break;
            }
            UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.valid()) {
                continue;
            }
            std::size_t length = 0;
            bool wholeHead = false;
            while (length < sizeof record && !wholeHead) {
                pollfd readable{connection.get(), POLLIN, 0};
                if (::poll(&readable, 1, 2000) <= 0) {
                    break;
                }
                const ssize_t got = ::recv(connection.get(), record + length, sizeof record - length, 0);
                if (got <= 0) {
                    break;
                }
                length += static_cast<std::size_t>(got);
                wholeHead = ::memmem(record, length, "\r\n\r\n", 4) != nullptr;
            }
            if (wholeHead) {
                static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                writeAll(connection.get(), kAnswer, sizeof kAnswer - 1);
            }
            char prefix[32];
            const int prefixLength = std::snprintf(prefix, sizeof prefix, "%zu:", length);
            if (!writeAll(reportWriter, prefix, static_cast<std::size_t>(prefixLength), false) ||
                !writeAll(reportWriter, record, length, false)) {
                ::_exit(4);
            }
        }
        ::_exit(0);
    }

    pid_t child_ = -1;
    std::uint16_t port_ = 0;
    UniqueFd control_;
    UniqueFd report_;
};

} // namespace cvii::test
