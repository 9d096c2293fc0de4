// The "Update available" badge after the title of the application menu's About item: shown while the engine's
// latest update check says an update is available for this very build and version, on the channel of this
// installation's flavour, and is less than a day old. Recomputed on every status poll.
#pragma once

#include <filesystem>

#include "common/Json.h"
#include "main/shell/CollaboratorHost.h"
#include "platform/system/Bundle.h"

namespace cvii::platform {
class Menu;
} // namespace cvii::platform

namespace cvii::shell {

// Whether the badge shows: "update_status" is "update-available", "build" and "version" equal the application's
// (both absent counts as equal), "update_channel" is "developer-beta" for the "developer" flavour of
// `buildProfile` and "consumer-beta" otherwise, and `now` minus "checked_at" (any non-number counting as 0) is
// at least 0 and less than 86,400 seconds.
bool aboutBadgeShown(
    const Json& updateCheck, const Json& buildProfile, const platform::BundleVersions& application, double now);

// Main thread only; keeps no state between polls.
class AboutBadge {
public:
    class Host : public CollaboratorHost {
    public:
        // The application's main menu; nullptr when it has none.
        virtual platform::Menu* mainMenu() = 0;
        // Now on the wall clock, in seconds since 1970.
        virtual double now() const = 0;
    };

    AboutBadge(std::filesystem::path runtime, platform::Bundle bundle, Host& host);

    // Reads "update-check.json", "build-profile.json" and the bundle's versions afresh and gives the About item
    // (the first item with the action "about" in the first top-level item's submenu) its badge, or takes it away.
    void update();

private:
    std::filesystem::path runtime_;
    platform::Bundle bundle_;
    Host& host_;
};

} // namespace cvii::shell
