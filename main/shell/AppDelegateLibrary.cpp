// The library and help windows, each made on first use and then only shown and hidden, and the configured
// library folders opened in the file manager.
#include <string>
#include <utility>

#include "common/Files.h"
#include "common/Paths.h"
#include "main/shell/AppDelegate.h"
#include "main/shell/EnginePages.h"
#include "main/shell/LibraryPaths.h"
#include "platform/core/MainThread.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindowStyle.h"
#include "platform/ui/Workspace.h"

namespace cvii::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissingLibraryText =
    "Choose this library folder in Settings → Library & Metadata first. Your movie files have not been changed.";
constexpr std::string_view kUnavailableLibraryText = "This library folder is unavailable. Reconnect its drive or "
                                                     "choose another folder in Settings → Library & Metadata.";

struct LibraryKind {
    std::string_view kind;
    std::string_view title;
    std::string_view page; // on the engine's address
};

constexpr LibraryKind kLibraryKinds[] = {
    {"movies", "Movies", "/library?kind=movies"},
    {"tv_shows", "TV Shows", "/library?kind=tv_shows"},
    {"duplicates", "Duplicate versions", "/library?kind=movies&review=duplicates"},
    {"help", "Help", "/help"},
};

const LibraryKind* findKind(std::string_view kind)
{
    for (const auto& entry : kLibraryKinds) {
        if (entry.kind == kind) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

void AppDelegate::browseLibrary(std::string_view kind)
{
    CVII_ASSERT_MAIN_THREAD();
    const LibraryKind* entry = findKind(kind);
    if (entry == nullptr) {
        return;
    }
    const std::string name(kind);
    auto& windows = libraryWindows_;
    if (const auto existing = windows.find(name); existing != windows.end() && existing->second) {
        platform::Window& shown = *existing->second;
        if (name == "movies" && !shown.isVisible()) {
            // A playback request still being checked for the hidden window is dropped.
            libraryPlayback_->supersede();
        }
        shown.makeKeyAndOrderFront();
        kit_.application().activate(true);
        return;
    }

    if (name == "movies" && services_.preparePlayer) {
        services_.preparePlayer(); // a movie may be played from this window: the player's library loads meanwhile
    }
    auto view = std::make_shared<ThemedWebView>(kit_, services_.webContext, runtime_.support / kDashboardThemeFolder);
    view->configuration().userContentController.addScriptMessageHandler(*this, std::string(kPageBridgeHandler));
    view->setNavigationDelegate(this);

    using platform::WindowStyle;
    auto window = std::make_unique<platform::Window>(
        kit_,
        platform::Rect(0, 0, 1180, 840),
        platform::WindowStyleMask{
            WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable},
        platform::BackingStore::Buffered,
        false);
    window->setTitle(std::string(entry->title) + " — Corvane II");
    window->setMinSize(platform::Size{680, 540});
    window->setReleasedWhenClosed(false);
    if (window_) {
        window->setBackgroundColor(window_->backgroundColor());
    }
    window->setContentView(view);
    const std::string frameName = "CVIILibrary-" + name;
    if (!window->setFrameUsingName(frameName)) {
        window->center();
    }
    window->setFrameAutosaveName(frameName);

    platform::Window& shown = *window;
    // Stored before the page loads, so that its first messages are already trusted.
    windows[name] = std::move(window);
    libraryWebViews_[name] = view;

    // Shown whether or not the page can be asked for (EnginePages::Load::Refused leaves it empty).
    static_cast<void>(pages_.load(view, engineAddress(entry->page)));
    shown.makeKeyAndOrderFront();
    kit_.application().activate(true);
}

void AppDelegate::library(std::string_view key)
{
    CVII_ASSERT_MAIN_THREAD();
    // Read bounded, as every engine file is: a larger file reads as none.
    auto bytes = readRegularFile(runtime_.support / kEngineConfigurationFile, kMaxEngineFileBytes, Links::Follow);
    const auto path =
        configuredLibraryPath(bytes ? std::optional<std::string>(std::move(bytes).value()) : std::nullopt, key);
    if (!path) {
        alert(kMissingLibraryText);
        return;
    }
    std::error_code error;
    if (!fs::is_directory(fs::path(*path), error)) {
        alert(kUnavailableLibraryText);
        return;
    }
    static_cast<void>(platform::openFile(fs::path(*path), kit_.journal()));
}

} // namespace cvii::shell
