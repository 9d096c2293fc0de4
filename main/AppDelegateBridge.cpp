// The page message bridge: what the dashboard, library and help pages post to "corvane". A message is trusted
// only from the main frame of one of the shell's own web views showing the engine's address, and only through the
// action table of the page that sent it. Every refusal is silent.
#include <regex>
#include <string>
#include <utility>

#include "common/Process.h"
#include "main/AppDelegate.h"
#include "main/EnginePages.h"
#include "main/FolderChooserStart.h"
#include "main/LibraryPaths.h"
#include "main/PlaybackImportCancellation.h"
#include "platform/core/MainThread.h"
#include "platform/http/Url.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiOpenPanel.h"
#include "platform/ui/UiWindow.h"

namespace cvii::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRestoreMessage = "Restore the previous CVII version?";
constexpr std::string_view kRestoreInformative =
    "CVII will first verify its saved recovery copy and check that capture, recovery, validation and filing are "
    "idle. Your current settings, phone pairings and media are kept. CVII restarts with new captures paused.";
// Used both when the path of this executable is unknown and when the child process cannot be
// started. In both cases nothing has run yet, which is what makes its second sentence true.
constexpr std::string_view kRestoreFailed = "Previous-version recovery could not start. No files were changed.";
constexpr std::string_view kChooserMessage =
    "Choose a folder for this destination. Existing files will stay where they are.";

// A string value, or nothing when the key is missing or holds another type.
std::optional<std::string> stringValue(const Json& body, std::string_view key)
{
    return getString(body, key);
}

// The whole string must match, so 32 lower-case hex digits pass, while 31 or 33 digits, or a
// single upper-case "A", do not.
bool isScanRequest(const std::string& request)
{
    static const std::regex pattern("[a-f0-9]{32}");
    return std::regex_match(request, pattern);
}

// The accepted name comes back in chooseFolder as the id of the page element to fill. The variable
// part needs 1 to 64 characters: "library-path-a_1" passes, "library-path-" does not. A new fixed
// field of the dashboard has to be added here, or its folder button does nothing.
bool isDashboardFolderField(const std::string& field)
{
    static const std::regex libraryPath("library-path-[A-Za-z0-9_-]{1,64}");
    return field == "path-movies" || field == "path-tv_shows" || field == "path-music" || field == "path-extras" ||
        field == "path-staging" || field == "setup-library-root" || field == "encrypted-folder" ||
        std::regex_match(field, libraryPath);
}

// These keys are the fixed "path-" fields above without their prefix, compared exactly, so
// "Movies" is refused.
bool isLibraryKey(const std::string& key)
{
    return key == "movies" || key == "tv_shows" || key == "music" || key == "extras" || key == "staging";
}

// An object whose values are all strings; nothing for anything else.
std::optional<AppDelegate::StringMap> stringObject(const Json& body, std::string_view key)
{
    const auto found = body.find(std::string(key));
    if (found == body.end() || !found->is_object()) {
        return std::nullopt;
    }
    AppDelegate::StringMap values;
    // All or nothing: one value of another type drops the whole object, so a caller never sees
    // half a map. An empty object is accepted and gives an empty map, which differs from the
    // nullopt for a missing key.
    for (const auto& [name, value] : found->items()) {
        if (!value.is_string()) {
            return std::nullopt;
        }
        values.emplace(name, value.get<std::string>());
    }
    return values;
}

} // namespace

// Narrows a message down step by step (frame, sender, address, body, action) and then picks the
// handler by which view sent it. What the body says about its origin plays no part in that choice.
void AppDelegate::userContentController(UserContentController& /*controller*/, const ScriptMessage& message)
{
    CVII_ASSERT_MAIN_THREAD();
    if (!message.frame.isMainFrame) {
        return;
    }
    // The message holds its view weakly. This strong reference keeps the view alive until the
    // handler returns, which the plain references passed on below depend on.
    const auto sender = message.webView.lock();
    if (!sender || !sender->url()) {
        return;
    }
    // The address tested is the one the view shows now, while the message is being handled, so a
    // view that has since moved to another address is refused.
    const auto address = platform::parseUrl(*sender->url());
    if (!address || !isEngineAddress(*address)) {
        return;
    }
    const Json& body = message.body;
    if (!body.is_object() || body.empty()) {
        return;
    }
    const auto action = stringValue(body, "action");
    if (!action) {
        return;
    }
    // The dashboard is recognised by object identity alone; its path is not looked at, unlike that
    // of the library views below.
    if (sender.get() == web_.get()) {
        handleDashboardMessage(*action, body);
        return;
    }
    // The kind is the key under which the view is stored in libraryWebViews_. It stays empty when
    // no entry is the sender, and the message is then dropped.
    std::string kind;
    for (const auto& [name, view] : libraryWebViews_) {
        if (view.get() == sender.get()) {
            kind = name;
        }
    }
    if (kind.empty()) {
        return;
    }
    // The cast is unchecked, so it has to stay behind the lookup above, which lets only a view
    // held in libraryWebViews_ get this far.
    auto& view = static_cast<ThemedWebView&>(*sender);
    // One window can move between the two pages, so the current path, not the kind, selects the
    // action table. The match is exact and any other path is ignored.
    if (address->path == "/library") {
        handleLibraryMessage(*action, body, kind, view);
    } else if (address->path == "/help") {
        handleHelpMessage(*action, body, view);
    }
}

