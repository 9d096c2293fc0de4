/*
 * Decides which messages from web pages reach the controller and turns each accepted one into
 * calls on the host. receive() checks the sender's frame, role and address, then the body, and
 * picks one of three action tables; perform() finds the entry by name and runs it. The entries
 * check the values they need themselves. A message that fails a check or names an action outside
 * its page's table is dropped without an answer, so what a page can do is exactly what its table
 * lists.
 */
#include "main/shell/PageBridge.h"

#include <regex>

#include "common/Json.h"
#include "main/shell/EnginePages.h"
#include "main/shell/FolderChooserStart.h"
#include "main/shell/PlaybackImportCancellation.h"
#include "platform/core/TimeMarks.h"
#include "platform/http/Url.h"

namespace cvii::shell {

namespace {

using Host = PageBridge::Host;

// A string value, or nothing when the key is missing or holds another type.
std::optional<std::string> stringValue(const Json& body, std::string_view key)
{
    return getString(body, key);
}

// Exactly 32 lower-case hexadecimal digits. regex_match has to cover the whole string, so a longer
// text that merely contains such a run fails. The pattern is static, so it is compiled once.
bool isScanRequest(const std::string& request)
{
    static const std::regex pattern("[a-f0-9]{32}");
    return std::regex_match(request, pattern);
}

// The fields a dashboard message may name: the fixed ones, or "library-path-" with 1 to 64 more
// characters. "library-path-a1" passes, while "library-path-" alone does not.
bool isDashboardFolderField(const std::string& field)
{
    static const std::regex libraryPath("library-path-[A-Za-z0-9_-]{1,64}");
    return field == "path-movies" || field == "path-tv_shows" || field == "path-music" || field == "path-extras" ||
        field == "path-staging" || field == "setup-library-root" || field == "encrypted-folder" ||
        std::regex_match(field, libraryPath);
}

// Compared exactly, so "movies" passes and "Movies" does not.
bool isLibraryKey(const std::string& key)
{
    return key == "movies" || key == "tv_shows" || key == "music" || key == "extras" || key == "staging";
}

// An object whose values are all strings; nothing for anything else.
std::optional<PageBridge::StringMap> stringObject(const Json& body, std::string_view key)
{
    const auto found = body.find(std::string(key));
    if (found == body.end() || !found->is_object()) {
        return std::nullopt;
    }
    PageBridge::StringMap values;
    for (const auto& [name, value] : found->items()) {
        // One value of another type rejects the whole object, so a caller never gets part of it.
        if (!value.is_string()) {
            return std::nullopt;
        }
        values.emplace(name, value.get<std::string>());
    }
    return values;
}

// One action of a table: its name, and what it does with the message's body for the sender of this kind.
struct Action {
    std::string_view name;
    // A plain function pointer: the lambdas in the tables capture nothing, which lets the tables
    // be constexpr. Whatever an entry needs has to come through these three arguments.
    void (*run)(const Json& body, std::string_view sender, Host& host);
};

void themePointer(const Json& body, std::string_view sender, Host& host)
{
    if (const auto mode = stringValue(body, "mode")) {
        host.setThemedPointer(sender, *mode);
    }
}

void finder(const Json& /*body*/, std::string_view /*sender*/, Host& host)
{
    host.library("movies");
}

void cycle(const Json& /*body*/, std::string_view /*sender*/, Host& host)
{
    host.cycleWorkspace();
}

// For the dashboard only. Its entries are run with an empty sender, so that is what the host gets
// from "themePointer" and "chooseFolder" here.
constexpr Action kDashboardActions[] = {
    {"workspaceBack",
     [](const Json&, std::string_view, Host& host) {
         host.showDashboard();
     }},
    {"workspaceFinder", finder},
    {"workspaceCycle", cycle},
    {"themePointer", themePointer},
    {"browseLibrary",
     [](const Json& body, std::string_view, Host& host) {
         if (const auto kind = stringValue(body, "kind")) {
             host.browseLibrary(*kind);
             // The page is opened first, then the feature is handed on. "feature" may be missing:
             // the host gets nothing in its place, and the message still counts.
             host.openLibraryHelpFeature(stringValue(body, "feature"), *kind);
         }
     }},
    {"scanBarcode",
     [](const Json& body, std::string_view, Host& host) {
         const auto request = stringValue(body, "request");
         // Only the request is required. A missing or malformed palette arrives as nothing and
         // does not keep the camera from opening.
         if (request && isScanRequest(*request)) {
             host.presentBarcodeCamera(*request, stringObject(body, "palette"));
         }
     }},
    {"toggleTray",
     [](const Json&, std::string_view, Host& host) {
         host.toggleTray();
     }},
    {"openTray",
     [](const Json&, std::string_view, Host& host) {
         host.operateTray(true);
     }},
    {"closeTray",
     [](const Json&, std::string_view, Host& host) {
         host.operateTray(false);
     }},
    {"togglePause",
     [](const Json&, std::string_view, Host& host) {
         host.togglePause();
     }},
    {"trayStatus",
     [](const Json&, std::string_view, Host& host) {
         host.publishTray();
     }},
    {"installUpdate",
     [](const Json& body, std::string_view, Host& host) {
         if (const auto build = stringValue(body, "build")) {
             host.installAvailableUpdate(*build);
         }
     }},
    {"chooseUpdateInstaller",
     [](const Json& body, std::string_view, Host& host) {
         if (const auto build = stringValue(body, "build")) {
             host.chooseUpdateInstaller(*build);
         }
     }},
    {"restorePreviousVersion",
     [](const Json&, std::string_view, Host& host) {
         host.restorePreviousVersion();
     }},
    {"quit",
     [](const Json&, std::string_view, Host& host) {
         host.quit();
     }},
    {"openLibrary",
     [](const Json& body, std::string_view, Host& host) {
         const auto key = stringValue(body, "key");
         if (key && isLibraryKey(*key)) {
             host.library(*key);
         }
     }},
    {"chooseFolder",
     [](const Json& body, std::string_view sender, Host& host) {
         const auto field = stringValue(body, "field");
         // The field is checked before folderChooserStart() reads the rest of the body, so an
         // unknown field ends the action with no call to the host.
         if (field && isDashboardFolderField(*field)) {
             host.chooseFolder(sender, *field, folderChooserStart(body));
         }
     }},
};

// Shared by all pages at "/library". The sender is the page's kind, which entries use to tell the
// windows apart: some pass it on to the host, and the two playback actions accept "movies" alone.
constexpr Action kLibraryActions[] = {
    {"themePointer", themePointer},
    {"browseLibrary",
     [](const Json& body, std::string_view, Host& host) {
         if (const auto target = stringValue(body, "kind")) {
             host.browseLibrary(*target);
         }
     }},
    {"workspaceBack",
     [](const Json&, std::string_view sender, Host& host) {
         // The sender's own window is hidden before the next one is shown. The duplicates page
         // goes back to the movies page, every other kind to the dashboard.
         host.hideLibraryWindow(sender);
         if (sender == "duplicates") {
             host.browseLibrary("movies");
         } else {
             host.showDashboard();
         }
     }},
    {"playLibraryMovie",
     [](const Json& body, std::string_view sender, Host& host) {
         const auto path = stringValue(body, "path");
         const auto title = stringValue(body, "title");
         // Both values must be strings, but they may be empty: the test is for presence, so an
         // empty title still goes through.
         if (sender == "movies" && path && title) {
             platform::markTime("play-requested"); // where the player benchmark starts its clock
             host.openLibraryPlaybackLater(sender, "playLibraryMovie", *path, *title);
         }
     }},
    {"openLibraryWith",
     [](const Json& body, std::string_view sender, Host& host) {
         const auto path = stringValue(body, "path");
         const auto title = stringValue(body, "title");
         if (sender == "movies" && path && title) {
             // The same host call as for "playLibraryMovie"; the action's name passed along is
             // what tells the two apart.
             host.openLibraryPlaybackLater(sender, "openLibraryWith", *path, *title);
         }
     }},
    {"importPlaybackHistory",
     [](const Json&, std::string_view sender, Host& host) {
         host.importPlaybackHistory(sender);
     }},
    {"cancelPlaybackImport",
     [](const Json& body, std::string_view, Host& host) {
         const auto id = stringValue(body, "id");
         const auto& running = host.playbackImport();
         // The id must be that of the import now running, so a cancel that arrives late for an
         // earlier import leaves the current one alone. With no import running nothing happens.
         if (id && running && running->id == *id && running->cancel) {
             running->cancel->cancel();
         }
     }},
    {"exportPlaybackBackup",
     [](const Json& body, std::string_view sender, Host& host) {
         if (const auto id = stringValue(body, "id")) {
             host.exportPlaybackBackup(sender, *id);
         }
     }},
    {"workspaceCycle", cycle},
    {"workspaceFinder", finder},
    {"chooseFolder",
     [](const Json& body, std::string_view sender, Host& host) {
         const auto field = stringValue(body, "field");
         // The one field this table accepts. The dashboard's pattern would let it through as well,
         // but the other dashboard fields are refused here.
         if (field && *field == "library-path-move") {
             host.chooseFolder(sender, *field, folderChooserStart(body));
         }
     }},
};

// The smallest table. Its way back hides the window named "help" directly and does not use the
// sender's kind.
constexpr Action kHelpActions[] = {
    {"workspaceBack",
     [](const Json&, std::string_view, Host& host) {
         host.hideLibraryWindow("help");
         host.showDashboard();
     }},
    {"helpOpenFeature",
     [](const Json& body, std::string_view, Host& host) {
         if (const auto feature = stringValue(body, "feature")) {
             // The cast discards the result, so the page is not told from here whether the feature
             // was opened.
             static_cast<void>(host.openHelpFeature(*feature));
         }
     }},
    {"themePointer", themePointer},
};

// N is deduced from the array, so a table can grow without a size to keep in step. The search
// takes the first entry of that name and stops; an unknown name runs through the table and does
// nothing.
template <std::size_t N>
void perform(const Action (&table)[N], const std::string& action, const Json& body, std::string_view sender, Host& host)
{
    for (const Action& entry : table) {
        if (entry.name == action) {
            entry.run(body, sender, host);
            return;
        }
    }
}

} // namespace

void PageBridge::receive(const PageSender& sender, const Json& body)
{
    // Messages from subframes, from senders without an address and from strangers end here, before
    // anything in the body is read.
    if (!sender.mainFrame || !sender.address || sender.role == PageSender::Role::Stranger) {
        return;
    }
    // The parsed address is kept because its path picks the table further down.
    const auto address = platform::parseUrl(*sender.address);
    if (!address || !isEngineAddress(*address)) {
        return;
    }
    // Checked before the first lookup by key, as the entries too rely on the body being an object.
    if (!body.is_object() || body.empty()) {
        return;
    }
    const auto action = stringValue(body, "action");
    if (!action) {
        return;
    }
    // For the dashboard the role alone decides, and its path is not looked at. Other senders are
    // sorted by exact path, so "/library/" reaches no table. A library page that sends "quit"
    // finds no such entry in its own table, and nothing happens.
    if (sender.role == PageSender::Role::Dashboard) {
        perform(kDashboardActions, *action, body, "", host_);
    } else if (address->path == "/library") {
        perform(kLibraryActions, *action, body, sender.kind, host_);
    } else if (address->path == "/help") {
        perform(kHelpActions, *action, body, sender.kind, host_);
    }
}

} // namespace cvii::shell
