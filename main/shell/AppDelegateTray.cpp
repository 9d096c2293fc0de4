// The tray control's place in the controller: what TrayControl reaches of the application, and the tray operations
// of the controller's own outside work, each a forward to it.
#include <memory>

#include "main/shell/AppDelegate.h"
#include "main/shell/TrayControl.h"
#include "platform/core/Log.h"
#include "platform/ui/UiKit.h"
#include "platform/web/WebView.h"

namespace cvii::shell {

// Holds no state of its own: each call reads the controller's field or forwards to its method at
// that moment, so TrayControl needs to know only the Host interface.
class AppDelegate::TrayHost final : public HostOf<TrayControl::Host> {
public:
    using HostOf::HostOf;

    std::filesystem::path runtimeFolder() const override { return controller_.runtime_.support; }
    std::filesystem::path traykeyPath() const override { return controller_.bundle_.resourcePath / "Traykey"; }
    platform::MainQueue& mainQueue() override { return controller_.kit_.mainQueue(); }
    platform::WorkerPool& workers() override { return controller_.services_.workers; }
    platform::Clock& clock() override { return controller_.kit_.clock(); }
    // Goes straight to the web view, past the pending slot of performDashboardAction, so a script
    // sent here is not kept for a page that is still loading. setupGuide below does use that slot.
    void evaluateDashboardScript(const std::string& script) override { controller_.web_->evaluateJavaScript(script); }
    bool needsSetup() override { return controller_.needsSetup(); }
    void setupGuide() override { controller_.setupGuide(); }
    void alert(std::string_view text) override { controller_.alert(text); }
    void poll() override { controller_.poll(); }
    // The caller gets back the function that ends the watch. Dropping that function without
    // calling it leaves the watch in place, and the descriptor is not closed here. The function
    // holds a reference to the main queue, so it must not be called once the queue is gone.
    std::function<void()> watchReadable(int descriptor, std::function<void()> readable) override
    {
        platform::MainQueue& queue = controller_.kit_.mainQueue();
        const platform::WatchId id = queue.watchReadable(descriptor, platform::kCommonModes, std::move(readable));
        return [&queue, id] {
            queue.cancelWatch(id);
        };
    }
};

std::unique_ptr<TrayControl::Host> AppDelegate::makeTrayHost(AppDelegate& controller)
{
    return std::make_unique<TrayHost>(controller);
}

// A failure is logged and goes no further, so the caller carries on without the observer.
void AppDelegate::createOpticalTrayObserver()
{
    const Status made = tray_->createOpticalTrayObserver();
    if (!made) {
        services_.log.error("The drive change observer could not be made: " + made.error().message);
    }
}

void AppDelegate::OwnOutsideWork::publishTray()
{
    controller_.tray_->publishTray();
}

void AppDelegate::renderTray(const OpticalTrayReading& reading)
{
    tray_->renderTray(reading);
}

void AppDelegate::OwnOutsideWork::toggleTray()
{
    controller_.tray_->toggleTray();
}

// The optional is passed on as it is, so what an empty value means is decided in TrayControl.
void AppDelegate::OwnOutsideWork::operateTray(std::optional<bool> open)
{
    controller_.tray_->operateTray(open);
}

void AppDelegate::OwnOutsideWork::togglePause()
{
    controller_.tray_->togglePause();
}

} // namespace cvii::shell
