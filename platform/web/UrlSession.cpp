/*
 * Pairs a transfer for the worker pool with a reply for the main queue, keeping no record of the
 * tasks started.
 */
#include "platform/web/UrlSession.h"

#include <utility>

#include "platform/web/HttpTransfer.h"

namespace cvii::platform {

UrlSession::UrlSession(WorkerPool& workers, MainQueue& mainQueue)
    : workers_(workers)
    , mainQueue_(mainQueue)
{
}

void UrlSession::dataTask(HttpRequest request, std::size_t maxBodyBytes, Completion completion)
{
    // Neither callable captures `this`, so neither reads the session when it runs.
    postWorkThenReply(
        workers_,
        mainQueue_,
        [request = std::move(request), maxBodyBytes] {
            TransferOptions options;
            options.maxBodyBytes = maxBodyBytes;
            return performTransfer(request, options);
        },
        [completion = std::move(completion)](Result<HttpResponse> outcome) {
            // With an empty completion the transfer still runs and its outcome is dropped.
            if (completion) {
                completion(std::move(outcome));
            }
        });
}

} // namespace cvii::platform
