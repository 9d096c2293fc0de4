/*
 * Loads pages without displaying them: it fetches and parses a page, runs its scripts in one
 * ScriptContext per frame and reports progress to the client. A navigation passes from load()
 * through decided(), fetched() and commit() to the scripts, then the inner frames, then finish().
 * The current navigation is held in loading_; later steps compare their own Load with it and give
 * up when they differ, so clearing or replacing that pointer is enough to abandon one. Tasks put
 * on the main queue carry a lifetime watch, because they may run after the engine is gone. The
 * first entry of frames_ is the main frame.
 */
#include "platform/web/HeadlessWebEngine.h"

#include <atomic>
#include <utility>

#include "common/Json.h"
#include "platform/core/MainThread.h"
#include "platform/http/HttpTransfer.h"
#include "platform/web/PageDocument.h"
#include "platform/web/ScriptContext.h"
#include "platform/web/WebView.h"

namespace cvii::platform {

namespace {

// Pages, external scripts and inner frames are read whole; anything longer fails the load.
constexpr std::size_t kMaxPageTransferBytes = kMaxPageBytes;

bool sameOrigin(const Url& a, const Url& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

} // namespace

// One navigation from its start to its finish or failure.
struct HeadlessWebEngine::Load {
    NavigationId id = 0;
    HttpRequest request;
    std::optional<std::string> html; // loadHTMLString: the page itself
    NavigationType type = NavigationType::Other;
    // Set on the main thread and read by the transfer on a worker, hence atomic. It is shared so
    // that the worker's copy stays valid after this Load and the engine are gone.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::optional<Url> pageUrl; // after the commit
    PageDocument document; // after the commit
    // Moved on before the script is run or fetched, so that re-entering runNextScript() goes on
    // with the following one.
    std::size_t nextScript = 0;
    std::vector<std::string> frameSources;
    std::size_t nextFrame = 0;
};

// The script world of one frame, and what its scripts reach: posted messages and script navigations go through
// the main queue, so nothing a script does changes the engine while the script runs.
class HeadlessWebEngine::FrameHost final : public ScriptHost {
public:
    FrameHost(HeadlessWebEngine& engine, FrameInfo info)
        : engine_(engine)
        , info_(std::move(info))
        , watch_(engine.lifetime_.watch())
    {
    }

    // The frame's info is copied into the task, and neither the task nor its captures refer to
    // this host, so the message can still be delivered after a new commit has destroyed the frame.
    void postMessage(const std::string& handlerName, Json body) override
    {
        engine_.context_.mainQueue().post(
            [watch = watch_,
             &engine = engine_,
             name = handlerName,
             body = JsonValue(std::move(body)),
             frame = info_]() mutable {
                if (watch) {
                    engine.client_.engineReceivedMessage(std::move(name), std::move(body), std::move(frame));
                }
            },
            kCommonModes);
    }

