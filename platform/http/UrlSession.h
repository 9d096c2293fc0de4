// A URL session: data tasks run on worker threads and report on the main queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "common/Result.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"
#include "platform/http/HttpTypes.h"

namespace cvii::platform {

class UrlSession {
public:
    using Completion = std::function<void(Result<HttpResponse>)>;

    // Both must outlive the session and every task it started. With `timeLimit`, no request of this session takes
    // longer than that, whatever its own timeout says.
    UrlSession(WorkerPool& workers, MainQueue& mainQueue, std::optional<std::chrono::seconds> timeLimit = std::nullopt);
    // Cancels the tasks still running: they end at once with kUrlErrorCancelled, so a worker pool shutting down
    // after the session does not wait out a hanging server.
    ~UrlSession();
    UrlSession(const UrlSession&) = delete;
    UrlSession& operator=(const UrlSession&) = delete;

    // Starts `request` (a GET, or a POST when it has a body) through performTransfer (bodies over `maxBodyBytes` fail with
    // kUrlErrorDataLengthExceedsMaximum) and hands its outcome to `completion` on the main queue, in the common
    // run-loop modes. Returns at once. Any thread.
    void dataTask(HttpRequest request, std::size_t maxBodyBytes, Completion completion);

private:
    WorkerPool& workers_;
    MainQueue& mainQueue_;
    std::optional<std::chrono::seconds> timeLimit_;
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace cvii::platform
