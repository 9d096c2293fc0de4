// The UI kit: the context that every UI object is made with, bundling the services the kit needs.
//
// A program makes one UiKit and passes it down (there are no globals). The windowed programs get theirs from a
// started UI session (platform/session/UiSession.h), which chooses the backend and its main queue:
//
//     auto session = UiSession::start("<the application's domain>", log);
//     if (!session) {
//         return UiSession::printStartFailure(session.error(), streams); // its one sentence, status 1
//     }
//     platform::UiKit& kit = session->kit();
//     kit.application().setDelegate(&controller);
//     kit.application().run();
//
// Tests make one from its parts: UiKit kit({backend, mainQueue, journal, answers, clock, defaults}).
//
// Everything the kit shows is recorded in the journal, in the formats of UiKitJournal.h.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiBackend.h"
#include "platform/ui/UiEvent.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiMenuTracking.h"
#include "platform/ui/UiScreen.h"

namespace cvii::platform {

class Application;
class Pointer;
class UserDefaults;
class VideoView;

// Main thread only. Every service must outlive the kit, and the kit every UI object made with it.
class UiKit {
public:
    struct Services {
        UiBackend& backend;
        MainQueue& mainQueue;
        UiJournal& journal;
        UiAnswers& answers;
        Clock& clock; // for the components built on the kit (page loads, control auto-hide); the kit keeps no time
        UserDefaults& defaults; // the application's own domain: window frames are saved here
    };

    explicit UiKit(const Services& services);
    UiKit(const UiKit&) = delete;
    UiKit& operator=(const UiKit&) = delete;
    ~UiKit();

    UiBackend& backend() const { return services_.backend; }
    MainQueue& mainQueue() const { return services_.mainQueue; }
    UiJournal& journal() const { return services_.journal; }
    UiAnswers& answers() const { return services_.answers; }
    Clock& clock() const { return services_.clock; }
    UserDefaults& defaults() const { return services_.defaults; }

    Application& application() const { return *application_; }
    Pointer& pointer() const { return *pointer_; }
    // Where menus announce that they begin and end tracking.
    MenuTracking& menuTracking() const { return *menuTracking_; }

    // Whether VoiceOver or Switch Control is on (both off in the headless kit; tests switch them).
    const AccessibilityStatus& accessibility() const { return accessibility_; }
    void setAccessibility(AccessibilityStatus status) { accessibility_ = status; }

    // The backend's screens, the main one first (never empty).
    std::vector<Screen> screens() const;
    Screen mainScreen() const;

    // Calls `drawn` once a frame of `view`'s video source is on screen (UiBackend::whenVideoFrameDrawn): later, from
    // the main queue, with a drawing backend; at once with the headless one. Never after the subscription ends.
    Subscription whenVideoFrameDrawn(const VideoView& view, std::function<void()> drawn) const;

private:
    Services services_;
    std::unique_ptr<Pointer> pointer_;
    std::unique_ptr<MenuTracking> menuTracking_ = std::make_unique<MenuTracking>();
    std::unique_ptr<Application> application_;
    AccessibilityStatus accessibility_;
};

} // namespace cvii::platform
