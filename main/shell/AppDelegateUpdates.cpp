// The controller's side of the update hand-off: the Host UpdateHandOff reaches, and the operations the page bridge
// calls, forwarded to it by the controller's own outside work.
#include "common/Json.h"
#include "main/shell/AppDelegate.h"
#include "main/shell/PageEvents.h"

namespace cvii::shell {

std::unique_ptr<UpdateHandOff::Host> AppDelegate::makeUpdateHandOffHost(AppDelegate& controller)
{
    class Host final : public HostOf<UpdateHandOff::Host> {
    public:
        using HostOf::HostOf;
        void reportUpdateInstaller(std::string_view message, bool busy) override
        {
            controller_.reportUpdateInstaller(message, busy);
        }
        platform::Window* mainWindow() override { return controller_.window_.get(); }
    };
    return std::make_unique<Host>(controller);
}

void AppDelegate::OwnOutsideWork::installAvailableUpdate(std::string_view build)
{
    controller_.updateHandOff_->installAvailableUpdate(build);
}

void AppDelegate::reportUpdateInstaller(std::string_view message, bool busy)
{
    // Sent at once, whether or not the page has loaded; a message that cannot be written as JSON is lost.
    static_cast<void>(dispatchPageEvent(
        *web_, kUpdateInstallerEvent, OrderedJson{{"message", std::string(message)}, {"busy", busy}}));
}

void AppDelegate::OwnOutsideWork::chooseUpdateInstaller(std::string_view build)
{
    controller_.updateHandOff_->chooseUpdateInstaller(build);
}

} // namespace cvii::shell
