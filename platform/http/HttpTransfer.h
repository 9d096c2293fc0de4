// One HTTP GET (or POST) with libcurl, blocking the calling (worker) thread: the web views' page loads and the URL
// session's data tasks both run through here, and downloads that stream their body into a file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/http/HttpTypes.h"

namespace cvii::platform {

// Looks at the final answer's status and headers as soon as they have ended, before a byte of its body is accepted;
// false stops the transfer there with an error of domain kHttpHeadErrorDomain (code: the status). Called on the
// transferring thread. With a head check, an announced length above the body cap is left for the check to judge
// (the bytes that arrive are still counted against the cap).
using HeadCheck = std::function<bool(int status, const std::vector<HttpHeader>& headers)>;

struct TransferOptions {
    // The largest body accepted; a longer one fails with kUrlErrorDataLengthExceedsMaximum (counted in the write
    // callback, whatever the server announced).
    std::size_t maxBodyBytes = 16 * 1024 * 1024;
    // Set from any thread to stop the transfer at once: it fails with kUrlErrorCancelled.
    const std::atomic<bool>* cancelled = nullptr;
    // Fails the transfer with kUrlErrorTimedOut once nothing of the answer has arrived for this long (as for a
    // download, below). None: only the request's timeout bounds it.
    std::optional<std::chrono::seconds> idleTimeout;
    // Set: judges the final answer's head before any of its body (above).
    HeadCheck acceptHead;
};

// Sends `request` (its headers as given, in order) and returns the answer, whatever its status. Redirects are
// not followed (a 3xx is an answer like any other). Proxies are never used for loopback hosts. http and https
// only (else kUrlErrorUnsupportedURL). The request's timeout bounds the whole transfer.
//
// A request to a loopback address that carries credentials (a "Cookie" or an "Authorization" header) is sent only
// when the socket that accepted the connection belongs to the current user (loopbackPeerOwner); otherwise the
// connection is dropped before a byte of the request is written and the transfer fails with
// kUrlErrorCannotConnectToHost.
//
// Errors: domain kUrlErrorDomain, the codes of HttpTypes.h (refused → CannotConnectToHost, timed out, closed
// without an answer → NetworkConnectionLost, a malformed answer → BadServerResponse, and so on).
Result<HttpResponse> performTransfer(const HttpRequest& request, const TransferOptions& options = {});

struct DownloadOptions {
    // Set from any thread to stop the download at once: it fails with kUrlErrorCancelled.
    const std::atomic<bool>* cancelled = nullptr;
    // Called on the calling thread after each piece of the body is written, with the bytes written so far. It must
    // not throw; it may set `cancelled`.
    std::function<void(std::uint64_t received)> progress;
    // Fails the download with kUrlErrorTimedOut once no byte of the answer has arrived for this long (counted from
    // the start until the first byte, then from the latest one; checked about once a second): a server that stalls
    // before or in the middle of the body. None: only the request's timeout bounds it.
    std::optional<std::chrono::seconds> idleTimeout;
    // Called for a 200 answer only (any other status fails first, as below).
    HeadCheck acceptHead;
};

// A finished download.
struct DownloadedFile {
    std::string url; // the address that answered
    std::vector<HttpHeader> headers; // in arrival order, names as sent
    std::uint64_t bytes = 0; // the body's length, all of it in the file
    std::string sha256; // the body's SHA-256, 64 lower-case hexadecimal digits
};

// Sends `request` like performTransfer (same redirect, proxy, loopback-credential and timeout rules) and streams
// the body of a 200 answer into `target`, a new file created exclusively with mode 0600 before anything is sent
// (never through a symbolic link; an existing entry, a dangling link too, fails with "POSIX" EEXIST and is left
// alone). The body is never held in memory whole, and its digest is computed as it is written. The file is not
// flushed to disk.
//
// On any failure the file is removed again, so that only a complete download is ever left at `target`. Errors:
// - domain kHttpStatusErrorDomain, code the status: an answer other than 200 (a redirect included, never followed),
//   found as soon as its headers have arrived; nothing of its body is written;
// - kUrlErrorDataLengthExceedsMaximum: a body longer than `maxBytes`, announced or counted as it arrives (the piece
//   that crosses the cap is not written);
// - kUrlErrorCancelled through options.cancelled, kUrlErrorTimedOut for the request's timeout or the idle timeout,
//   kUrlErrorNetworkConnectionLost for a server that hangs up in the middle of the body, and the other transfer
//   errors of performTransfer;
// - domain "POSIX": the file cannot be created or written (ENOSPC, ...).
Result<DownloadedFile> downloadToFile(
    const HttpRequest& request,
    const std::filesystem::path& target,
    std::uint64_t maxBytes,
    const DownloadOptions& options = {});

} // namespace cvii::platform
