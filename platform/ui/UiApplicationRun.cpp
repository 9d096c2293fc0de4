// The run of Application: launching, modal sessions, the Dock's reopen, the last window, and terminating.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/MainThread.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiApplicationDelegate.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiKitJournal.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

RunResult Application::run()
{
    CVII_ASSERT_MAIN_THREAD();
    if (terminated_) {
        return RunResult::Stopped;
    }
    MainQueue& queue = kit_.mainQueue();
    if (!running_) {
        running_ = true;
        queue.post(
            [this, alive = lifetime_.watch()] {
                if (alive && !terminated_ && delegate_ != nullptr) {
                    delegate_->applicationDidFinishLaunching(*this);
                }
                if (alive) {
                    launched_ = true;
                }
                if (alive && !terminated_) {
                    performScriptedMenuPicks();
                }
            },
            kDefaultModes);
    }
    ++runDepth_;
    RunResult result = RunResult::Finished;
    // A stop() meant for some other run (or a stray one) does not end the application's run: only terminate().
    while (!terminated_) {
        result = queue.run(RunLoopMode::Default);
        if (result == RunResult::Finished) {
            break;
        }
    }
    --runDepth_;
    if (terminated_ && runDepth_ > 0) {
        queue.stop(); // the enclosing run ends as well
    }
    return terminated_ ? RunResult::Stopped : result;
}

namespace {

std::string describePath(const std::vector<std::string>& titles)
{
    std::string text;
    for (const std::string& title : titles) {
        text += (text.empty() ? "" : " > ") + title;
    }
    return text;
}

} // namespace

void Application::performScriptedMenuPicks()
{
    UiAnswers& answers = kit_.answers();
    while (!terminated_) {
        const auto titles = answers.takeMenuPath();
        if (!titles) {
            return;
        }
        if (titles->empty()) {
            continue; // noted by the answers
        }
        MenuItem* item = menuItemAtPath(mainMenu_.get(), *titles, HiddenItems::Included);
        const bool choosable =
            item != nullptr && item->submenu() == nullptr && !item->isHidden() && isItemEnabled(*item);
        if (choosable && kit_.backend().clickMenuItem(*titles)) {
            // The backend's click performs the item from the main queue; the next pick is taken after it, so
            // that it sees what this one did, as it does when the kit performs the picks itself.
            kit_.mainQueue().post(
                [this, alive = lifetime_.watch()] {
                    if (alive && !terminated_) {
                        performScriptedMenuPicks();
                    }
                },
                kDefaultModes);
            return;
        }
        if (!choosable || !performMenuItem(*item)) {
            answers.noteProblem(
                "menu answer \"" + describePath(*titles) + "\" names no enabled menu item; nothing was performed");
        }
    }
}

void Application::terminate(const ActionSender& /*sender*/)
{
    if (terminated_) {
        return;
    }
    terminated_ = true;
    // The backend hears of the end first: it takes the windows off the screen before anything below waits (for
    // a stopped child process, say), and ends the modal runs it keeps.
    applicationChanged();
    const auto observers = terminateObservers_; // an observer may remove itself
    for (const auto& [id, observer] : observers) {
        observer();
    }
    if (delegate_ != nullptr) {
        delegate_->applicationWillTerminate(*this);
    }
    running_ = false;
    recordApplication(kit_.journal(), "terminated");
    applicationChanged();
    MainQueue& queue = kit_.mainQueue();
    if (runDepth_ > 0 || !modalSessions_.empty()) {
        queue.stop();
    }
    if (runDepth_ > 0) {
        // That stop ends the innermost run, which may be a nested one the backend runs (an alert, a panel, a
        // tracked drag) and ends only on its own terms (the backend was told through applicationChanged()). The
        // application's own run is the one run in the Default mode: it ends as soon as it gets a turn again.
        queue.post(
            [this, alive = lifetime_.watch()] {
                if (alive && runDepth_ > 0) {
                    kit_.mainQueue().stop();
                }
            },
            kDefaultModes);
    }
}

Application::ObserverId Application::addWillTerminateObserver(std::function<void()> observer)
{
    const ObserverId id = ++lastObserverId_;
    terminateObservers_.emplace(id, std::move(observer));
    return id;
}

void Application::removeObserver(ObserverId id)
{
    terminateObservers_.erase(id);
}

ModalResponse Application::runModal(Window& window)
{
    CVII_ASSERT_MAIN_THREAD();
    ModalSession session;
    session.window = &window;
    modalSessions_.push_back(&session);
    window.makeKeyAndOrderFront();
    MainQueue& queue = kit_.mainQueue();
    while (!session.response && !terminated_) {
        if (queue.run(RunLoopMode::ModalPanel) == RunResult::Finished && !session.response) {
            session.response = kModalResponseAbort; // a manual queue with nothing left: nobody can end it
        }
    }
    std::erase(modalSessions_, &session);
    if (terminated_ && (runDepth_ > 0 || !modalSessions_.empty())) {
        kit_.mainQueue().stop(); // the stop that ended this session belongs to every enclosing run too
    }
    return session.response.value_or(kModalResponseAbort);
}

void Application::stopModal(ModalResponse code)
{
    if (modalSessions_.empty() || modalSessions_.back()->response) {
        return;
    }
    modalSessions_.back()->response = code;
    kit_.mainQueue().stop();
}

void Application::abortModal()
{
    stopModal(kModalResponseAbort);
}

Window* Application::modalWindow() const
{
    return modalSessions_.empty() ? nullptr : modalSessions_.back()->window;
}

void Application::simulateReopen()
{
    activate(true);
    const bool hasVisibleWindows = !orderedWindows().empty();
    const bool handle = delegate_ == nullptr || delegate_->applicationShouldHandleReopen(*this, hasVisibleWindows);
    if (!handle || hasVisibleWindows) {
        return;
    }
    const auto miniaturized =
        std::find_if(windows_.begin(), windows_.end(), [](const Window* window) { return window->isMiniaturized(); });
    if (miniaturized != windows_.end()) {
        (*miniaturized)->deminiaturize();
    }
}

void Application::reopen()
{
    if (launched_ && !terminated_) {
        simulateReopen();
    }
}

void Application::windowClosed()
{
    if (!running_) {
        return;
    }
    // Asked after the event that closed the window has been handled, as the close may be part of larger work.
    kit_.mainQueue().post(
        [this, alive = lifetime_.watch()] {
            if (!alive || terminated_ || delegate_ == nullptr) {
                return;
            }
            const bool anyLeft = std::any_of(windows_.begin(), windows_.end(), [](const Window* window) {
                return window->isOnScreen() || window->isMiniaturized();
            });
            if (!anyLeft && delegate_->applicationShouldTerminateAfterLastWindowClosed(*this)) {
                terminate();
            }
        },
        kDefaultModes);
}

} // namespace cvii::platform
