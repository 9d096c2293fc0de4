// The controller's commands as an action target: the menu bar's own items, and the three commands no menu item
// sends, each reaching the method of the same name.
#include <algorithm>
#include <array>
#include <utility>

#include "main/shell/AppDelegate.h"

namespace cvii::shell {

namespace {

using Command = void (AppDelegate::*)();

// Names are matched whole and with case, so "browseTV" is found and "browsetv" is not. Each entry
// pairs the name with a method that takes nothing and returns nothing; a command that needs an
// argument cannot be listed here. Keep the names unique: the search stops at the first match, so a
// second entry with the same name would never run.
constexpr auto kCommands = std::to_array<std::pair<std::string_view, Command>>({
    {"about", &AppDelegate::about},
    {"preferences", &AppDelegate::preferences},
    {"showMetadata", &AppDelegate::showMetadata},
    {"toggleTray", &AppDelegate::toggleTray},
    {"togglePause", &AppDelegate::togglePause},
    {"settings", &AppDelegate::settings},
    {"showCompression", &AppDelegate::showCompression},
    {"useV2", &AppDelegate::useV2},
    {"useV1", &AppDelegate::useV1},
    {"browseMovies", &AppDelegate::browseMovies},
    {"browseTV", &AppDelegate::browseTV},
    {"showCollectionAssistant", &AppDelegate::showCollectionAssistant},
    {"showWishlist", &AppDelegate::showWishlist},
    {"showDashboard", &AppDelegate::showDashboard},
    {"refresh", &AppDelegate::refresh},
    {"showHistory", &AppDelegate::showHistory},
    {"showDecryption", &AppDelegate::showDecryption},
    {"showBackups", &AppDelegate::showBackups},
    {"showHelp", &AppDelegate::showHelp},
    {"setupGuide", &AppDelegate::setupGuide},
    {"openSupport", &AppDelegate::openSupport},
    {"openPrivacy", &AppDelegate::openPrivacy},
    {"showShortcuts", &AppDelegate::showShortcuts},
    {"openSourceNotices", &AppDelegate::openSourceNotices},
    {"openMovies", &AppDelegate::openMovies},
    {"openTV", &AppDelegate::openTV},
    {"openMusic", &AppDelegate::openMusic},
    {"openExtras", &AppDelegate::openExtras},
    {"openStaging", &AppDelegate::openStaging},
    {"browseDuplicates", &AppDelegate::browseDuplicates},
    {"avr", &AppDelegate::avr},
    {"checkUpdates", &AppDelegate::checkUpdates},
});

// Answers with a pointer into the constant table, which stays valid for the whole run, or null for
// a name the table does not hold.
const Command* commandFor(std::string_view action)
{
    const auto found = std::find_if(
        kCommands.begin(), kCommands.end(), [action](const auto& command) { return command.first == action; });
    // The address is that of the table's own entry, not of a local copy, so it may outlive this
    // call.
    return found == kCommands.end() ? nullptr : &found->second;
}

} // namespace

// Uses the same lookup as perform, so an action reported as answered here is exactly one that
// perform will run.
bool AppDelegate::respondsTo(std::string_view action) const
{
    return commandFor(action) != nullptr;
}

// An unknown name does nothing and reports nothing; a caller that needs to know asks respondsTo
// first.
void AppDelegate::perform(std::string_view action, const platform::ActionSender& /*sender*/)
{
    // The call below reads as the ->* operator applied to *command: the table entry is fetched
    // first, then the method it names runs on this controller.
    if (const Command* command = commandFor(action)) {
        (this->**command)();
    }
}

} // namespace cvii::shell