    // The address of the asking frame travels with the request, so a relative reference is
    // resolved against the page that made it, even if another page has been committed meanwhile.
    void navigate(const std::string& url) override
    {
        if (!info_.isMainFrame) {
            return; // an inner frame navigating itself does not change the page the view shows
        }
        engine_.context_.mainQueue().post(
            [watch = watch_, &engine = engine_, frameUrl = info_.url, url] {
                if (watch) {
                    engine.navigateFromScript(frameUrl, url);
                }
            },
            kCommonModes);
    }

private:
    HeadlessWebEngine& engine_;
    FrameInfo info_;
    LifetimeWatch watch_;
};

// The context works on a reference to the host. Members are destroyed in reverse order, so
// declaring the context last makes it go before the host it calls.
struct HeadlessWebEngine::Frame {
    FrameInfo info;
    std::unique_ptr<FrameHost> host;
    std::unique_ptr<ScriptContext> context;
};

HeadlessWebEngine::HeadlessWebEngine(const WebEngineSetup& setup)
    : context_(setup.context)
    , configuration_(setup.configuration)
    , client_(setup.client)
{
}

// Signals a transfer still running on a worker to stop; its reply is dropped by the lifetime watch
// taken in fetch().
HeadlessWebEngine::~HeadlessWebEngine()
{
    if (loading_) {
        loading_->cancelled->store(true);
    }
}

std::unique_ptr<WebEngine> HeadlessWebEngine::make(const WebEngineSetup& setup)
{
    return std::make_unique<HeadlessWebEngine>(setup);
}

// Makes the new load current at once but asks the client for its policy on a later turn, so the
// client is not called back from inside this call. If another load() or a stop() comes first, the
// question for this one is not asked.
void HeadlessWebEngine::load(
    NavigationId navigation, HttpRequest request, std::optional<std::string> html, NavigationType type)
{
    CVII_ASSERT_MAIN_THREAD();
    auto load = std::make_shared<Load>();
    load->id = navigation;
    load->request = std::move(request);
    load->html = std::move(html);
    load->type = type;
    loading_ = load;

    NavigationAction action;
    action.request = load->request;
    action.url = parseUrl(load->request.url);
    action.type = type;
    // The address shown now, not the one being loaded; empty while nothing has been committed.
    action.sourceFrame = FrameInfo{true, url_.value_or("")};
    action.targetFrame = FrameInfo{true, url_.value_or("")};
    context_.mainQueue().post(
        [watch = lifetime_.watch(), this, load, action = std::move(action)] {
            if (!watch || loading_ != load) {
                return;
            }
            // The answer may be given now or later, and the callback may be copied. The `asked`
            // flag is shared by the copies, so the first answer through any of them counts.
            client_.engineDecidePolicy(
                action, [watch, this, load, asked = std::make_shared<bool>(false)](NavigationActionPolicy policy) {
                    if (std::exchange(*asked, true) || !watch) {
                        return; // a second answer changes nothing
                    }
                    decided(load, policy);
                });
        },
        kCommonModes);
}

// The id must match, so a late stop for an older navigation leaves the current one alone. The
// client gets no report of the stop.
void HeadlessWebEngine::stop(NavigationId navigation)
{
    if (loading_ && loading_->id == navigation) {
        loading_->cancelled->store(true);
        loading_ = nullptr;
    }
}

void HeadlessWebEngine::decided(const std::shared_ptr<Load>& load, NavigationActionPolicy policy)
{
    if (loading_ != load) {
        return;
    }
    if (policy == NavigationActionPolicy::Cancel) {
        // Cleared before the client is told, so that a load the client starts in reply is not
        // wiped out afterwards.
        loading_ = nullptr;
        client_.engineDidCancel(load->id);
        return;
    }
    // A page given as text becomes a response with status 200 and the request's address, and from
    // there takes the same path as a fetched one.
    if (load->html) {
        HttpResponse response;
        response.url = load->request.url;
        response.status = 200;
        response.body = std::move(*load->html);
        load->html.reset();
        // Shown on a later turn of the loop, as a fetched page would be.
        context_.mainQueue().post(
            [watch = lifetime_.watch(), this, load, response = std::move(response)]() mutable {
                if (watch) {
                    fetched(load, std::move(response));
                }
            },
            kCommonModes);
        return;
    }
    fetch(load, load->request, [this, load](Result<HttpResponse> response) { fetched(load, std::move(response)); });
}

// A transfer that brought no response fails the load. The HTTP status is not looked at, so a 404
// with a body is committed like any other page.
void HeadlessWebEngine::fetched(const std::shared_ptr<Load>& load, Result<HttpResponse> response)
{
    if (loading_ != load) {
        return; // stopped or superseded
    }
    if (!response) {
        fail(load, response.error());
        return;
    }
    commit(load, std::move(response).value());
}

void HeadlessWebEngine::commit(const std::shared_ptr<Load>& load, HttpResponse response)
{
    // The response's own address wins over the requested one; relative scripts and frames are
    // resolved against it.
    const std::string address = response.url.empty() ? load->request.url : response.url;
    load->document = parsePageDocument(response.body);
    const PageDocument& document = load->document;
    load->pageUrl = parseUrl(address);
    load->frameSources = document.frameSources;
    url_ = address;
    // Dropping the old frames ends their script contexts, and makes the frame added next the first
    // entry, which the rest of the code takes as the main one.
    frames_.clear();
    addFrame(FrameInfo{true, address}, document);
    client_.engineDidCommit(load->id, address, document.title);
    // The client may have stopped this load or started another from inside the commit report.
    if (loading_ != load) {
        return;
    }
    runNextScript(load);
}

// Inline scripts run in the loop; an external one starts a fetch and leaves, and its reply calls
// this again. With inline A, external B and inline C, the first call runs A and requests B; the
// reply runs B, and the second call runs C and goes on to DOMContentLoaded.
void HeadlessWebEngine::runNextScript(const std::shared_ptr<Load>& load)
{
    while (loading_ == load && !frames_.empty() && load->nextScript < load->document.scripts.size()) {
        ScriptContext& page = *frames_.front()->context;
        const PageScript& script = load->document.scripts[load->nextScript++];
        if (!script.src) {
            // The result is dropped: a script that fails does not fail the load or hold back the
            // scripts after it.
            static_cast<void>(page.evaluate(script.source, url_.value_or("")));
            continue;
        }
        // External scripts of the page's own origin are fetched with the page's cookies and headers; others are
        // not run. The page's scripts run in order, each once the one before it has arrived.
        const auto source = load->pageUrl ? resolveUrl(*load->pageUrl, *script.src) : std::nullopt;
        if (!source || !sameOrigin(*source, *load->pageUrl)) {
            continue;
        }
        HttpRequest request;
        request.url = source->text;
        request.timeout = load->request.timeout;
        for (const auto& header : load->request.headers) {
            // Left out because fetch() adds a Cookie header from the store for the script's own
            // address; copying the page's as well could send two.
            if (header.name != "Cookie") {
                request.headers.push_back(header);
            }
        }
        fetch(load, std::move(request), [this, load, address = source->text](Result<HttpResponse> text) {
            if (frames_.empty()) {
                return;
            }
            // A failed transfer or a status other than 200 skips this script, and the next one
            // still gets its turn.
            if (text && text->status == 200) {
                static_cast<void>(frames_.front()->context->evaluate(text->body, address));
            }
            runNextScript(load);
        });
        return;
    }
    if (loading_ != load || frames_.empty()) {
        return;
    }
    frames_.front()->context->dispatchDocumentEvent("DOMContentLoaded");
    loadNextFrame(load);
}

// Takes one frame at a time: ask the client, fetch, show, then call this again. If the first of
// two frames is refused, the answer itself moves on to the second; once the list is used up, the
// load finishes.
void HeadlessWebEngine::loadNextFrame(const std::shared_ptr<Load>& load)
{
    if (loading_ != load) {
        return;
    }
    while (load->nextFrame < load->frameSources.size()) {
        const std::string& source = load->frameSources[load->nextFrame++];
        const auto url = load->pageUrl ? resolveUrl(*load->pageUrl, source) : std::nullopt;
        // A source that cannot be resolved is skipped without asking the client.
        if (!url) {
            continue;
        }
        NavigationAction action;
        action.request.url = url->text;
        // The timeout is taken over from the page's request but its headers are not; fetch() still
        // adds the cookies stored for the frame's address.
        action.request.timeout = load->request.timeout;
        action.url = url;
        action.sourceFrame = FrameInfo{true, url_.value_or("")};
        action.targetFrame = FrameInfo{false, url->text};
        auto decide =
            [watch = lifetime_.watch(), this, load, request = action.request, asked = std::make_shared<bool>(false)](
                NavigationActionPolicy policy) mutable {
                if (std::exchange(*asked, true) || !watch || loading_ != load) {
                    return;
                }
                if (policy == NavigationActionPolicy::Cancel) {
                    loadNextFrame(load);
                    return;
                }
                fetch(load, std::move(request), [this, load](Result<HttpResponse> response) {
                    // An inner frame that cannot be fetched is left out, and the page still goes
                    // on to finish.
                    if (response) {
                        showFrame(*response);
                    }
                    loadNextFrame(load);
                });
            };
        client_.engineDecidePolicy(action, std::move(decide));
        return; // the decision (now or later) goes on with the next frame
    }
    finish(load);
}

// Runs the frame's inline scripts and both of its events in one go, before the next frame is
// requested. Scripts with a src are passed over here, unlike those of the main frame.
void HeadlessWebEngine::showFrame(const HttpResponse& response)
{
    const PageDocument document = parsePageDocument(response.body);
    ScriptContext& context = addFrame(FrameInfo{false, response.url}, document);
    for (const auto& script : document.scripts) {
        if (!script.src) {
            static_cast<void>(context.evaluate(script.source, response.url));
        }
    }
    context.dispatchDocumentEvent("DOMContentLoaded");
    context.dispatchWindowEvent("load");
}

// The main frame's load event comes after the inner frames have been dealt with, and before the
// client hears that the navigation is done.
void HeadlessWebEngine::finish(const std::shared_ptr<Load>& load)
{
    if (loading_ != load) {
        return;
    }
    if (!frames_.empty()) {
        frames_.front()->context->dispatchWindowEvent("load");
        if (loading_ != load) {
            return;
        }
    }
    // As with a refusal, the load is over before the client hears of it, so the client may begin
    // another from inside the report.
    loading_ = nullptr;
    client_.engineDidFinish(load->id);
}

void HeadlessWebEngine::fail(const std::shared_ptr<Load>& load, const Error& error)
{
    if (loading_ != load) {
        return;
    }
    loading_ = nullptr;
    client_.engineDidFail(load->id, error);
}

// The script runs on a later turn, so the completion is not called before this returns. If the
// engine is destroyed first, neither the script nor the completion runs.
void HeadlessWebEngine::evaluate(std::string script, ScriptCompletion completion)
{
    CVII_ASSERT_MAIN_THREAD();
    context_.mainQueue().post(
        [watch = lifetime_.watch(), this, script = std::move(script), completion = std::move(completion)] {
            if (!watch) {
                return;
            }
            auto result = mainContext().evaluate(script);
            if (completion) {
                completion(std::move(result));
            }
        },
        kCommonModes);
}

// Before the first commit, and after the content process was ended, there is no frame; an empty
// page is made so that scripts can still run. It takes the last committed address, or about:blank
// if there was none, and the next commit replaces it.
ScriptContext& HeadlessWebEngine::mainContext()
{
    if (frames_.empty()) {
        return addFrame(FrameInfo{true, url_.value_or("about:blank")}, PageDocument{});
    }
    return *frames_.front()->context;
}

// Built in this order because the host copies the info and the context needs the host. The
// returned reference outlives growth of frames_, since each frame is allocated on its own, but
// ends when a commit or terminateContentProcess() clears the list.
ScriptContext& HeadlessWebEngine::addFrame(FrameInfo info, const PageDocument& document)
{
    auto frame = std::make_unique<Frame>();
    frame->info = std::move(info);
    frame->host = std::make_unique<FrameHost>(*this, frame->info);
    frame->context = std::make_unique<ScriptContext>(
        *frame->host, frame->info.url, document, configuration_.userContentController.handlerNames(), context_.log());
    frames_.push_back(std::move(frame));
    return *frames_.back()->context;
}

// The worker gets the request and the cancel flag, nothing of the engine. The reply is passed on
// only while the engine lives and this load is current, so callers need not repeat those checks
// before using the response.
void HeadlessWebEngine::fetch(
    const std::shared_ptr<Load>& load, HttpRequest request, std::function<void(Result<HttpResponse>)> reply)
{
    if (const auto url = parseUrl(request.url)) {
        // Looked up here, before the work is handed over, so the worker does not touch the cookie
        // store.
        if (auto cookie = configuration_.websiteDataStore->httpCookieStore().cookieHeader(*url)) {
            request.headers.push_back({"Cookie", std::move(*cookie)});
        }
    }
    postWorkThenReply(
        context_.workers(),
        context_.mainQueue(),
        [request = std::move(request), cancelled = load->cancelled] {
            TransferOptions options;
            options.maxBodyBytes = kMaxPageTransferBytes;
            // A plain pointer is enough, as the closure's own shared copy keeps the flag alive
            // during the transfer.
            options.cancelled = cancelled.get();
            return performTransfer(request, options);
        },
        [watch = lifetime_.watch(), this, load, reply = std::move(reply)](Result<HttpResponse> response) {
            if (watch && loading_ == load) {
                reply(std::move(response));
            }
        });
}

// A load under way ends without a finish or failure report; the client hears of the termination
// instead, on a later turn. The address in url_ stays, for use by mainContext().
void HeadlessWebEngine::terminateContentProcess()
{
    CVII_ASSERT_MAIN_THREAD();
    if (loading_) {
        loading_->cancelled->store(true);
        loading_ = nullptr;
    }
    frames_.clear();
    context_.mainQueue().post(
        [watch = lifetime_.watch(), this] {
            if (watch) {
                client_.engineContentProcessDidTerminate();
            }
        },
        kCommonModes);
}

void HeadlessWebEngine::navigateFromScript(const std::string& frameUrl, const std::string& reference)
{
    const auto base = parseUrl(frameUrl);
    const auto target = base ? resolveUrl(*base, reference) : parseUrl(reference);
    HttpRequest request;
    request.url = target ? target->text : reference;
    client_.engineRequestsNavigation(std::move(request), NavigationType::ScriptNavigation);
}

} // namespace cvii::platform
