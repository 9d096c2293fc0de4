// The page message bridge: what the engine's pages (the dashboard, the library pages and the help page) post to
// the handler "corvane". A message is trusted only from the main frame of one of the shell's own web views showing
// the engine's address, and only through the action table of the page that sent it: three tables of action names,
// each with the check of its keys and the operation it reaches on a Host. Every refusal is silent.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "main/shell/CollaboratorHost.h"

namespace cvii {
using Json = nlohmann::json;
} // namespace cvii

namespace cvii::shell {

// The script message handler the dashboard's pages post to.
inline constexpr std::string_view kPageBridgeHandler = "corvane";

class PlaybackImportCancellation;

// The one playback-history import that is registered, from its open panel to its end.
struct PlaybackImport {
    std::string id;
    std::shared_ptr<PlaybackImportCancellation> cancel;
};

// Who posted a message, as the controller sees it when the message arrives.
struct PageSender {
    enum class Role {
        Dashboard, // the dashboard web view
        Library, // a library or help web view, under `kind`
        Stranger, // any other view: never trusted
    };
    Role role = Role::Stranger;
    std::string kind;
    bool mainFrame = false;
    std::optional<std::string> address; // the sending view's current address
};

// Keeps no state of its own; main thread only.
class PageBridge {
public:
    using StringMap = std::map<std::string, std::string>;

    // What the tables reach. An operation on "the sender" names it by its kind, the empty kind being the
    // dashboard.
    class Host : public CollaboratorHost {
    public:
        virtual void showDashboard() = 0;
        virtual void library(std::string_view key) = 0;
        virtual void cycleWorkspace() = 0;
        virtual void browseLibrary(std::string_view kind) = 0;
        virtual void openLibraryHelpFeature(const std::optional<std::string>& feature, std::string_view kind) = 0;
        virtual bool openHelpFeature(std::string_view feature) = 0;
        virtual void presentBarcodeCamera(std::string_view request, const std::optional<StringMap>& palette) = 0;
        virtual void toggleTray() = 0;
        virtual void operateTray(std::optional<bool> open) = 0;
        virtual void togglePause() = 0;
        virtual void publishTray() = 0;
        virtual void installAvailableUpdate(std::string_view build) = 0;
        virtual void chooseUpdateInstaller(std::string_view build) = 0;
        // Asks first, then starts the application's restore mode.
        virtual void restorePreviousVersion() = 0;
        // The application's terminate request, as from the Quit menu item.
        virtual void quit() = 0;
        // Orders the window of `kind` out (hidden, not closed).
        virtual void hideLibraryWindow(std::string_view kind) = 0;
        virtual void setThemedPointer(std::string_view sender, std::string_view mode) = 0;
        // The folder chooser, as a sheet on the sender's window, starting in `start` when given; the chosen folder
        // goes into the sender's field `field`.
        virtual void chooseFolder(
            std::string_view sender, const std::string& field, const std::optional<std::filesystem::path>& start) = 0;
        // The library playback hand-off, in a task of its own that runs after the message's handling has ended.
        virtual void openLibraryPlaybackLater(
            std::string_view sender, const std::string& action, const std::string& path, const std::string& title) = 0;
        virtual void importPlaybackHistory(std::string_view sender) = 0;
        virtual void exportPlaybackBackup(std::string_view sender, std::string_view id) = 0;
        virtual const std::optional<PlaybackImport>& playbackImport() const = 0;
    };

    explicit PageBridge(Host& host)
        : host_(host)
    {
    }

    // The gate, then the sender's table:
    // 1. only from the main frame of a view with an address on the engine (isEngineAddress);
    // 2. only a non-empty JSON object whose "action" is a string;
    // 3. the dashboard view uses the dashboard table whatever its page's path; a library or help view uses the
    //    library table at exactly "/library" and the help table at exactly "/help"; any other sender nothing.
    // Within a table names are compared exactly; a key of another type than the table says counts as missing.
    void receive(const PageSender& sender, const Json& body);

private:
    Host& host_;
};

} // namespace cvii::shell
