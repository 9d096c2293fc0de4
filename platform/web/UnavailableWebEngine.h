// The engine of a program whose browser engine cannot run (its web sandbox cannot start on this machine): it shows
// nothing and loads nothing, and says why to every caller instead of ending the program at its first page.
//
// A navigation: the policy question → engineDidCancel when refused, else engineDidFail with the reason given at
// construction. evaluate() hands the same reason to its completion; terminateContentProcess() reports the end of a
// content process, as an engine whose process is gone would. All on the main queue, never inside the call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/Result.h"
#include "platform/core/Lifetime.h"
#include "platform/web/WebEngine.h"

namespace cvii::platform {

// Main thread only.
class UnavailableWebEngine final : public WebEngine {
public:
    UnavailableWebEngine(const WebEngineSetup& setup, Error reason);

    // A factory whose engines all fail with `reason`.
    static WebEngineFactory factory(Error reason);

    void load(
        NavigationId navigation, HttpRequest request, std::optional<std::string> html, NavigationType type) override;
    void stop(NavigationId navigation) override;
    void evaluate(std::string script, ScriptCompletion completion) override;
    void terminateContentProcess() override;

private:
    void decided(NavigationId navigation, NavigationActionPolicy policy);

    WebContext& context_;
    WebEngineClient& client_;
    Error reason_;
    std::optional<NavigationId> loading_;
    LifetimeToken lifetime_;
};

} // namespace cvii::platform
