#include "updater/UpdateHTTPClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/core/SystemClock.h"
#include "platform/http/HttpTransfer.h"
#include "platform/http/HttpTypes.h"
#include "platform/http/Url.h"
#include "updater/UpdateError.h"
#include "updater/UpdateOffer.h"

namespace cvii::updater {

namespace {

using platform::HttpHeader;

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

const std::string* headerValue(const std::vector<HttpHeader>& headers, std::string_view name)
{
    for (const HttpHeader& header : headers) {
        if (lowered(header.name) == name) {
            return &header.value;
        }
    }
    return nullptr;
}

// The announced length when there is one that reads as a number; an unreadable one counts as too long.
std::optional<std::uint64_t> announcedLength(const std::vector<HttpHeader>& headers, bool& unreadable)
{
    const std::string* value = headerValue(headers, "content-length");
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text = trimmed(*value);
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        unreadable = true;
        return std::nullopt;
    }
    return length;
}

bool isRedirect(int status)
{
    return status >= 300 && status < 400;
}

// https only; plain http only for the isolated test's own loopback origin.
bool isAllowedAddress(const std::string& url, const std::optional<std::string>& fixtureOrigin)
{
    const std::optional<platform::Url> address = platform::parseUrl(url);
    bool allowed = address && address->scheme == "https" && !address->host.empty();
    if (address && address->scheme == "http" && fixtureOrigin) {
        const std::optional<platform::Url> origin = platform::parseUrl(*fixtureOrigin);
        allowed = origin && origin->scheme == "http" && origin->host == "127.0.0.1" && address->host == origin->host &&
            address->port == origin->port;
    }
    return allowed;
}

platform::HttpRequest updateRequest(
    const std::string& url, bool toFile, const std::optional<std::string>& bearer, std::chrono::seconds timeout)
{
    platform::HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.headers = {
        {"Accept", toFile ? "application/zip" : "application/json"},
        {"User-Agent", kUpdateUserAgent},
    };
    if (bearer) {
        request.headers.push_back({"Authorization", "Bearer " + *bearer});
    }
    return request;
}

// Judges an answer's head when its headers end, and turns the transfer's errors into the sentences of the
// updater; the first refusal it recorded is the one reported.
class AnswerJudge {
public:
    AnswerJudge(bool wantsJSON, std::uint64_t limit)
        : wantsJSON_(wantsJSON)
        , limit_(limit)
    {
    }
    AnswerJudge(const AnswerJudge&) = delete;
    AnswerJudge& operator=(const AnswerJudge&) = delete;

    // The head check for the transfer; it refers to this judge, which must outlive the transfer.
    platform::HeadCheck headCheck()
    {
        return [this](int status, const std::vector<HttpHeader>& headers) {
            return accept(status, headers);
        };
    }

    bool refused() const { return refusal_.has_value(); }

    Error mapped(const Error& error) const
    {
        if (refusal_) {
            return updateFailure(*refusal_);
        }
        if (error.domain == platform::kHttpStatusErrorDomain) {
            return updateFailure(isRedirect(error.code) ? kUpdateRedirected : kUpdateNotDownloaded);
        }
        if (error.domain == platform::kHttpHeadErrorDomain) {
            return updateFailure(kUpdateNotDownloaded);
        }
        if (error.domain == platform::kUrlErrorDomain) {
            switch (error.code) {
            case platform::kUrlErrorCancelled:
                return updateFailure(kUpdateCancelled);
            case platform::kUrlErrorDataLengthExceedsMaximum:
                return updateFailure(kUpdateTooLong);
            case platform::kUrlErrorUnsupportedURL:
            case platform::kUrlErrorBadURL:
                return updateFailure(kUpdateNotDownloaded);
            default:
                return updateFailure(kUpdateUnfinished);
            }
        }
        return error;
    }

private:
    bool accept(int status, const std::vector<HttpHeader>& headers)
    {
        if (isRedirect(status)) {
            refusal_ = kUpdateRedirected;
            return false;
        }
        bool unreadable = false;
        const std::optional<std::uint64_t> announced = announcedLength(headers, unreadable);
        bool accepted = status == 200 && !unreadable && (!announced || *announced <= limit_);
        if (accepted && wantsJSON_) {
            const std::string* type = headerValue(headers, "content-type");
            std::string_view media = type != nullptr ? std::string_view(*type) : std::string_view();
            media = trimmed(media.substr(0, media.find(';')));
            accepted = lowered(media) == "application/json";
        }
        if (!accepted) {
            refusal_ = kUpdateNotDownloaded;
        }
        return accepted;
    }

    bool wantsJSON_;
    std::uint64_t limit_;
    std::optional<const char*> refusal_;
};

// The body of `request` in memory, at most `limit` bytes.
Result<UpdateResponse> fetchInMemory(
    const platform::HttpRequest& request,
    std::uint64_t limit,
    const std::atomic<bool>& cancellation,
    AnswerJudge& judge)
{
    platform::TransferOptions options;
    options.maxBodyBytes = static_cast<std::size_t>(limit);
    options.cancelled = &cancellation;
    options.acceptHead = judge.headCheck();
    Result<platform::HttpResponse> response = platform::performTransfer(request, options);
    if (!response) {
        return judge.mapped(response.error());
    }
    if (cancellation.load()) {
        return updateFailure(kUpdateCancelled);
    }
    return UpdateResponse{std::move(response->body), {}};
}

// The body of `request` in a new file at `file`, exactly `limit` bytes, with its digest.
Result<UpdateResponse> fetchToFile(
    const platform::HttpRequest& request,
    const std::filesystem::path& file,
    std::uint64_t limit,
    platform::DownloadOptions options,
    AnswerJudge& judge)
{
    // "Replacing any file of that name", but never through a link: the old entry goes, the new file is made
    // exclusively.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return posixError(errno, "cannot replace " + file.string());
    }
    options.acceptHead = judge.headCheck();
    Result<platform::DownloadedFile> downloaded = platform::downloadToFile(request, file, limit, options);
    if (!downloaded) {
        const Error& error = downloaded.error();
        // The file could not be made at all: its own error. Any later file error is a write that failed.
        if (error.domain == "POSIX" && !judge.refused() && error.message.starts_with("cannot write")) {
            return updateFailure(kUpdateNoSpace);
        }
        return judge.mapped(error);
    }
    if (downloaded->bytes != limit) {
        ::unlink(file.c_str());
        return updateFailure(kUpdateUnfinished);
    }
    return UpdateResponse{{}, std::move(downloaded->sha256)};
}

