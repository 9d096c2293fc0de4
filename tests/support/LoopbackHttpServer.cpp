#include "tests/support/LoopbackHttpServer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cvii::test {

namespace {

using Clock = std::chrono::steady_clock;

// Beyond this many the oldest request is forgotten, see record().
constexpr std::size_t kMaxRecordedRequests = 10000;
// Accepted connections that no thread has taken yet; the kernel's own backlog from listen() comes
// on top of it.
constexpr std::size_t kMaxWaitingConnections = 64;
constexpr std::size_t kReadChunk = 64 * 1024;
// After an error answer the rest of the request is read and dropped for at most this long: closing a socket with
// unread bytes makes the kernel reset the connection, and the client could lose the answer before reading it.
constexpr std::chrono::milliseconds kLingerLimit{1000};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The four-iterator form of std::equal also compares the lengths, so a prefix does not match.
    // tolower is undefined for negative values, hence the casts to unsigned char.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether the comma-separated header value `list` holds `token` (case-insensitive).
bool listHolds(std::string_view list, std::string_view token)
{
    // Each round tests the piece before the next comma and cuts it off. For "keep-alive, Close"
    // and the token "close", the first piece fails, and the second matches once its leading space
    // is trimmed.
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (equalsIgnoringCase(trim(list.substr(0, comma)), token)) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return false;
}

std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// How a wait ended. Stopped means that the wake eventfd was readable, that is, stop() has begun.
enum class Wait {
    Ready,
    TimedOut,
    Stopped,
    Failed,
};

// Waits until `fd` (none when negative) reports one of `events`, `wake` becomes readable or `deadline` passes.
Wait awaitEvents(int fd, short events, int wake, Clock::time_point deadline)
{
    while (true) {
        // poll skips an entry with a negative descriptor, so with `fd` at -1 this is a plain sleep
        // that stop() can cut short.
        std::array<pollfd, 2> fds{{{wake, POLLIN, 0}, {fd, events, 0}}};
        // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the loop would
        // spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The clamp keeps the number within an int. A longer wait simply goes round the loop in
        // slices of one minute.
        const int timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            return Wait::Failed;
        }
        // The wake descriptor is looked at first, so a stop wins over a client that keeps sending.
        if (ready > 0 && fds[0].revents != 0) {
            return Wait::Stopped;
        }
        if (ready > 0 && fds[1].revents != 0) {
            return Wait::Ready; // POLLHUP and POLLERR too: the next recv or send tells which
        }
        if (Clock::now() >= deadline) {
            return Wait::TimedOut;
        }
    }
}

// How a read ended. Only Data leaves new bytes in the buffer; Closed is the client's orderly end,
// and serve() gives up the connection on everything but Data.
enum class Read {
    Data,
    Closed,
    TimedOut,
    Stopped,
    Failed,
};

// Appends at most `room` (> 0) bytes that arrive within `idle` to `buffer`.
Read readSome(int fd, int wake, std::chrono::milliseconds idle, std::string& buffer, std::size_t room)
{
    // Fixed once for the whole call, so wakeups that bring no data do not extend the time.
    const auto deadline = Clock::now() + idle;
    std::array<char, kReadChunk> chunk{};
    while (true) {
        switch (awaitEvents(fd, POLLIN, wake, deadline)) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            return Read::TimedOut;
        case Wait::Stopped:
            return Read::Stopped;
        case Wait::Failed:
            return Read::Failed;
        }
        // Never takes more than `room`, which is how serve() keeps its buffer within the request
        // limit.
        const ssize_t got = ::recv(fd, chunk.data(), std::min(room, chunk.size()), 0);
        if (got > 0) {
            buffer.append(chunk.data(), static_cast<std::size_t>(got));
            return Read::Data;
        }
        if (got == 0) {
            return Read::Closed;
        }
        // These three errors mean that nothing could be read just now, so the wait is repeated;
        // any other one ends the connection.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return Read::Failed;
        }
    }
}

