/*
 * Ties the services, the pointer and the application together, and registers the application with
 * the backend for the kit's lifetime.
 */
#include "platform/ui/UiKit.h"

#include <utility>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiCursor.h"

namespace cvii::platform {

UiKit::UiKit(const Services& services)
    : services_(services)
    , pointer_(std::make_unique<Pointer>(*this))
    , application_(std::make_unique<Application>(*this))
{
    services_.backend.setApplication(application_.get());
}

UiKit::~UiKit()
{
    // Members are destroyed after this body, so the backend lets go of the application while it
    // still exists.
    services_.backend.setApplication(nullptr);
}

std::vector<Screen> UiKit::screens() const
{
    return services_.backend.screens();
}

Screen UiKit::mainScreen() const
{
    const auto screens = services_.backend.screens();
    // An empty list gives a default Screen, as front() needs an element.
    return screens.empty() ? Screen() : screens.front();
}

Subscription UiKit::whenVideoFrameDrawn(const VideoView& view, std::function<void()> drawn) const
{
    return services_.backend.whenVideoFrameDrawn(view, std::move(drawn));
}

} // namespace cvii::platform
