/*
 * Plays out a navigation with no transfer behind it: load() queues the policy question and
 * decided() turns the answer into the closing report. loading_ holds the one navigation still
 * open, and both steps compare their id with it, so a newer load() or a stop() silences the older
 * one. Queued work also carries a lifetime watch, because the engine may be destroyed before it
 * runs.
 */
#include "platform/web/UnavailableWebEngine.h"

#include <utility>

#include "common/Json.h"
#include "platform/core/MainThread.h"
#include "platform/web/WebView.h"

namespace cvii::platform {

UnavailableWebEngine::UnavailableWebEngine(const WebEngineSetup& setup, Error reason)
    : context_(setup.context)
    , client_(setup.client)
    , reason_(std::move(reason))
{
}

WebEngineFactory UnavailableWebEngine::factory(Error reason)
{
    return [reason = std::move(reason)](const WebEngineSetup& setup) -> std::unique_ptr<WebEngine> {
        return std::make_unique<UnavailableWebEngine>(setup, reason);
    };
}

void UnavailableWebEngine::load(
    NavigationId navigation, HttpRequest request, std::optional<std::string> /*html*/, NavigationType type)
{
    CVII_ASSERT_MAIN_THREAD();
    loading_ = navigation;
    NavigationAction action;
    action.url = parseUrl(request.url);
    action.request = std::move(request);
    action.type = type;
    action.targetFrame = FrameInfo{};
    context_.mainQueue().post([watch = lifetime_.watch(), this, navigation, action = std::move(action)] {
        // The watch is tested first: loading_ is read through `this`, which is gone once the
        // engine is destroyed.
        if (!watch || loading_ != navigation) {
            return;
        }
        client_.engineDecidePolicy(
            action, [watch, this, navigation, asked = std::make_shared<bool>(false)](NavigationActionPolicy policy) {
                // The flag is shared so that copies of this callback count as one; only the first
                // answer passes.
                if (!std::exchange(*asked, true) && watch) {
                    decided(navigation, policy);
                }
            });
    });
}

void UnavailableWebEngine::decided(NavigationId navigation, NavigationActionPolicy policy)
{
    if (loading_ != navigation) {
        return;
    }
    // Cleared before the client is called, so a load() made from inside its callback keeps its own
    // id.
    loading_.reset();
    if (policy == NavigationActionPolicy::Cancel) {
        client_.engineDidCancel(navigation);
        return;
    }
    client_.engineDidFail(navigation, reason_);
}

void UnavailableWebEngine::stop(NavigationId navigation)
{
    if (loading_ == navigation) {
        loading_.reset();
    }
}

void UnavailableWebEngine::evaluate(std::string /*script*/, ScriptCompletion completion)
{
    context_.mainQueue().post([watch = lifetime_.watch(), reason = reason_, completion = std::move(completion)] {
        if (watch && completion) {
            completion(reason);
        }
    });
}

void UnavailableWebEngine::terminateContentProcess()
{
    // A load still awaiting its policy answer ends here without a report.
    loading_.reset();
    context_.mainQueue().post([watch = lifetime_.watch(), this] {
        if (watch) {
            client_.engineContentProcessDidTerminate();
        }
    });
}

} // namespace cvii::platform
