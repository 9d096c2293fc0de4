#include "platform/ui/UiSession.h"

#include <string>
#include <utility>

#include "platform/core/Log.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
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

} // namespace

// In the order they depend on each other; destroyed the other way round, the kit first.
struct UiSession::Parts {
    Parts(UiJournal journalIn, UiAnswers answersIn, std::string_view domain, Log& log)
        : journal(std::move(journalIn))
        , answers(std::move(answersIn))
        , defaults(applicationDefaults(domain, log))
        , kit({backend, queue, journal, answers, clock, defaults})
    {
        if (auto screens = HeadlessUiBackend::screensFromEnvironment()) {
            backend.setScreens(std::move(*screens));
        }
    }

    SystemClock clock;
    RunLoopMainQueue queue{clock};
    UiJournal journal;
    UiAnswers answers;
    UserDefaults defaults;
    HeadlessUiBackend backend;
    UiKit kit;
    std::unique_ptr<ReopenListener> reopen; // first to go, while the queue still stands
};

UiSession::UiSession(UiJournal journal, UiAnswers answers, std::string_view defaultsDomain, Log& log)
    : parts_(std::make_unique<Parts>(std::move(journal), std::move(answers), defaultsDomain, log))
{
    // Opening this program's executable again, while it runs, brings this copy forward. When another copy listens
    // already (this one was started as a new instance), this one is reached only through its own windows.
    const std::filesystem::path executable = ownExecutable();
    if (executable.empty()) {
        return;
    }
    UiKit& kit = parts_->kit;
    auto listener = ReopenListener::start(executable, parts_->queue, [&kit] { kit.application().reopen(); });
    if (listener) {
        parts_->reopen = std::move(listener).value();
    } else {
        log.info("This copy does not listen for reopen requests: " + listener.error().message);
    }
}

UiSession::UiSession(std::string_view defaultsDomain, Log& log)
    : UiSession(UiJournal::fromEnvironment(), answersFromEnvironment(log), defaultsDomain, log)
{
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
    return parts_->kit;
}

MainQueue& UiSession::mainQueue() const
{
    return parts_->queue;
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
