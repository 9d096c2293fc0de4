#include "platform/http/UrlSession.h"

#include <utility>

#include "platform/http/HttpTransfer.h"

namespace cvii::platform {

UrlSession::UrlSession(WorkerPool& workers, MainQueue& mainQueue)
    : workers_(workers)
    , mainQueue_(mainQueue)
{
}

UrlSession::~UrlSession()
{
    closing_->store(true);
}

void UrlSession::dataTask(HttpRequest request, std::size_t maxBodyBytes, Completion completion)
{
    postWorkThenReply(
        workers_,
        mainQueue_,
        [request = std::move(request), maxBodyBytes, closing = closing_] {
            TransferOptions options;
            options.maxBodyBytes = maxBodyBytes;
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