// An action that matches no branch falls through without effect, and so does one whose required
// value is missing or is not a string. Values that must come from a fixed set are tested here,
// before the call that uses them.
void AppDelegate::handleDashboardMessage(const std::string& action, const Json& body)
{
    if (action == "workspaceBack") {
        showDashboard();
    } else if (action == "workspaceFinder") {
        library("movies");
    } else if (action == "workspaceCycle") {
        cycleWorkspace();
    } else if (action == "themePointer") {
        if (const auto mode = stringValue(body, "mode")) {
            web_->setThemedPointer(*mode);
        }
    } else if (action == "browseLibrary") {
        if (const auto kind = stringValue(body, "kind")) {
            browseLibrary(*kind);
            // The feature is optional: without it the library still opens, and the call receives
            // nullopt. It comes after browseLibrary, so the request to show that library has
            // already been made.
            openLibraryHelpFeature(stringValue(body, "feature"), *kind);
        }
    } else if (action == "scanBarcode") {
        const auto request = stringValue(body, "request");
        // Only the request id decides whether the camera is presented. A missing or malformed
        // palette does not stop it; it is passed on as nullopt.
        if (request && isScanRequest(*request)) {
            presentBarcodeCamera(*request, stringObject(body, "palette"));
        }
    } else if (action == "toggleTray") {
        toggleTray();
    } else if (action == "openTray") {
        operateTray(true);
    } else if (action == "closeTray") {
        operateTray(false);
    } else if (action == "togglePause") {
        togglePause();
    } else if (action == "trayStatus") {
        publishTray();
    } else if (action == "installUpdate") {
        if (const auto build = stringValue(body, "build")) {
            installAvailableUpdate(*build);
        }
    } else if (action == "chooseUpdateInstaller") {
        if (const auto build = stringValue(body, "build")) {
            chooseUpdateInstaller(*build);
        }
    } else if (action == "restorePreviousVersion") {
        restorePreviousVersion();
    } else if (action == "quit") {
        kit_.application().terminate();
    } else if (action == "openLibrary") {
        const auto key = stringValue(body, "key");
        if (key && isLibraryKey(*key)) {
            library(*key);
        }
    } else if (action == "chooseFolder") {
        const auto field = stringValue(body, "field");
        if (field && isDashboardFolderField(*field)) {
            chooseFolder(*field, body, *web_);
        }
    }
}

// `kind` is the key found for the sending view, not something the page claims, so the movies-only
// test below can rely on it. Pointer changes and folder choices go to `sender`, so they affect the
// window that asked and not the dashboard.
void AppDelegate::handleLibraryMessage(
    const std::string& action, const Json& body, const std::string& kind, ThemedWebView& sender)
{
    if (action == "themePointer") {
        if (const auto mode = stringValue(body, "mode")) {
            sender.setThemedPointer(*mode);
        }
    } else if (action == "browseLibrary") {
        if (const auto target = stringValue(body, "kind")) {
            browseLibrary(*target);
        }
    } else if (action == "workspaceBack") {
        // Looked up with find, so an unknown kind adds no empty entry to the map. An entry may
        // also hold a null window, hence the second test. The window is only ordered out, and its
        // entry stays in the map.
        if (const auto window = libraryWindows_.find(kind); window != libraryWindows_.end() && window->second) {
            window->second->orderOut();
        }
        // The duplicates window leads back to the movies library; every other kind leads back to
        // the dashboard.
        if (kind == "duplicates") {
            browseLibrary("movies");
        } else {
            showDashboard();
        }
    } else if (action == "playLibraryMovie" || action == "openLibraryWith") {
        const auto path = stringValue(body, "path");
        const auto title = stringValue(body, "title");
        if (kind != "movies" || !path || !title) {
            return;
        }
        // After this handler has returned, in a task of its own.
        kit_.mainQueue().post(
            [this,
             alive = lifetime_.watch(),
             action,
             path = *path,
             title = *title,
             weak = std::weak_ptr<ThemedWebView>(std::static_pointer_cast<ThemedWebView>(sender.shared_from_this()))] {
                // Both guards are tested when the task runs, not when it is posted: `alive` covers
                // the captured `this`, and the weak pointer covers the view. Locking it also holds
                // the view for the length of the call.
                const auto source = weak.lock();
                if (alive && source) {
                    openLibraryPlayback(action, path, title, *source);
                }
            });
    } else if (action == "importPlaybackHistory") {
        importPlaybackHistory(sender);
    } else if (action == "cancelPlaybackImport") {
        const auto id = stringValue(body, "id");
        // The id must be that of the import now in progress. If import "b" is running and a late
        // cancel for "a" arrives, "b" goes on.
        if (id && playbackImport_ && playbackImport_->id == *id && playbackImport_->cancel) {
            playbackImport_->cancel->cancel();
        }
    } else if (action == "exportPlaybackBackup") {
        if (const auto id = stringValue(body, "id")) {
            exportPlaybackBackup(*id, sender);
        }
    } else if (action == "workspaceCycle") {
        cycleWorkspace();
    } else if (action == "workspaceFinder") {
        library("movies");
    } else if (action == "chooseFolder") {
        const auto field = stringValue(body, "field");
        // Only this one field may be chosen from a library page; "path-movies", which the
        // dashboard may use, is ignored here.
        if (field && *field == "library-path-move") {
            chooseFolder(*field, body, sender);
        }
    }
}