// Sends all of `bytes`, giving up when the client takes nothing for `idle` or stop() begins.
bool sendAll(int fd, int wake, std::chrono::milliseconds idle, std::string_view bytes)
{
    while (!bytes.empty()) {
        // The deadline is set anew for each piece: a slow client that keeps taking bytes may take
        // longer than `idle` in total.
        if (awaitEvents(fd, POLLOUT, wake, Clock::now() + idle) != Wait::Ready) {
            return false;
        }
        // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE and by
        // default end the whole test program. A partial send is normal on a non-blocking socket,
        // and the loop goes on with the rest.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Ends our side of the connection and reads until the client closes its side (or a short limit passes), so
// that the close after an answer never turns into a reset.
void lingerAndDrain(int fd, int wake)
{
    ::shutdown(fd, SHUT_WR);
    // One deadline for the whole drain, so a client that keeps sending cannot hold the thread
    // beyond kLingerLimit.
    const auto deadline = Clock::now() + kLingerLimit;
    std::array<char, kReadChunk> chunk{};
    while (awaitEvents(fd, POLLIN, wake, deadline) == Wait::Ready) {
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return;
        }
    }
}

std::string formatResponse(const HttpResponse& response, bool headRequest, bool closing)
{
    // A handler may set these two headers itself; they are then sent as given and not added a
    // second time.
    bool hasLength = false;
    bool hasConnection = false;
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
    out += reasonPhrase(response.status);
    out += "\r\n";
    for (const auto& [name, value] : response.headers) {
        hasLength = hasLength || equalsIgnoringCase(name, "Content-Length");
        hasConnection = hasConnection || equalsIgnoringCase(name, "Connection");
        out += name + ": " + value + "\r\n";
    }
    // HTTP gives 1xx, 204 and 304 answers no body, so a body set by the handler is left out and no
    // length is added.
    const bool bodyAllowed = response.status >= 200 && response.status != 204 && response.status != 304;
    if (!hasLength && bodyAllowed) {
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (closing && !hasConnection) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    // An answer to HEAD still announces the length of the body that GET would have sent, but ends
    // after the headers.
    if (bodyAllowed && !headRequest) {
        out += response.body;
    }
    return out;
}

// Answers `status` with a short text and closes (after the linger); for requests the server refuses itself.
void refuse(int fd, int wake, std::chrono::milliseconds idle, int status)
{
    // The final `true` below announces the close, so the client does not try to reuse the
    // connection. The linger follows only when the answer went out in full.
    const std::string text = std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\n";
    if (sendAll(fd, wake, idle, formatResponse(HttpResponse::text(status, text), false, true))) {
        lingerAndDrain(fd, wake);
    }
}

bool hasControlCharacter(std::string_view line)
{
    // Lines are split at CR LF pairs only, so a lone CR or LF would otherwise end up inside a
    // parsed value. Tabs are let through.
    return std::any_of(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Parses the request line and the header lines (the head without its final empty line).
bool parseHead(std::string_view head, HttpRequest& request)
{
    // Exactly two spaces must divide the request line. "GET /a?b=1 HTTP/1.1" has them at 3 and 10,
    // which gives the target "/a?b=1", the path "/a" and the query "b=1". Nothing is
    // percent-decoded, so routes are compared with the raw path. On a false result `request` may
    // be partly filled.
    auto lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const auto firstSpace = line.find(' ');
    const auto secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos || line.find(' ', secondSpace + 1) != std::string_view::npos ||
        hasControlCharacter(line)) {
        return false;
    }
    request.method = line.substr(0, firstSpace);
    request.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request.version = line.substr(secondSpace + 1);
    // Only targets that begin with a slash are taken; a full URL, as sent to a proxy, or "*" is
    // refused.
    if (request.method.empty() || !request.target.starts_with('/') ||
        (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")) {
        return false;
    }
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);

    // `lineEnd` is the end of the line just handled. The last header line has no CR LF here
    // because the caller cut it off, so npos marks both the last line and the end of the loop.
    while (lineEnd != std::string_view::npos) {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view field =
            head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        const auto colon = field.find(':');
        // No name, white space before the colon, or a folded continuation line: all refused.
        if (colon == 0 || colon == std::string_view::npos || hasControlCharacter(field) ||
            field.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
            return false;
        }
        request.headers.emplace_back(field.substr(0, colon), trim(field.substr(colon + 1)));
    }
    return true;
}

// Invalid is answered with 400 and TooLarge with 413. TooLarge here means only that the number
// does not fit std::size_t; the server's own limit is checked in serve().
enum class BodyLength {
    Valid,
    Invalid,
    TooLarge,
};

// The announced body length: every Content-Length must be the same run of digits.
BodyLength bodyLength(const HttpRequest& request, std::size_t& length)
{
    std::optional<std::string_view> seen;
    for (const auto& [name, value] : request.headers) {
        if (!equalsIgnoringCase(name, "Content-Length")) {
            continue;
        }
        // Repeated headers are compared as text, so "5" and "05" conflict although the numbers are
        // equal. Signs, spaces and lists such as "5, 5" fail the digit test.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || (seen && *seen != value)) {
            return BodyLength::Invalid;
        }
        seen = value;
    }
    length = 0;
    // Without the header the request has no body, since serve() refuses Transfer-Encoding
    // beforehand.
    if (!seen) {
        return BodyLength::Valid;
    }
    const auto [end, error] = std::from_chars(seen->data(), seen->data() + seen->size(), length);
    return error == std::errc() ? BodyLength::Valid : BodyLength::TooLarge;
}

bool keepsConnection(const HttpRequest& request, const HttpResponse& response)
{
    const auto closes = [](const std::vector<std::pair<std::string, std::string>>& headers) {
        return std::any_of(headers.begin(), headers.end(), [](const auto& header) {
            return equalsIgnoringCase(header.first, "Connection") && listHolds(header.second, "close");
        });
    };
    // Either side can ask for the close. HTTP/1.0 connections are closed after one answer, even
    // when the client asks for keep-alive.
    return request.version == "HTTP/1.1" && !closes(request.headers) && !closes(response.headers);
}

} // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const
{
    // The first header of that name wins; the names are compared without regard to case.
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> HttpRequest::cookie(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (!equalsIgnoringCase(key, "Cookie")) {
            continue;
        }
        std::string_view rest = value;
        // Walks the "name=value" pairs between semicolons. Cookie names are case-sensitive, unlike
        // header names, and only the first "=" divides a pair: in "a=1; b=2=3" the cookie b is
        // "2=3". A piece without "=" is skipped.
        while (!rest.empty()) {
            const auto semicolon = rest.find(';');
            const std::string_view pair = trim(rest.substr(0, semicolon));
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == name) {
                return std::string(trim(pair.substr(equals + 1)));
            }
            rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
        }
    }
    return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string body)
{
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

HttpResponse HttpResponse::html(std::string body, int status)
{
    return HttpResponse{status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

HttpResponse HttpResponse::json(int status, std::string body)
{
    return HttpResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

HttpResponse HttpResponse::slice(const HttpRequest& request, std::string_view file)
{
    const auto range = request.header("Range");
    // Without a byte range the whole file is the answer.
    if (!range || !range->starts_with("bytes=")) {
        return HttpResponse{200, {}, std::string(file)};
    }
    const auto dash = range->find('-');
    const std::size_t first = std::min<std::size_t>(std::stoul(range->substr(6, dash - 6)), file.size());
    const std::size_t last = std::stoul(range->substr(dash + 1));
    // `last` is inclusive, hence the + 1. Of a 10-byte file, "bytes=2-5" gives min(6, 10) - 2 = 4
    // bytes, and "bytes=8-99" gives min(100, 10) - 8 = 2.
    return HttpResponse{206, {}, std::string(file.substr(first, std::min(last + 1, file.size()) - first))};
}

HttpResponse HttpResponse::closeWithoutAnswer()
{
    // serve() sees the flag after recording the request and waiting out any delay, and then ends
    // the connection without sending a byte.
    HttpResponse response;
    response.hangUp = true;
    return response;
}

LoopbackHttpServer::LoopbackHttpServer(LoopbackHttpServerOptions options)
    : options_(options)
{
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

void LoopbackHttpServer::handle(std::string method, std::string path, HttpHandler handler)
{
    // The connection threads read the routes without a lock, so a change while they run would be a
    // data race; aborting makes the mistake plain in the test run.
    if (state_ != State::Idle) {
        std::fputs("LoopbackHttpServer::handle called after start()\n", stderr);
        std::abort();
    }
    // A second handler for the same method and path replaces the first.
    routes_[std::move(path)][std::move(method)] = std::move(handler);
}

void LoopbackHttpServer::setFallback(HttpHandler handler)
{
    if (state_ != State::Idle) {
        std::fputs("LoopbackHttpServer::setFallback called after start()\n", stderr);
        std::abort();
    }
    fallback_ = std::move(handler);
}

Status LoopbackHttpServer::start()
{
    {
        const std::lock_guard lock(mutex_);
        // Also refuses a start after stop(), since the state never returns to Idle.
        if (state_ != State::Idle) {
            return posixError(EALREADY, "the server was started before");
        }
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        return posixError(errno, "eventfd");
    }
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) {
        return posixError(errno, "socket");
    }
    const int on = 1;
    // Lets a fixed port be bound again while old connections to it are still in TIME_WAIT.
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return posixError(errno, "SO_REUSEADDR");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return posixError(errno, "bind 127.0.0.1:" + std::to_string(options_.port));
    }
    if (::listen(listener.get(), 64) != 0) {
        return posixError(errno, "listen");
    }
    // With port 0 the kernel picks a free port at bind, and this asks which one it was; url()
    // needs the real number.
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return posixError(errno, "getsockname");
    }

    // The members are set only after every call that can fail, and before the threads that use
    // them exist.
    listener_ = std::move(listener);
    wake_ = std::move(wake);
    port_ = ntohs(address.sin_port);
    {
        const std::lock_guard lock(mutex_);
        // Must come before the threads start: a connection thread that finds any state but Running
        // returns at once.
        state_ = State::Running;
    }
    acceptThread_ = std::thread(&LoopbackHttpServer::acceptLoop, this);
    // At least one thread, even when the options say 0. A kept connection occupies its thread
    // until it ends, so the number of threads is also the number of clients served at the same
    // time.
    for (std::size_t i = 0; i < std::max<std::size_t>(options_.connectionThreads, 1); ++i) {
        connectionThreads_.emplace_back(&LoopbackHttpServer::connectionLoop, this);
    }
    return {};
}

void LoopbackHttpServer::stop()
{
    {
        const std::lock_guard lock(mutex_);
        if (state_ != State::Running) {
            return;
        }
        // Changed under the mutex, so that a connection thread between its check of the state and
        // its wait cannot miss the notification below.
        state_ = State::Stopped;
    }
    // The eventfd stays readable from now on, so every poll in every thread wakes up and keeps waking up.
    const std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) {
        std::fputs("LoopbackHttpServer: cannot wake its threads\n", stderr);
        std::abort();
    }
    queueChanged_.notify_all();
    // Joining waits for handlers that are still running, so a handler must not call stop(): its
    // thread would wait for itself.
    acceptThread_.join();
    for (auto& thread : connectionThreads_) {
        thread.join();
    }
    connectionThreads_.clear();
    {
        const std::lock_guard lock(mutex_);
        // Connections that were accepted but not yet taken by a thread are dropped unanswered.
        queue_.clear();
    }
    // Only now, because the accept thread polls this descriptor until it is joined.
    listener_.reset();
    requestsChanged_.notify_all();
}

std::string LoopbackHttpServer::url(std::string_view target) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const
{
    const std::lock_guard lock(mutex_);
    return {requests_.begin(), requests_.end()};
}

void LoopbackHttpServer::clearRequests()
{
    const std::lock_guard lock(mutex_);
    requests_.clear();
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    // Counts the requests held now, not all that ever came: clearRequests() starts the count
    // again, and more than kMaxRecordedRequests can never be reached. False means that the limit
    // passed first.
    return requestsChanged_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::acceptLoop()
{
    while (true) {
        std::array<pollfd, 2> fds{{{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue; // EINTR; nothing else can fail with these arguments
        }
        if (fds[0].revents != 0) {
            return;
        }
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.valid()) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The waiting connection stays in the backlog, and poll would report it again at once: back off.
                awaitEvents(-1, 0, wake_.get(), Clock::now() + std::chrono::milliseconds(50));
            }
            continue;
        }
        const std::lock_guard lock(mutex_);
        // With the queue full the new connection is not queued and gets no answer.
        if (queue_.size() < kMaxWaitingConnections) {
            queue_.push_back(std::move(connection));
            queueChanged_.notify_one();
        }
    }
}

void LoopbackHttpServer::connectionLoop()
{
    while (true) {
        UniqueFd connection;
        {
            std::unique_lock lock(mutex_);
            // A stop takes precedence over waiting connections, which is why the state is tested
            // again before the queue is touched.
            queueChanged_.wait(lock, [&] { return state_ != State::Running || !queue_.empty(); });
            if (state_ != State::Running) {
                return;
            }
            connection = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs outside the lock, so that other threads can take connections and record requests
        // meanwhile.
        serve(connection.get());
    }
}

void LoopbackHttpServer::serve(int fd)
{
    const int wake = wake_.get();
    const auto idle = options_.idleTimeout;
    const std::size_t limit = options_.maxRequestBytes;
    std::string buffer;
    while (true) {
        std::size_t headEnd = 0;
        // The buffer may already hold a whole head left from the previous round, when the client
        // sent several requests without waiting; then nothing is read here.
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            // Had the head fit in the limit, its end would be in the buffer by now.
            if (buffer.size() >= limit) {
                return refuse(fd, wake, idle, 413);
            }
            if (readSome(fd, wake, idle, buffer, limit - buffer.size()) != Read::Data) {
                return;
            }
        }
        const std::size_t headSize = headEnd + 4;
        HttpRequest request;
        if (!parseHead(std::string_view(buffer).substr(0, headEnd), request)) {
            return refuse(fd, wake, idle, 400);
        }
        if (request.header("Transfer-Encoding")) {
            return refuse(fd, wake, idle, 501); // chunked bodies are not needed by anything we test
        }
        std::size_t bodySize = 0;
        switch (bodyLength(request, bodySize)) {
        case BodyLength::Valid:
            break;
        case BodyLength::Invalid:
            return refuse(fd, wake, idle, 400);
        case BodyLength::TooLarge:
            return refuse(fd, wake, idle, 413);
        }
        // The buffer never grows beyond `limit`, so the subtraction cannot wrap, whereas headSize
        // + bodySize could with a huge announced length. With a limit of 1000 and a head of 200
        // bytes, a body of 800 passes and one of 801 is refused.
        if (bodySize > limit - headSize) {
            return refuse(fd, wake, idle, 413);
        }
        const std::size_t requestSize = headSize + bodySize;
        const auto expect = request.header("Expect");
        // The client is waiting for permission to send the body; when the body has already arrived
        // in full, the interim answer is left out.
        if (buffer.size() < requestSize && expect && equalsIgnoringCase(*expect, "100-continue") &&
            !sendAll(fd, wake, idle, "HTTP/1.1 100 Continue\r\n\r\n")) {
            return;
        }
        while (buffer.size() < requestSize) {
            if (readSome(fd, wake, idle, buffer, requestSize - buffer.size()) != Read::Data) {
                return;
            }
        }
        request.body = buffer.substr(headSize, bodySize);
        // What remains is the start of the next request on this connection.
        buffer.erase(0, requestSize);

        // Recorded before the handler runs, so a test also sees requests that are answered late or
        // never. Requests refused above are not recorded.
        record(request);
        const HttpResponse response = dispatch(request);
        // With no descriptor to watch, running into the deadline is the normal end of the delay.
        if (response.delay.count() > 0 && awaitEvents(-1, 0, wake, Clock::now() + response.delay) != Wait::TimedOut) {
            return; // stopped while waiting: close unanswered
        }
        if (response.hangUp) {
            return;
        }
        const bool keepOpen = options_.keepAlive && keepsConnection(request, response);
        if (!sendAll(fd, wake, idle, formatResponse(response, request.method == "HEAD", !keepOpen))) {
            return;
        }
        if (!keepOpen) {
            return lingerAndDrain(fd, wake);
        }
    }
}

HttpResponse LoopbackHttpServer::dispatch(const HttpRequest& request) const
{
    // Handlers are called on the connection threads and may run at the same time, so state they
    // share needs its own protection.
    const auto byPath = routes_.find(request.path);
    if (byPath != routes_.end()) {
        const auto route = byPath->second.find(request.method);
        if (route != byPath->second.end()) {
            return route->second(request);
        }
    }
    // The fallback comes before both error answers. With only GET registered for a path, a POST
    // goes to the fallback if there is one, and otherwise gets 405 with "Allow: GET". HEAD is not
    // mapped to GET either.
    if (fallback_) {
        return fallback_(request);
    }
    if (byPath == routes_.end()) {
        return HttpResponse::text(404, "not found\n");
    }
    std::string allowed;
    for (const auto& [method, handler] : byPath->second) {
        allowed += (allowed.empty() ? "" : ", ") + method;
    }
    HttpResponse response = HttpResponse::text(405, "method not allowed\n");
    response.headers.emplace_back("Allow", allowed);
    return response;
}

void LoopbackHttpServer::record(const HttpRequest& request)
{
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (requests_.size() > kMaxRecordedRequests) {
            requests_.pop_front();
        }
    }
    // Notified after the lock is released, so that a woken waiter does not run straight into the
    // held mutex.
    requestsChanged_.notify_all();
}

} // namespace cvii::test
