#include "platform/web/WebView.h"

#include <atomic>
#include <utility>

#include "common/Json.h"
#include "platform/core/MainThread.h"
#include "platform/http/HttpTransfer.h"
#include "platform/web/PageDocument.h"
#include "platform/web/ScriptContext.h"

namespace cvii::platform {

namespace {

// Pages, external scripts and inner frames are read whole; anything longer fails the load.
constexpr std::size_t kMaxPageTransferBytes = kMaxPageBytes;

Error cancelledError()
{
    return Error{std::string(kUrlErrorDomain), kUrlErrorCancelled, "The load was stopped."};
}

bool sameOrigin(const Url& a, const Url& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

} // namespace

// Default delegate behaviour: every navigation allowed, every report ignored.
void WebNavigationDelegate::webViewDecidePolicy(
    WebView&, const NavigationAction&, std::function<void(NavigationActionPolicy)> decisionHandler)
{
    decisionHandler(NavigationActionPolicy::Allow);
}
void WebNavigationDelegate::webViewDidCommit(WebView&, NavigationId) {}
void WebNavigationDelegate::webViewDidFinish(WebView&, NavigationId) {}
void WebNavigationDelegate::webViewDidFail(WebView&, NavigationId, const Error&) {}
void WebNavigationDelegate::webViewDidFailProvisionalNavigation(WebView&, NavigationId, const Error&) {}
void WebNavigationDelegate::webViewWebContentProcessDidTerminate(WebView&) {}

bool UserContentController::addScriptMessageHandler(ScriptMessageHandler& handler, std::string name)
{
    if (name.empty()) {
        return false;
    }
    return handlers_.emplace(std::move(name), &handler).second;
}

void UserContentController::removeScriptMessageHandler(std::string_view name)
{
    if (const auto found = handlers_.find(name); found != handlers_.end()) {
        handlers_.erase(found);
    }
}

ScriptMessageHandler* UserContentController::handler(std::string_view name) const
{
    const auto found = handlers_.find(name);
    return found == handlers_.end() ? nullptr : found->second;
}

std::vector<std::string> UserContentController::handlerNames() const
{
    std::vector<std::string> names;
    names.reserve(handlers_.size());
    for (const auto& entry : handlers_) {
        names.push_back(entry.first);
    }
    return names;
}

// One navigation from its start to its finish or failure.
struct WebView::Load {
    NavigationId id = 0;
    HttpRequest request;
    std::optional<std::string> html; // loadHTMLString: the page itself
    NavigationType type = NavigationType::Other;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    bool committed = false;
    std::optional<Url> pageUrl; // after the commit
    PageDocument document; // after the commit
    std::size_t nextScript = 0;
    std::vector<std::string> frameSources;
    std::size_t nextFrame = 0;
};

// The script world of one frame, and what its scripts reach: posted messages and script navigations go through
// the main queue, so nothing a script does changes the view while the script runs.
class WebView::FrameHost final : public ScriptHost {
public:
    FrameHost(WebView& view, FrameInfo info)
        : view_(view)
        , info_(std::move(info))
        , watch_(view.lifetime_.watch())
    {
    }

    void postMessage(const std::string& handlerName, Json body) override
    {
        ScriptMessage message{handlerName, JsonValue(std::move(body)), info_, view_.weak_from_this()};
        // Copied first: the captures below are initialised in no fixed order.
        auto weak = message.webView;
        view_.context_.mainQueue().post(
            [watch = watch_, weak = std::move(weak), message = std::move(message)]() mutable {
                const auto view = weak.lock();
                if (watch && view) {
                    view->deliver(std::move(message));
                }
            },
            kCommonModes);
    }

