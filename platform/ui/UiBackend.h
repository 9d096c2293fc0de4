// What stands between the UI kit's objects and a person: screens to show windows on, answers to alerts and
// panels, and the showing of state changes.
//
// The kit's objects (Application, Window, views, menus, Alert, panels, Pointer) keep their own state and rules
// and work with any backend. A backend only presents them and brings back a person's answers. The headless
// backend (platform/ui/HeadlessUiBackend.h) shows nothing and answers from UiAnswers; the desktop backend
// (platform/desktop/DesktopUiBackend.h) draws them with GTK and waits for the person.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Subscription.h"
#include "platform/ui/UiScreen.h"

namespace cvii::platform {

class Alert;
class Application;
class Pointer;
class SavePanel;
class VideoView;
class Window;

// Main thread only. The kit calls these; programs do not.
class UiBackend {
public:
    using AlertAnswer = std::function<void(std::size_t buttonIndex)>;
    // The chosen paths, or nullopt when the panel was cancelled.
    using PanelChoice = std::optional<std::vector<std::filesystem::path>>;
    using PanelAnswer = std::function<void(PanelChoice)>;

    UiBackend() = default;
    UiBackend(const UiBackend&) = delete;
    UiBackend& operator=(const UiBackend&) = delete;
    virtual ~UiBackend() = default;

    // The application of the kit made with this backend, handed over as the kit is made (its main menu, key window
    // and appearance are the backend's to show from then on), and nullptr as the kit goes.
    virtual void setApplication(Application* /*application*/) {}

    // The attached screens, the main one (with the menu bar) first; never empty.
    virtual std::vector<Screen> screens() const = 0;

    // Shows `alert` application-modal and returns the index of the button pressed in alert.buttonTitles()
    // (which has at least one title).
    virtual std::size_t runAlert(const Alert& alert) = 0;
    // Shows `alert` as a sheet on `parent` and returns at once; `answered` is called once, later, from the main
    // queue, with the index of the button pressed. The kit ignores an answer for a sheet it already ended.
    virtual void beginAlertSheet(const Alert& alert, const Window& parent, AlertAnswer answered) = 0;

    // Shows `panel` application-modal and returns the choice.
    virtual PanelChoice runPanel(const SavePanel& panel) = 0;
    // Shows `panel` as a sheet on `parent`; `answered` as for beginAlertSheet.
    virtual void beginPanelSheet(const SavePanel& panel, const Window& parent, PanelAnswer answered) = 0;

    // Something a person could see of `window` changed: shown, hidden, closed, moved, resized, retitled,
    // miniaturised, a sheet attached or ended.
    virtual void windowChanged(const Window& window) = 0;
    // `window` is being destroyed: the backend lets go of everything it keeps for it.
    virtual void windowDestroyed(const Window& window) = 0;
    // The application's activation, policy, appearance, Dock icon, main menu or hidden state changed.
    virtual void applicationChanged(const Application& application) = 0;
    // The cursor or the pointer's visibility changed.
    virtual void pointerChanged(const Pointer& pointer) = 0;

    // The accessibility setting that asks for less motion (pulses and animations replaced by still styles). The
    // headless backend answers false.
    virtual bool reduceMotion() const { return false; }

    // A scripted menu pick (a "menu" answer) of the visible, enabled command named by `titles` (top-level menu
    // down): a backend that shows the menu bar clicks the real item as a person would and returns true, the click
    // performing the item later from a task it posts to the main queue for the Default mode. False (the headless
    // backend) leaves the pick to the kit, which performs the item at once.
    virtual bool clickMenuItem(const std::vector<std::string>& /*titles*/) { return false; }

    // Calls `drawn` once a frame of `view`'s video source has been put on its window's surface: a drawing backend
    // calls it later, from the main queue, after the first paint that shows one; a backend that draws nothing (the
    // headless one) calls it at once, before returning. Nothing is called once the subscription has ended.
    virtual Subscription whenVideoFrameDrawn(const VideoView& /*view*/, std::function<void()> drawn)
    {
        drawn();
        return {};
    }
};

} // namespace cvii::platform
