// One application's UI session: the system clock, the main queue, the UI kit's backend, the UI journal and the
// scripted answers, the application's user defaults and the kit made of them. Each windowed program (CorvaneII, the
// tray button, the updater, the installer) starts one on its main thread.
//
// The backend is chosen here, and only here, by CORVANE_UI_BACKEND:
// - "headless": the headless backend (nothing is drawn; alerts and panels are answered from the scripted answers)
//   on the run loop (RunLoopMainQueue);
// - "desktop": the desktop backend (GTK 4) on GLib's main context (GLibMainQueue). When it cannot start (no
//   display, a display GTK cannot open) the session does not start: its error is the one sentence the program
//   ends with, with exit status 1 (printStartFailure). A display lost while the program runs ends it at once the
//   same way ("The desktop UI cannot go on: the connection to the display <name> was lost."), without running exit
//   handlers that would touch the dead connection;
// - "auto" (the default, also for an unset or empty variable): the desktop backend when a display is present and
//   GTK starts on it, else the headless one; one log line says which and why.
// Any other value stops the start as a desktop that cannot start does. The test command and the demo set
// "headless" where they start programs, so a developer's own display never changes what they see.
//
//     platform::SyslogLog log("corvanesuite.mac", "Shell");
//     auto session = platform::UiSession::start("corvanesuite.mac", log);
//     if (!session) {
//         return platform::UiSession::printStartFailure(session.error(), streams);
//     }
//     MyDelegate delegate(session->kit());
//     session->kit().application().setDelegate(&delegate);
//     session->kit().application().run();
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "common/Streams.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/web/WebEngine.h"

namespace cvii::platform {

class Clock;
class Log;
class MainQueue;
class UiKit;
class UserDefaults;
class VideoGLContext;

// Main thread only. Work posted to its main queue from other threads must be finished or dropped (the worker
// pools that reply to it destroyed) before the session goes.
class UiSession {
public:
    // Starts a session: the journal and the answers as given; the user defaults of `defaultsDomain`. A store that
    // cannot be opened (no home folder) is logged to `log`, and then nothing is kept: window frames start afresh on
    // every run. Errors, domain "UiSession", each one sentence: code 1 when CORVANE_UI_BACKEND names no backend
    // (backendChoiceFromEnvironment), code 2 when it asks for the desktop and the desktop cannot start ("The
    // desktop UI cannot start: no display is available.").
    static Result<UiSession> start(UiJournal journal, UiAnswers answers, std::string_view defaultsDomain, Log& log);
    // The journal and the answers from the environment, read now (answersFromEnvironment).
    static Result<UiSession> start(std::string_view defaultsDomain, Log& log);
    // What a windowed program does when its session did not start: prints the error's sentence on standard error
    // and answers the exit status, 1.
    static int printStartFailure(const Error& error, Streams& streams);

    UiSession(UiSession&&) noexcept;
    UiSession& operator=(UiSession&&) noexcept;
    UiSession(const UiSession&) = delete;
    UiSession& operator=(const UiSession&) = delete;
    ~UiSession();

    enum class BackendChoice {
        Headless,
        Desktop,
        Auto,
    };
    // What CORVANE_UI_BACKEND asks for: Auto when unset or empty. Error (domain "UiSession", code 1, one sentence)
    // for a value that is none of "headless", "desktop" and "auto".
    static Result<BackendChoice> backendChoiceFromEnvironment();

    // The scripted answers named by CORVANE_UI_ANSWERS. A file that cannot be read or parsed is logged to `log`
    // and no answers are scripted.
    static UiAnswers answersFromEnvironment(Log& log);

    UiKit& kit() const;
    MainQueue& mainQueue() const;
    Clock& clock() const;
    UiJournal& journal() const;
    UserDefaults& defaults() const;
    // Whether the desktop backend draws this session's windows.
    bool isDesktop() const;
    // The engine for the web views of this session's windows (defined in the library cvii_platform_session_web, which
    // a program that shows web pages links besides this one): on the desktop backend the browser engine that draws
    // pages in them (its shared part made on the first call and kept for the session's life, so a web context made
    // with it must go first), else the headless page reader.
    // When the browser engine cannot run here (its web sandbox cannot start), the factory's engines load nothing and
    // fail every load with the reason, instead of the engine ending the program at its first page.
    WebEngineFactory webEngineFactory();
    // Why this session's web views show no pages, once webEngineFactory() has found out; nullopt when they can.
    const std::optional<Error>& webEngineProblem() const;
    // The GL context moving pictures are drawn in on the desktop backend (kept for the session's life: a player
    // drawing in it must go first). The first call probes whether GTK can make and realise one here; nullptr on
    // the headless backend and where the probe failed (errors: why, in videoGLProblem()).
    VideoGLContext* videoGLContext();
    const std::optional<Error>& videoGLProblem() const;

private:
    struct Parts;
    // What webEngineFactory() keeps in the session: whether it is on the desktop, the browser engine's shared part
    // (held without its type, made at the first call) and why it cannot run.
    struct WebEngineParts {
        bool isDesktop;
        std::shared_ptr<void>& engines;
        std::optional<Error>& problem;
    };
    WebEngineParts webEngineParts();
    explicit UiSession(std::unique_ptr<Parts> parts);
    void listenForReopen(Log& log);

    std::unique_ptr<Parts> parts_;
};

} // namespace cvii::platform
