// A small HTTP/1.1 server on 127.0.0.1 for tests: it plays the far side of the application's HTTP requests,
// records every request it reads and answers with whatever the test's handlers return.
//
// Typical use:
//
//     LoopbackHttpServer server;
//     server.handle("GET", "/api/workspace", [](const HttpRequest&) {
//         return HttpResponse::json(200, R"({"engine":"v2"})");
//     });
//     ASSERT_TRUE(server.start());
//     ... point the code under test at server.url("/api/workspace") ...
//     EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer t0ken");
//
// One accept thread hands connections to a fixed pool of connection threads; a connection may carry several
// requests (keep-alive). The server only ever binds the loopback address.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/Result.h"
#include "common/UniqueFd.h"

namespace cvii::test {

// One request as the server read it.
struct HttpRequest {
    std::string method; // as sent ("GET")
    std::string target; // the request target as sent ("/library?kind=movies")
    std::string path; // the target up to the first "?" ("/library")
    std::string query; // the target after the first "?", without it; empty when there is none
    std::string version; // "HTTP/1.1" or "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order; names as sent, values trimmed
    std::string body;

    // The value of the first header called `name`, compared without regard to case; nullopt when none is.
    std::optional<std::string> header(std::string_view name) const;
    // The value of cookie `name` from the "Cookie" headers ("a=1; b=2"), taken as sent; nullopt when no cookie of
    // that exact (case-sensitive) name is there.
    std::optional<std::string> cookie(std::string_view name) const;
};

// What a handler answers.
struct HttpResponse {
    int status = 200;
    // Sent as given. The server adds "Content-Length" when this has none (so a test can announce a wrong length)
    // and "Connection: close" when it is going to close the connection.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waited before answering, to let a client run into its time limit. stop() cuts the wait short and closes the
    // connection without answering.
    std::chrono::milliseconds delay{0};
    // Close the connection (after the delay) without sending a single byte.
    bool hangUp = false;

    static HttpResponse text(int status, std::string body); // text/plain; charset=utf-8
    static HttpResponse html(std::string body, int status = 200); // text/html; charset=utf-8
    static HttpResponse json(int status, std::string body); // application/json
    static HttpResponse closeWithoutAnswer();
    // What a file server answers `request` for `file`: with "Range: bytes=a-b", 206 and bytes a to b (within the
    // file); without one, 200 and the whole file.
    static HttpResponse slice(const HttpRequest& request, std::string_view file);
};

// Runs on one of the server's connection threads, possibly at the same time as other handlers: a handler that
// shares state with the test guards it. A handler must return; stop() waits for running handlers.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct LoopbackHttpServerOptions {
    std::uint16_t port = 0; // 0: an ephemeral port that the system picks
    // Request line, headers and body of one request together. A longer request is answered 413 and the
    // connection closed; it is not recorded.
    std::size_t maxRequestBytes = 1024 * 1024;
    // Connections served at the same time; further ones wait (connected) until a thread is free.
    std::size_t connectionThreads = 8;
    // A connection that sends nothing for this long is closed: between requests quietly, in the middle of a
    // request without an answer.
    std::chrono::milliseconds idleTimeout{2000};
    // Serve further requests on a connection (HTTP/1.1 without "Connection: close"); false: one request each.
    bool keepAlive = true;
};

class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(LoopbackHttpServerOptions options = {});
    // Stops the server (see stop()) before any member, the handlers and what they capture included, goes.
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Answers requests whose method and path equal these exactly (case-sensitive; the query is not looked at).
    // A later registration for the same method and path replaces the earlier one. Only before start(): the
    // routes are read without a lock once threads run, so a call after start() aborts the test program.
    void handle(std::string method, std::string path, HttpHandler handler);
    // Answers the requests that no route takes. Without one the server answers 405 when the path has a route
    // for another method, 404 otherwise. Only before start(), like handle().
    void setFallback(HttpHandler handler);

    // Binds 127.0.0.1 at the configured port (with SO_REUSEADDR, so a port that a stopped server left in
    // TIME_WAIT can be bound again at once), listens and starts the threads. Errors, domain "POSIX": the failing
    // call's errno (EADDRINUSE when another socket listens there); EALREADY once started. A failed start leaves
    // nothing open and may be tried again.
    Status start();
    // Stops accepting, closes every connection (waiting ones too, and delayed answers unanswered), waits for
    // running handlers to return and joins every thread. Afterwards the port is closed; the recorded requests
    // stay readable. Safe to call more than once; a stopped server cannot be started again. Never from a handler.
    void stop();

    // The bound port; 0 before start().
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `target` ("/api/workspace").
    std::string url(std::string_view target) const;

    // Every request read completely since start() or the last clearRequests(), in the order they arrived (at
    // most the newest 10,000). A request is recorded before its handler runs, so a delayed one is visible while
    // its client still waits. Thread-safe.
    std::vector<HttpRequest> requests() const;
    void clearRequests();
    // Waits until at least `count` requests are recorded; true when they are, false when `limit` ran out first.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    enum class State {
        Idle,
        Running,
        Stopped,
    };

    void acceptLoop();
    void connectionLoop();
    void serve(int fd);
    HttpResponse dispatch(const HttpRequest& request) const;
    void record(const HttpRequest& request);

    LoopbackHttpServerOptions options_;
    std::map<std::string, std::map<std::string, HttpHandler>, std::less<>> routes_; // path -> method -> handler
    HttpHandler fallback_;
    UniqueFd listener_;
    UniqueFd wake_; // an eventfd that becomes readable, and stays so, when stop() begins
    std::uint16_t port_ = 0;
    std::thread acceptThread_;
    std::vector<std::thread> connectionThreads_;

    mutable std::mutex mutex_;
    std::condition_variable queueChanged_;
    mutable std::condition_variable requestsChanged_;
    State state_ = State::Idle; // guarded by mutex_
    std::deque<UniqueFd> queue_; // accepted connections waiting for a thread; guarded by mutex_
    std::deque<HttpRequest> requests_; // guarded by mutex_
};

} // namespace cvii::test
