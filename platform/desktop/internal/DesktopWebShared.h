// What the WebKit engines share, inside the desktop facility only.
#pragma once

#include <map>
#include <memory>

#include <webkit/webkit.h>

#include "platform/desktop/internal/DesktopWebEngine.h"

namespace cvii::platform {

class WebsiteDataStore;

struct DesktopWebEngines::State {
    struct Session {
        std::weak_ptr<WebsiteDataStore> store;
        WebKitNetworkSession* session = nullptr; // owned
    };

    WebKitWebContext* webContext = nullptr; // owned
    std::map<const WebsiteDataStore*, Session> sessions;

    // The ephemeral network session of `store`, made at its first use.
    WebKitNetworkSession* sessionFor(const std::shared_ptr<WebsiteDataStore>& store);
};

} // namespace cvii::platform
