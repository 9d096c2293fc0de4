// A plain socket client for the HTTP server tests: it writes exactly the bytes a test gives and reads one answer
// at a time, so that malformed, oversized, pipelined and abandoned requests can be sent on purpose.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Result.h"
#include "common/UniqueFd.h"

namespace cvii::test {

struct RawReply {
    bool answered = false; // false: the server closed or reset the connection before a status line
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const; // the first one, case-insensitive
};

class TestConnection {
public:
    // Connects to 127.0.0.1:`port`. Errors: domain "POSIX" (ECONNREFUSED when nothing listens).
    static Result<TestConnection> open(std::uint16_t port);

    Status send(std::string_view bytes);
    // Reads one answer: an interim one ("100 Continue") without a body; otherwise the body is as long as
    // "Content-Length" says, else runs to the close. Errors, domain "POSIX": ETIMEDOUT when `limit` passes first, EPROTO for a cut or broken answer.
    Result<RawReply> readReply(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until the server has closed its side (end of file or a reset); false when `limit` passes first or
    // bytes arrive instead.
    bool waitForClose(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    explicit TestConnection(UniqueFd fd)
        : fd_(std::move(fd))
    {
    }
    enum class Fill {
        Data,
        Closed,
        TimedOut,
    };
    Fill fill(std::chrono::steady_clock::time_point deadline);

    UniqueFd fd_;
    std::string buffer_;
};

// Sends `request` on a new connection and reads one answer.
Result<RawReply> roundTrip(
    std::uint16_t port, std::string_view request, std::chrono::milliseconds limit = std::chrono::seconds(10));
// "GET <target> HTTP/1.1" with a Host header, `headers` (each a whole "Name: value" line without its line end)
// and "Connection: close".
std::string getRequest(std::string_view target, const std::vector<std::string>& headers = {});

} // namespace cvii::test
