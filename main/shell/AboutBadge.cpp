/*
 * Decides whether the About menu item announces an available update, and sets its title to match.
 * The decision is a pure function of two JSON records, the application's versions and the current
 * time. The update method finds the menu item, reads both records afresh on each call and applies
 * the answer, so nothing is cached between calls.
 */
#include "main/shell/AboutBadge.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/Files.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::shell {
namespace {

constexpr double kBadgeLifetime = 86'400;
constexpr std::size_t kEngineFileMaxBytes = 1 << 20;

} // namespace

bool aboutBadgeShown(
    const Json& updateCheck, const Json& buildProfile, const platform::BundleVersions& application, double now)
{
    if (getString(updateCheck, "update_status") != "update-available") {
        return false;
    }
    // The record must describe the very build and version that is running, so one left from before
    // an update no longer raises the badge.
    if (getString(updateCheck, "build") != application.build ||
        getString(updateCheck, "version") != application.version) {
        return false;
    }
    // Any flavor other than "developer", a missing one included, selects "consumer-beta".
    const std::string channel = getString(buildProfile, "flavor") == "developer" ? "developer-beta" : "consumer-beta";
    if (getString(updateCheck, "update_channel") != channel) {
        return false;
    }
    // A missing time counts as 0, which makes the age equal to `now`.
    const double checked = getNumber(updateCheck, "checked_at").value_or(0);
    const double age = now - checked;
    // The upper bound is exclusive: an age of 86,399 passes and 86,400 does not. A negative age,
    // from a check time later than `now`, hides the badge.
    return age >= 0 && age < kBadgeLifetime;
}

AboutBadge::AboutBadge(std::filesystem::path runtime, platform::Bundle bundle, Host& host)
    : runtime_(std::move(runtime))
    , bundle_(std::move(bundle))
    , host_(host)
{
}

void AboutBadge::update()
{
    platform::Menu* menu = host_.mainMenu();
    platform::MenuItem* first = menu != nullptr ? menu->itemAt(0) : nullptr;
    platform::Menu* applicationMenu = first != nullptr ? first->submenu() : nullptr;
    if (applicationMenu == nullptr) {
        return;
    }
    const auto items = applicationMenu->items();
    // The item is found by its action, so neither its position nor the title changed below
    // matters.
    const auto about = std::find_if(
        items.begin(), items.end(), [](const platform::MenuItem* item) { return item->action() == "about"; });
    if (about == items.end()) {
        return;
    }
    const Json updateCheck = readJsonObjectFile(runtime_ / "update-check.json", kEngineFileMaxBytes, Links::Follow);
    const Json buildProfile = readJsonObjectFile(runtime_ / "build-profile.json", kEngineFileMaxBytes, Links::Follow);
    // The plain title is restored here, which takes away a badge set by an earlier call.
    if (!aboutBadgeShown(updateCheck, buildProfile, platform::readBundleVersions(bundle_), host_.now())) {
        (*about)->setAttributedTitle(std::nullopt);
        return;
    }
    (*about)->setAttributedTitle(platform::AttributedTitle{
        {"About", false, platform::kMenuFontPointSize, "labelColor"},
        {"  Update available", true, std::max(platform::kMenuFontPointSize - 2, 10.0), "secondaryLabelColor"},
    });
}

} // namespace cvii::shell
