#include "tests/support/tests/HttpTestClient.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace cvii::test {

namespace {

// The casts are needed because std::tolower is undefined for negative char values. Texts of
// different length compare as unequal.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string trimmed(std::string_view text)
{
    // Without the check for npos, a blank text would make substr throw. For " 5 " first and last
    // are both 1, which gives a length of 1.
    const auto first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string()
                                           : std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Parses "HTTP/1.1 200 OK" and the header lines of `head` (without the empty line).
bool parseHead(std::string_view head, RawReply& reply)
{
    auto lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 " takes 9 characters and the code 3, hence the minimum of 12.
    if (!statusLine.starts_with("HTTP/1.1 ") || statusLine.size() < 12) {
        return false;
    }
    const auto code = statusLine.substr(9, 3);
    if (std::from_chars(code.data(), code.data() + code.size(), reply.status).ec != std::errc()) {
        return false;
    }
    // The last header line has no line end of its own: find then gives npos, the line is still
    // handled, and the loop stops.
    while (lineEnd != std::string_view::npos) {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const auto line = head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        // The name is kept untrimmed, and the value starts after the first colon, so later colons
        // stay in it.
        reply.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    return true;
}

} // namespace

std::optional<std::string> RawReply::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

Result<TestConnection> TestConnection::open(std::uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return posixError(errno, "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return posixError(errno, "connect");
    }
    return TestConnection(std::move(fd));
}

Status TestConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // The kernel may take just part of the bytes, so the loop sends the rest. MSG_NOSIGNAL
        // turns a write to a closed connection into an EPIPE error; the SIGPIPE raised otherwise
        // would end the test process.
        const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return posixError(errno, "send");
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

TestConnection::Fill TestConnection::fill(std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        // Computed anew on each turn, so interruptions do not extend the wait. Rounded up, because
        // 0.4 ms cut to 0 would time out early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{fd_.get(), POLLIN, 0};
        // A negative timeout would make poll wait forever. With 0 it still notices data that is
        // already there.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
        if (ready == 0) {
            return Fill::TimedOut;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fill::Closed;
        }
        std::array<char, 64 * 1024> chunk{};
        const ssize_t got = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
        if (got > 0) {
            buffer_.append(chunk.data(), static_cast<std::size_t>(got));
            return Fill::Data;
        }
        if (got == 0 || errno != EINTR) {
            return Fill::Closed; // end of file, or a reset
        }
    }
}

Result<RawReply> TestConnection::readReply(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t headEnd = 0;
    // The buffer is searched before the socket is read, since an earlier call may have left a
    // whole answer in it.
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        switch (fill(deadline)) {
        case Fill::Data:
            break;
        case Fill::TimedOut:
            return posixError(ETIMEDOUT, "no answer in time");
        case Fill::Closed:
            // A close before the first byte is a valid outcome, reported as answered false; a
            // close inside the head is an error.
            if (buffer_.empty()) {
                return RawReply{};
            }
            return posixError(EPROTO, "the answer's head was cut off");
        }
    }
    RawReply reply;
    if (!parseHead(std::string_view(buffer_).substr(0, headEnd), reply)) {
        return posixError(EPROTO, "not an HTTP/1.1 answer: " + buffer_.substr(0, headEnd));
    }
    reply.answered = true;
    // The 4 covers the line end and the empty line, so the buffer now starts with the body.
    buffer_.erase(0, headEnd + 4);
    if (reply.status < 200) {
        return reply; // an interim answer has no body
    }
    const auto length = reply.header("Content-Length");
    if (!length) {
        while (fill(deadline) == Fill::Data) {
        }
        reply.body = std::move(buffer_);
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        buffer_.clear();
        return reply;
    }
    std::size_t size = 0;
    if (std::from_chars(length->data(), length->data() + length->size(), size).ec != std::errc()) {
        return posixError(EPROTO, "bad Content-Length: " + *length);
    }
    while (buffer_.size() < size) {
        if (fill(deadline) != Fill::Data) {
            return posixError(EPROTO, "the answer's body was cut off");
        }
    }
    reply.body = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return reply;
}

bool TestConnection::waitForClose(std::chrono::milliseconds limit)
{
    // Bytes that were already buffered do not matter; one fill decides by what the socket gives
    // next.
    const std::size_t before = buffer_.size();
    const Fill outcome = fill(std::chrono::steady_clock::now() + limit);
    return outcome == Fill::Closed && buffer_.size() == before;
}

Result<RawReply> roundTrip(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit)
{
    auto connection = TestConnection::open(port);
    if (!connection) {
        return std::move(connection).error();
    }
    // A failed send returns without reading. A test that expects the server to stop reading early
    // therefore uses TestConnection directly.
    if (auto sent = connection->send(request); !sent) {
        return std::move(sent).error();
    }
    return connection->readReply(limit);
}

std::string getRequest(std::string_view target, const std::vector<std::string>& headers)
{
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& header : headers) {
        request += header + "\r\n";
    }
    return request + "Connection: close\r\n\r\n";
}

} // namespace cvii::test
