// What the WebKit engines share, inside the desktop facility only.
#pragma once

#include <map>
#include <memory>

#include <webkit/webkit.h>

#include "platform/desktop/internal/DesktopWebEngine.h"
#include "platform/glib/GObjectRef.h"

namespace cvii::platform {

class WebsiteDataStore;

struct DesktopWebEngines::State {
    struct Session {
        std::weak_ptr<WebsiteDataStore> store;
        GObjectRef<WebKitNetworkSession> session;
    };

    GObjectRef<WebKitWebContext> ownContext;
    WebKitWebContext* webContext = nullptr; // ownContext's
    std::map<const WebsiteDataStore*, Session> sessions;

    // The ephemeral network session of `store`, made at its first use.
    WebKitNetworkSession* sessionFor(const std::shared_ptr<WebsiteDataStore>& store);
};

} // namespace cvii::platform
