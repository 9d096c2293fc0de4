/*
 * Runs blocking transfers on the worker pool and delivers their results on the main queue; one
 * shared flag, set by the destructor, cancels those still running.
 */
#include "platform/http/UrlSession.h"

#include <algorithm>
#include <utility>

#include "platform/http/HttpTransfer.h"

namespace cvii::platform {

UrlSession::UrlSession(WorkerPool& workers, MainQueue& mainQueue, std::optional<std::chrono::seconds> timeLimit)
    : workers_(workers)
    , mainQueue_(mainQueue)
    , timeLimit_(timeLimit)
{
}

UrlSession::~UrlSession()
{
    closing_->store(true);
}

void UrlSession::dataTask(HttpRequest request, std::size_t maxBodyBytes, Completion completion)
{
    // Caps but never extends: under a 30 s limit, 60 becomes 30 and 10 stays.
    if (timeLimit_ && request.timeout > *timeLimit_) {
        request.timeout = *timeLimit_;
    }
    postWorkThenReply(
        workers_,
        mainQueue_,
        [request = std::move(request), maxBodyBytes, closing = closing_] {
            TransferOptions options;
            options.maxBodyBytes = maxBodyBytes;
            // The lambda's own shared_ptr copy keeps this raw pointer valid after the session is
            // destroyed.
            options.cancelled = closing.get();
            return performTransfer(request, options);
        },
        [completion = std::move(completion)](Result<HttpResponse> outcome) {
            if (completion) {
                completion(std::move(outcome));
            }
        });
}

} // namespace cvii::platform