// How often the wait for a transfer looks at the clock: a clock a test moves by hand is seen within this.
constexpr std::chrono::milliseconds kGuardLook{50};

const platform::Clock& systemClock()
{
    static const platform::SystemClock clock;
    return clock;
}

// One transfer's end, shared between the request waiting for it and the thread running it.
struct TransferEnd {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<Result<UpdateResponse>> result; // dropped when the request gave up on the transfer
};

} // namespace

UpdateHTTPClient::UpdateHTTPClient(std::optional<std::string> fixtureOrigin)
    : UpdateHTTPClient(std::move(fixtureOrigin), Timing{})
{
}

UpdateHTTPClient::UpdateHTTPClient(
    std::optional<std::string> fixtureOrigin, Timing timing, const platform::Clock* clock)
    : fixtureOrigin_(std::move(fixtureOrigin))
    , timing_(timing)
    , clock_(clock != nullptr ? *clock : systemClock())
{
}

Result<UpdateResponse> UpdateHTTPClient::guarded(std::function<Result<UpdateResponse>()> transfer)
{
    const auto end = std::make_shared<TransferEnd>();
    const auto deadline = clock_.steadyNow() + timing_.completion;
    std::thread worker;
    try {
        worker = std::thread([end, transfer = std::move(transfer)] {
            Result<UpdateResponse> result = transfer();
            const std::lock_guard lock(end->mutex);
            end->result.emplace(std::move(result));
            end->ended.notify_all();
        });
    } catch (const std::system_error&) {
        return updateFailure(kUpdateUnfinished);
    }
    std::unique_lock lock(end->mutex);
    while (!end->result && clock_.steadyNow() < deadline) {
        end->ended.wait_for(lock, kGuardLook);
    }
    if (end->result) {
        Result<UpdateResponse> result = std::move(*end->result);
        lock.unlock();
        worker.join();
        return result;
    }
    // The transfer has not ended in time, and may never: give it up, cancelling it while that is still allowed.
    lock.unlock();
    {
        const std::lock_guard taskLock(taskLock_);
        if (cancellationEnabled_) {
            *cancellationRequested_ = true;
        }
    }
    worker.detach();
    return updateFailure(kUpdateTimedOut);
}

Result<UpdateResponse> UpdateHTTPClient::request(
    const std::string& url,
    std::int64_t limit,
    const std::optional<std::filesystem::path>& file,
    const std::optional<std::string>& bearer,
    const std::function<void(std::int64_t received)>& progress)
{
    if (cancelled()) {
        return updateFailure(kUpdateCancelled);
    }
    if (!isAllowedAddress(url, fixtureOrigin_) || limit < 0) {
        return updateFailure(kUpdateNotDownloaded);
    }
    const platform::HttpRequest request =
        updateRequest(url, file.has_value(), bearer, file ? timing_.resource : timing_.feed);
    const auto limitBytes = static_cast<std::uint64_t>(limit);
    const std::shared_ptr<std::atomic<bool>> cancellation = cancellationRequested_;
    if (!file) {
        return guarded([request, limitBytes, cancellation] {
            AnswerJudge judge(true, limitBytes);
            return fetchInMemory(request, limitBytes, *cancellation, judge);
        });
    }
    // The progress goes through the transfer's end, so that nothing reaches the caller once the request gave up.
    auto forwarded = std::make_shared<std::function<void(std::int64_t)>>(progress);
    auto progressGate = std::make_shared<std::mutex>();
    const auto idle = timing_.idle;
    Result<UpdateResponse> result =
        guarded([request, target = *file, limitBytes, cancellation, idle, forwarded, progressGate] {
            platform::DownloadOptions options;
            options.cancelled = cancellation.get();
            options.idleTimeout = idle;
            options.progress = [forwarded, progressGate](std::uint64_t received) {
                const std::lock_guard lock(*progressGate);
                if (*forwarded) {
                    (*forwarded)(static_cast<std::int64_t>(received));
                }
            };
            AnswerJudge judge(false, limitBytes);
            return fetchToFile(request, target, limitBytes, std::move(options), judge);
        });
    {
        // Whatever the outcome, the caller's progress is never called after the request returns.
        const std::lock_guard lock(*progressGate);
        *forwarded = nullptr;
    }
    return result;
}

bool UpdateHTTPClient::cancel()
{
    std::lock_guard lock(taskLock_);
    if (cancellationEnabled_) {
        *cancellationRequested_ = true;
    }
    return cancellationEnabled_;
}

bool UpdateHTTPClient::cancelled() const
{
    return cancellationRequested_->load();
}

Status UpdateHTTPClient::beginInstallation()
{
    std::lock_guard lock(taskLock_);
    if (cancellationRequested_->load()) {
        return updateFailure(kUpdateCancelled);
    }
    if (!cancellationEnabled_) {
        return updateFailure(kUpdateAlreadyInstalling);
    }
    cancellationEnabled_ = false;
    return {};
}

} // namespace cvii::updater
