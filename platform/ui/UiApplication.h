// The application: its windows, menus, activation and run, and the routing of actions and key equivalents.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/ui/UiAction.h"
#include "platform/ui/UiImage.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiModalResponse.h"
#include "platform/ui/UiStyle.h"

namespace cvii::platform {

class ApplicationDelegate;
class UiKit;
class Window;

enum class ActivationPolicy {
    Regular, // a Dock icon and a menu bar
    Accessory, // no Dock icon, no menu bar; may still show windows
    Prohibited, // no Dock icon, no windows of its own
};

// "regular", "accessory" or "prohibited".
std::string_view activationPolicyName(ActivationPolicy policy);

// The one application object of a UiKit. Main thread only. Starts with the Regular policy, inactive, not hidden.
class Application : public ActionTarget {
public:
    using ObserverId = std::uint64_t;

    explicit Application(UiKit& kit);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application() override;

    UiKit& kit() const { return kit_; }
    ApplicationDelegate* delegate() const { return delegate_; }
    // `delegate` is not owned; it must outlive the application or be replaced (nullptr) first.
    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }

    ActivationPolicy activationPolicy() const { return policy_; }
    void setActivationPolicy(ActivationPolicy policy);
    Appearance appearance() const { return appearance_; }
    void setAppearance(Appearance appearance);
    // The Dock icon image; nullopt for the application's own icon.
    const std::optional<Image>& applicationIconImage() const { return icon_; }
    void setApplicationIconImage(std::optional<Image> image);

    // The menu bar: one item per top-level menu. Installing it records a summary in the journal; build the
    // menus completely first.
    Menu* mainMenu() const { return mainMenu_.get(); }
    void setMainMenu(std::unique_ptr<Menu> menu);
    // The menu that lists windows (a menu inside the main menu, not owned); nullptr for none.
    Menu* windowsMenu() const { return windowsMenu_; }
    void setWindowsMenu(Menu* menu) { windowsMenu_ = menu; }

    // Every window in the order they were made.
    const std::vector<Window*>& windows() const { return windows_; }
    // The visible windows, front to back.
    std::vector<Window*> orderedWindows() const;
    Window* keyWindow() const { return keyWindow_; }
    // The frontmost visible window whose frame holds `point` (screen coordinates); nullptr for none.
    Window* windowAt(Point point) const;

    bool isActive() const { return active_; }
    void activate(bool ignoringOtherApps);
    bool isHidden() const { return hidden_; }
    void hide();
    void unhide();

    // Runs the main queue in Default mode until terminate(); the first run posts applicationDidFinishLaunching
    // first, then performs the scripted "menu" answers (UiAnswers) in order, as clicks on the items they name (the
    // backend's UiBackend::clickMenuItem when it clicks them, each pick taken once the one before has been
    // performed); a path that names no enabled item performs nothing and is noted in the answers' problems(). Returns Stopped after terminate() (the caller then ends the process), or Finished when a manual
    // queue had nothing left to run (a test may then act and run again).
    RunResult run();
    // True from the first run() until terminate().
    bool isRunning() const { return running_; }
    bool isTerminated() const { return terminated_; }
    // Tells the observers and the delegate, records the end, and ends every run of the loop, modal ones
    // included. Later calls do nothing.
    void terminate(const ActionSender& sender = {});
    // Calls `observer` when terminate() begins. Returns an id for removeObserver().
    ObserverId addWillTerminateObserver(std::function<void()> observer);
    void removeObserver(ObserverId id);

    // Shows `window` as the key window and runs the main queue in ModalPanel mode until stopModal() or
    // abortModal() (from work that runs meanwhile) or terminate(). Returns the code given, or
    // kModalResponseAbort when a manual queue has nothing left to run. Sessions nest.
    ModalResponse runModal(Window& window);
    // Ends the innermost modal session with `code` (default kModalResponseStop); nothing without a session.
    void stopModal(ModalResponse code = kModalResponseStop);
    void abortModal();
    // The window of the innermost modal session; nullptr for none.
    Window* modalWindow() const;

    // The handler for `action` along the responder chain: the key window's first responder and its superviews,
    // the key window, its delegate (when it is an ActionTarget), the application itself, and the application's
    // delegate (when it is an ActionTarget). nullptr when none responds.
    ActionTarget* targetForAction(std::string_view action);
    // Sends `action` to `target` (the application, an object, or the responder chain). Returns false when no
    // handler takes it.
    bool sendAction(std::string_view action, Target target, const ActionSender& sender);
    // Whether an item can be chosen: enabled, not a separator, and (in a menu that enables items
    // automatically) with a handler for its action.
    bool isItemEnabled(const MenuItem& item);
    // Test driver, a click on `item`: records it and sends its action when the item can be chosen.
    bool performMenuItem(MenuItem& item);
    // Test driver, a key press with modifiers: the main menu's item for the key equivalent (see
    // Menu::itemForKeyEquivalent) is performed. False when no item matches or it cannot be chosen.
    bool performKeyEquivalent(std::string_view key, KeyModifiers modifiers);
    // Test driver, a click on the Dock icon: activates the application and asks the delegate; see
    // ApplicationDelegate::applicationShouldHandleReopen.
    void simulateReopen();
    // The application was opened again while it runs (the workspace's ordinary open of its executable): as
    // simulateReopen, once it has finished launching and until it terminates; ignored outside that time.
    void reopen();
    // Test driver: another application became active.
    void simulateDeactivate();

    // "terminate:", "hide:", "unhideAllApplications:" and "arrangeInFront:".
    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const ActionSender& sender) override;

private:
    friend class Window;

    struct ModalSession {
        Window* window = nullptr;
        std::optional<ModalResponse> response;
    };

    void addWindow(Window& window);
    void removeWindow(Window& window);
    void windowOrderedFront(Window& window);
    void windowLeftScreen(Window& window);
    void setKeyWindow(Window* window);
    void windowClosed();
    void applicationChanged();
    void performScriptedMenuPicks();

    UiKit& kit_;
    ApplicationDelegate* delegate_ = nullptr;
    ActivationPolicy policy_ = ActivationPolicy::Regular;
    Appearance appearance_ = Appearance::Inherited;
    std::optional<Image> icon_;
    std::unique_ptr<Menu> mainMenu_;
    Menu* windowsMenu_ = nullptr;
    std::vector<Window*> windows_;
    std::vector<Window*> order_; // windows on the screen, front first
    Window* keyWindow_ = nullptr;
    bool active_ = false;
    bool hidden_ = false;
    bool running_ = false;
    bool launched_ = false; // applicationDidFinishLaunching has returned
    bool terminated_ = false;
    int runDepth_ = 0;
    std::vector<ModalSession*> modalSessions_;
    std::map<ObserverId, std::function<void()>> terminateObservers_;
    ObserverId lastObserverId_ = 0;
    LifetimeToken lifetime_;
};

} // namespace cvii::platform