    void navigate(const std::string& url) override
    {
        if (!info_.isMainFrame) {
            return; // an inner frame navigating itself does not change the page the view shows
        }
        view_.context_.mainQueue().post(
            [watch = watch_, weak = view_.weak_from_this(), frameUrl = info_.url, url] {
                const auto view = weak.lock();
                if (watch && view) {
                    view->navigateFromScript(frameUrl, url);
                }
            },
            kCommonModes);
    }

private:
    WebView& view_;
    FrameInfo info_;
    LifetimeWatch watch_;
};

struct WebView::Frame {
    FrameInfo info;
    std::unique_ptr<FrameHost> host;
    std::unique_ptr<ScriptContext> context;
};

WebView::WebView(WebContext& context, WebViewConfiguration configuration)
    : context_(context)
    , configuration_(std::move(configuration))
{
    if (!configuration_.websiteDataStore) {
        configuration_.websiteDataStore = context_.defaultDataStore();
    }
}

WebView::~WebView()
{
    if (loading_) {
        loading_->cancelled->store(true);
    }
}

NavigationId WebView::load(HttpRequest request)
{
    return begin(std::move(request), std::nullopt, NavigationType::Other);
}

NavigationId WebView::loadHTMLString(std::string html, std::string baseUrl)
{
    HttpRequest request;
    request.url = std::move(baseUrl);
    return begin(std::move(request), std::move(html), NavigationType::Other);
}

void WebView::stopLoading()
{
    CVII_ASSERT_MAIN_THREAD();
    if (!loading_) {
        return;
    }
    auto stopped = std::exchange(loading_, nullptr);
    stopped->cancelled->store(true);
    context_.mainQueue().post(
        [watch = lifetime_.watch(), this, stopped] {
            if (watch && navigationDelegate_) {
                if (stopped->committed) {
                    navigationDelegate_->webViewDidFail(*this, stopped->id, cancelledError());
                } else {
                    navigationDelegate_->webViewDidFailProvisionalNavigation(*this, stopped->id, cancelledError());
                }
            }
        },
        kCommonModes);
}

NavigationId WebView::begin(HttpRequest request, std::optional<std::string> html, NavigationType type)
{
    CVII_ASSERT_MAIN_THREAD();
    stopLoading();
    auto load = std::make_shared<Load>();
    load->id = ++lastNavigation_;
    load->request = std::move(request);
    load->html = std::move(html);
    load->type = type;
    loading_ = load;

    NavigationAction action;
    action.request = load->request;
    action.url = parseUrl(load->request.url);
    action.type = type;
    action.sourceFrame = FrameInfo{true, url_.value_or("")};
    action.targetFrame = FrameInfo{true, url_.value_or("")};
    context_.mainQueue().post(
        [watch = lifetime_.watch(), this, load, action = std::move(action)] {
            if (!watch || loading_ != load) {
                return;
            }
            auto decide = [watch, this, load, asked = std::make_shared<bool>(false)](NavigationActionPolicy policy) {
                if (std::exchange(*asked, true) || !watch) {
                    return; // a second answer changes nothing
                }
                decided(load, policy);
            };
            if (navigationDelegate_) {
                navigationDelegate_->webViewDecidePolicy(*this, action, std::move(decide));
            } else {
                decide(NavigationActionPolicy::Allow);
            }
        },
        kCommonModes);
    return load->id;
}

void WebView::decided(const std::shared_ptr<Load>& load, NavigationActionPolicy policy)
{
    if (loading_ != load) {
        return;
    }
    if (policy == NavigationActionPolicy::Cancel) {
        loading_ = nullptr; // a refused navigation ends without a report
        return;
    }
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

void WebView::fetched(const std::shared_ptr<Load>& load, Result<HttpResponse> response)
{
    if (loading_ != load) {
        return; // stopped or superseded; that was reported then
    }
    if (!response) {
        fail(load, response.error());
        return;
    }
    commit(load, std::move(response).value());
}

void WebView::commit(const std::shared_ptr<Load>& load, HttpResponse response)
{
    const std::string address = response.url.empty() ? load->request.url : response.url;
    load->document = parsePageDocument(response.body);
    const PageDocument& document = load->document;
    load->committed = true;
    load->pageUrl = parseUrl(address);
    load->frameSources = document.frameSources;
    url_ = address;
    title_ = document.title;
    frames_.clear();
    addFrame(FrameInfo{true, address}, document);
    if (navigationDelegate_) {
        navigationDelegate_->webViewDidCommit(*this, load->id);
        if (loading_ != load) {
            return;
        }
    }
    runNextScript(load);
}

void WebView::runNextScript(const std::shared_ptr<Load>& load)
{
    while (loading_ == load && !frames_.empty() && load->nextScript < load->document.scripts.size()) {
        ScriptContext& page = *frames_.front()->context;
        const PageScript& script = load->document.scripts[load->nextScript++];
        if (!script.src) {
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
            if (header.name != "Cookie") {
                request.headers.push_back(header);
            }
        }
        fetch(load, std::move(request), [this, load, address = source->text](Result<HttpResponse> text) {
            if (frames_.empty()) {
                return;
            }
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

void WebView::loadNextFrame(const std::shared_ptr<Load>& load)
{
    if (loading_ != load) {
        return;
    }
    while (load->nextFrame < load->frameSources.size()) {
        const std::string& source = load->frameSources[load->nextFrame++];
        const auto url = load->pageUrl ? resolveUrl(*load->pageUrl, source) : std::nullopt;
        if (!url) {
            continue;
        }
        NavigationAction action;
        action.request.url = url->text;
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
                    if (response) {
                        const PageDocument document = parsePageDocument(response->body);
                        ScriptContext& context = addFrame(FrameInfo{false, response->url}, document);
                        for (const auto& script : document.scripts) {
                            if (!script.src) {
                                static_cast<void>(context.evaluate(script.source, response->url));
                            }
                        }
                        context.dispatchDocumentEvent("DOMContentLoaded");
                        context.dispatchWindowEvent("load");
                    }
                    loadNextFrame(load);
                });
            };
        if (navigationDelegate_) {
            navigationDelegate_->webViewDecidePolicy(*this, action, std::move(decide));
        } else {
            decide(NavigationActionPolicy::Allow);
        }
        return; // the decision (now or later) goes on with the next frame
    }
    finish(load);
}

void WebView::finish(const std::shared_ptr<Load>& load)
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
    loading_ = nullptr;
    if (navigationDelegate_) {
        navigationDelegate_->webViewDidFinish(*this, load->id);
    }
}

void WebView::fail(const std::shared_ptr<Load>& load, const Error& error)
{
    if (loading_ != load) {
        return;
    }
    loading_ = nullptr;
    if (!navigationDelegate_) {
        return;
    }
    if (load->committed) {
        navigationDelegate_->webViewDidFail(*this, load->id, error);
    } else {
        navigationDelegate_->webViewDidFailProvisionalNavigation(*this, load->id, error);
    }
}

void WebView::evaluateJavaScript(std::string script, ScriptCompletion completion)
{
    CVII_ASSERT_MAIN_THREAD();
    if (UiJournal* journal = context_.journal()) {
        journal->record(ui_event::kScript, OrderedJson{{"url", url_.value_or("")}, {"script", script}});
    }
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

ScriptContext& WebView::mainContext()
{
    if (frames_.empty()) {
        return addFrame(FrameInfo{true, url_.value_or("about:blank")}, PageDocument{});
    }
    return *frames_.front()->context;
}

ScriptContext& WebView::addFrame(FrameInfo info, const PageDocument& document)
{
    auto frame = std::make_unique<Frame>();
    frame->info = std::move(info);
    frame->host = std::make_unique<FrameHost>(*this, frame->info);
    frame->context = std::make_unique<ScriptContext>(
        *frame->host, frame->info.url, document, configuration_.userContentController.handlerNames(), context_.log());
    frames_.push_back(std::move(frame));
    return *frames_.back()->context;
}

void WebView::fetch(
    const std::shared_ptr<Load>& load, HttpRequest request, std::function<void(Result<HttpResponse>)> reply)
{
    if (const auto url = parseUrl(request.url)) {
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
            options.cancelled = cancelled.get();
            return performTransfer(request, options);
        },
        [watch = lifetime_.watch(), this, load, reply = std::move(reply)](Result<HttpResponse> response) {
            if (watch && loading_ == load) {
                reply(std::move(response));
            }
        });
}

void WebView::terminateWebContentProcess()
{
    CVII_ASSERT_MAIN_THREAD();
    if (loading_) {
        loading_->cancelled->store(true);
        loading_ = nullptr;
    }
    frames_.clear();
    context_.mainQueue().post(
        [watch = lifetime_.watch(), this] {
            if (watch && navigationDelegate_) {
                navigationDelegate_->webViewWebContentProcessDidTerminate(*this);
            }
        },
        kCommonModes);
}

void WebView::deliver(ScriptMessage message)
{
    ScriptMessageHandler* handler = configuration_.userContentController.handler(message.name);
    if (handler) {
        handler->userContentController(configuration_.userContentController, message);
    }
}

void WebView::navigateFromScript(const std::string& frameUrl, const std::string& reference)
{
    const auto base = parseUrl(frameUrl);
    const auto target = base ? resolveUrl(*base, reference) : parseUrl(reference);
    HttpRequest request;
    request.url = target ? target->text : reference;
    begin(std::move(request), std::nullopt, NavigationType::ScriptNavigation);
}

} // namespace cvii::platform
