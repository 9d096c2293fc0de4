// One HTTP GET with libcurl, blocking the calling (worker) thread: the web views' page loads and the URL
// session's data tasks both run through here.
#pragma once

#include <atomic>
#include <cstddef>

#include "common/Result.h"
#include "platform/http/HttpTypes.h"

namespace cvii::platform {

struct TransferOptions {
    // The largest body accepted; a longer one fails with kUrlErrorDataLengthExceedsMaximum (counted in the write
    // callback, whatever the server announced).
    std::size_t maxBodyBytes = 16 * 1024 * 1024;
    // Set from any thread to stop the transfer at once: it fails with kUrlErrorCancelled.
    const std::atomic<bool>* cancelled = nullptr;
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

} // namespace cvii::platform
