#include "platform/session/UiSession.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/core/Log.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/desktop/DesktopGLProbe.h"
#include "platform/desktop/DesktopUiBackend.h"
#include "platform/glibloop/GLibMainQueue.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/ReopenRequests.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"

namespace cvii::platform {

namespace {

UserDefaults applicationDefaults(std::string_view domain, Log& log)
{
    auto defaults = UserDefaults::forDomain(domain);
    if (defaults) {
        return std::move(defaults).value();
    }
    // Without a home folder there is nowhere to keep settings. A path below /dev/null can be neither read nor
    // made, so this store keeps nothing: the windows then start at their first place on every run.
    log.error("The application's settings cannot be kept: " + defaults.error().message);
    return UserDefaults("/dev/null/" + std::string(domain) + ".json");
}

// A sentence of its own continued inside another: its first letter in lower case ("No display" → "no display").
std::string inSentence(std::string text)
{
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

} // namespace

// In the order they depend on each other; destroyed the other way round, the kit first.
struct UiSession::Parts {
    Parts(UiJournal journalIn, UiAnswers answersIn, std::string_view domain, Log& log)
        : journal(std::move(journalIn))
        , answers(std::move(answersIn))
        , defaults(applicationDefaults(domain, log))
    {
    }

    Status chooseBackend(Log& log)
    {
        const auto choice = backendChoiceFromEnvironment();
        if (!choice) {
            return choice.error();
        }
        if (*choice != BackendChoice::Headless) {
            auto glibQueue = std::make_unique<GLibMainQueue>(clock);
            auto desktop = DesktopUiBackend::start(*glibQueue, answers);
            if (desktop) {
                if (*choice == BackendChoice::Auto) {
                    log.info("The windows are drawn on the desktop: a display is present and GTK started on it.");
                }
                queue = std::move(glibQueue);
                backend = std::move(desktop).value();
                isDesktop = true;
                return {};
            }
            const std::string why = inSentence(desktop.error().message);
            if (*choice == BackendChoice::Desktop) {
                return Error{"UiSession", 2, "The desktop UI cannot start: " + why};
            }
            log.info("The windows are not drawn (headless UI): " + why);
        }
        queue = std::make_unique<RunLoopMainQueue>(clock);
        auto headless = std::make_unique<HeadlessUiBackend>();
        if (auto screens = HeadlessUiBackend::screensFromEnvironment()) {
            headless->setScreens(std::move(*screens));
        }
        backend = std::move(headless);
        return {};
    }

    SystemClock clock;
    UiJournal journal;
    UiAnswers answers;
    UserDefaults defaults;
    std::unique_ptr<MainQueue> queue;
    std::unique_ptr<UiBackend> backend;
    bool isDesktop = false;
    std::unique_ptr<UiKit> kit;
    // The browser engine's shared part (DesktopWebEngines), made when first asked for, on the desktop backend only
    // (UiSessionWeb.cpp); held without its type so that a program without web pages links no web engine.
    std::shared_ptr<void> webEngines;
    std::optional<Error> webEngineProblem;
    std::unique_ptr<VideoGLContext> videoGL; // probed when first asked for, on the desktop backend only
    std::optional<Error> videoGLProblem;
    std::unique_ptr<ReopenListener> reopen; // first to go, while the queue still stands
};

Result<UiSession> UiSession::start(UiJournal journal, UiAnswers answers, std::string_view defaultsDomain, Log& log)
{
    auto parts = std::make_unique<Parts>(std::move(journal), std::move(answers), defaultsDomain, log);
    if (Status chosen = parts->chooseBackend(log); !chosen) {
        return std::move(chosen).error();
    }
    parts->kit = std::make_unique<UiKit>(
        UiKit::Services{*parts->backend, *parts->queue, parts->journal, parts->answers, parts->clock, parts->defaults});
    UiSession session(std::move(parts));
    session.listenForReopen(log);
    return session;
}

Result<UiSession> UiSession::start(std::string_view defaultsDomain, Log& log)
{
    return start(UiJournal::fromEnvironment(), answersFromEnvironment(log), defaultsDomain, log);
}

int UiSession::printStartFailure(const Error& error, Streams& streams)
{
    return printOutcome(ToolOutcome{1, "", error.message + "\n"}, streams, UnwrittenResult{1, ""});
}

UiSession::UiSession(std::unique_ptr<Parts> parts)
    : parts_(std::move(parts))
{
}

UiSession::UiSession(UiSession&&) noexcept = default;
UiSession& UiSession::operator=(UiSession&&) noexcept = default;

void UiSession::listenForReopen(Log& log)
{
    // Opening this program's executable again, while it runs, brings this copy forward. When another copy listens
    // already (this one was started as a new instance), this one is reached only through its own windows.
    const std::filesystem::path executable = ownExecutable();
    if (executable.empty()) {
        return;
    }
    UiKit& kit = *parts_->kit;
    auto listener = ReopenListener::start(executable, *parts_->queue, [&kit] { kit.application().reopen(); });
    if (listener) {
        parts_->reopen = std::move(listener).value();
    } else {
        log.info("This copy does not listen for reopen requests: " + listener.error().message);
    }
}

UiSession::~UiSession() = default;

UiAnswers UiSession::answersFromEnvironment(Log& log)
{
    auto answers = UiAnswers::fromEnvironment();
    if (!answers) {
        log.error("The scripted UI answers could not be read: " + answers.error().message);
        return UiAnswers();
    }
    return std::move(answers).value();
}

UiKit& UiSession::kit() const
{
    return *parts_->kit;
}

MainQueue& UiSession::mainQueue() const
{
    return *parts_->queue;
}

bool UiSession::isDesktop() const
{
    return parts_->isDesktop;
}

const std::optional<Error>& UiSession::webEngineProblem() const
{
    return parts_->webEngineProblem;
}

UiSession::WebEngineParts UiSession::webEngineParts()
{
    return {parts_->isDesktop, parts_->webEngines, parts_->webEngineProblem};
}

VideoGLContext* UiSession::videoGLContext()
{
    if (!parts_->isDesktop) {
        return nullptr;
    }
    if (!parts_->videoGL && !parts_->videoGLProblem) {
        auto probed = probeDesktopGLContext();
        if (probed) {
            parts_->videoGL = std::move(probed).value();
        } else {
            parts_->videoGLProblem = probed.error();
        }
    }
    return parts_->videoGL.get();
}

const std::optional<Error>& UiSession::videoGLProblem() const
{
    return parts_->videoGLProblem;
}

Result<UiSession::BackendChoice> UiSession::backendChoiceFromEnvironment()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read on the main thread as the session starts
    const char* value = std::getenv("CORVANE_UI_BACKEND");
    const std::string choice = value == nullptr ? "" : value;
    if (choice.empty() || choice == "auto") {
        return BackendChoice::Auto;
    }
    if (choice == "headless") {
        return BackendChoice::Headless;
    }
    if (choice == "desktop") {
        return BackendChoice::Desktop;
    }
    return Error{"UiSession", 1, "CORVANE_UI_BACKEND must be headless, desktop or auto, not \"" + choice + "\"."};
}

Clock& UiSession::clock() const
{
    return parts_->clock;
}

UiJournal& UiSession::journal() const
{
    return parts_->journal;
}

UserDefaults& UiSession::defaults() const
{
    return parts_->defaults;
}

} // namespace cvii::platform
