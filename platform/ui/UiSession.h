// One application's UI session: the system clock, the run loop as the main queue, the headless backend, the UI
// journal and the scripted answers, the application's user defaults and the kit made of them. Each windowed
// program (CorvaneII, the tray button, the updater, the installer) starts one on its main thread.
//
//     platform::SyslogLog log("corvanesuite.mac", "Shell");
//     platform::UiSession session("corvanesuite.mac", log);
//     MyDelegate delegate(session.kit());
//     session.kit().application().setDelegate(&delegate);
//     session.kit().application().run();
#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"

namespace cvii::platform {

class Clock;
class Log;
class MainQueue;
class UiKit;
class UserDefaults;

// Main thread only. Work posted to its main queue from other threads must be finished or dropped (the worker
// pools that reply to it destroyed) before the session goes.
class UiSession {
public:
    // The journal and the answers as given; the user defaults of `defaultsDomain`. A store that cannot be opened
    // (no home folder) is logged to `log`, and then nothing is kept: window frames start afresh on every run.
    UiSession(UiJournal journal, UiAnswers answers, std::string_view defaultsDomain, Log& log);
    // The journal and the answers from the environment, read now (answersFromEnvironment).
    UiSession(std::string_view defaultsDomain, Log& log);
    UiSession(const UiSession&) = delete;
    UiSession& operator=(const UiSession&) = delete;
    ~UiSession();

    // The scripted answers named by CORVANE_UI_ANSWERS. A file that cannot be read or parsed is logged to `log`
    // and no answers are scripted.
    static UiAnswers answersFromEnvironment(Log& log);

    UiKit& kit() const;
    MainQueue& mainQueue() const;
    Clock& clock() const;
    UiJournal& journal() const;
    UserDefaults& defaults() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace cvii::platform