// The window to hide is found under the fixed key "help", since this handler is not told the kind
// of its sender.
void AppDelegate::handleHelpMessage(const std::string& action, const Json& body, ThemedWebView& sender)
{
    if (action == "workspaceBack") {
        if (const auto window = libraryWindows_.find("help"); window != libraryWindows_.end() && window->second) {
            window->second->orderOut();
        }
        showDashboard();
    } else if (action == "helpOpenFeature") {
        if (const auto feature = stringValue(body, "feature")) {
            static_cast<void>(openHelpFeature(*feature));
        }
    } else if (action == "themePointer") {
        if (const auto mode = stringValue(body, "mode")) {
            sender.setThemedPointer(*mode);
        }
    }
}

// This copy only asks and then starts its own executable again with the restore argument; the
// restoring is left to that child process.
void AppDelegate::restorePreviousVersion()
{
    auto confirm = platform::Alert::make(kit_);
    confirm->setMessageText(std::string(kRestoreMessage));
    confirm->setInformativeText(std::string(kRestoreInformative));
    // The order of the buttons matters: the first one added is the one that answers
    // kAlertFirstButtonReturn. With the two swapped, Cancel would start the restore.
    confirm->addButton("Restore Previous Version");
    confirm->addButton("Cancel");
    if (confirm->runModal() != platform::kAlertFirstButtonReturn) {
        return;
    }
    if (bundle_.executablePath.empty()) {
        alert(kRestoreFailed);
        return;
    }
    ProcessSpec spec;
    spec.executable = bundle_.executablePath;
    spec.arguments = {"--restore-previous-version"};
    auto child = ChildProcess::start(spec);
    if (!child) {
        alert(kRestoreFailed);
        return;
    }
    // Not waited for here: the restore mode closes this copy itself. A detached waiter reaps it.
    reapInBackground(std::move(child).value());
}

// Shows a folder sheet and writes the choice into the page's input field; no setting is saved
// here. The caller must already have checked `field` against the names its page may use.
void AppDelegate::chooseFolder(const std::string& field, const Json& body, ThemedWebView& sender)
{
    auto panel = platform::OpenPanel::make(kit_);
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setCanCreateDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setMessage(std::string(kChooserMessage));
    panel->setPrompt("Use This Folder");
    if (auto start = folderChooserStart(body)) {
        panel->setDirectory(std::move(*start));
    }
    // A view that is not in a window uses the main window for the sheet. With neither, the sheet
    // has nothing to attach to and the request ends without a panel.
    platform::Window* parent = sender.window() != nullptr ? sender.window() : window_.get();
    if (parent == nullptr) {
        return;
    }
    auto view = std::static_pointer_cast<ThemedWebView>(sender.shared_from_this());
    // The handler runs after this function has returned and still reads panel->url(), so it holds
    // the panel strongly. The view is held weakly, so an open sheet does not keep a closed page
    // alive.
    panel->beginSheetModal(
        *parent,
        [panel, field, weak = std::weak_ptr<ThemedWebView>(view), alive = lifetime_.watch()](
            platform::ModalResponse response) {
            const auto target = weak.lock();
            if (!alive || !target || response != platform::kModalResponseOK) {
                return;
            }
            const auto chosen = panel->url();
            if (!chosen) {
                return;
            }
            // Field and path go into the script as one JSON array, so quotes and backslashes in a
            // folder name are escaped instead of ending the string. For "path-movies" and a folder
            // named A"B, the array's second string contains A\"B. If the array cannot be written,
            // the page stays as it was.
            const auto value = writeJson(OrderedJson::array({field, chosen->string()}));
            if (!value) {
                return;
            }
            // Setting a value from script raises no event by itself, so the input event is sent
            // explicitly for the page's listeners to notice the change. It bubbles, so listeners
            // on enclosing elements get it too. A page without that element is left unchanged.
            target->evaluateJavaScript(
                "(()=>{const value=" + *value +
                ";const field=document.getElementById(value[0]);if(field){field.value=value[1];"
                "field.dispatchEvent(new Event('input',{bubbles:true}))}})()");
        });
}

} // namespace cvii::shell
