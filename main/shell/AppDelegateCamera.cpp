// The barcode camera's place in the controller: what BarcodeCamera reaches of the application, and the scan
// operation of the controller's own outside work, a forward to it.
#include <memory>

#include "main/shell/AppDelegate.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/Workspace.h"
#include "platform/web/WebView.h"

namespace cvii::shell {

class AppDelegate::BarcodeCameraHost final : public HostOf<BarcodeCamera::Host> {
public:
    using HostOf::HostOf;

    platform::UiKit& kit() override { return controller_.kit_; }
    platform::Window* mainWindow() override { return controller_.window_.get(); }
    void evaluateDashboardScript(const std::string& script) override { controller_.web_->evaluateJavaScript(script); }
    std::filesystem::path runtimeFolder() const override { return controller_.runtime_.support; }
    std::filesystem::path resourcesFolder() const override
    {
        return controller_.bundle_.inBundle ? controller_.bundle_.resourcePath : std::filesystem::path();
    }
    void openUrl(const std::string& url) override
    {
        static_cast<void>(platform::openURL(url, controller_.kit_.journal()));
    }
};

std::unique_ptr<BarcodeCamera::Host> AppDelegate::makeBarcodeCameraHost(AppDelegate& controller)
{
    return std::make_unique<BarcodeCameraHost>(controller);
}

void AppDelegate::OwnOutsideWork::presentBarcodeCamera(
    std::string_view request, const std::optional<StringMap>& palette)
{
    controller_.barcodeCamera_->presentBarcodeCamera(std::string(request), palette);
}

} // namespace cvii::shell
