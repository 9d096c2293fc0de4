// The controller's side of the collaborators around the dashboard: what each one's Host reaches in the controller,
// and the operations that forward to them.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "main/shell/AppDelegate.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiOpenPanel.h"
#include "platform/ui/UiSavePanel.h"
#include "platform/ui/UiWindow.h"

namespace cvii::shell {

namespace {

// Keeps the fraction of a second: a time 1500 ms after the epoch gives 1.5. The hosts below answer
// now() with it, all from the kit's wall clock.
double secondsSince1970(platform::Clock::WallTime time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Shows `panel` as a sheet on `parent` and hands the file chosen there, or nothing, to `chosen`; without a window to
// show it on, nothing is chosen.
template <typename Panel>
void chooseInSheet(
    const std::shared_ptr<Panel>& panel, platform::Window* parent, PlaybackHistoryCopies::Host::Chosen chosen)
{
    // The callback is answered here too, so a caller waiting for a choice hears back even when
    // there is no window to carry the sheet.
    if (parent == nullptr) {
        chosen(std::nullopt);
        return;
    }
    // The handler holds the panel by shared pointer, because the caller's own pointer ends when
    // the sheet has only just begun. The panel is asked for its file only after OK; another
    // response passes on nothing, even if a file was selected.
    panel->beginSheetModal(*parent, [panel, chosen = std::move(chosen)](platform::ModalResponse response) {
        chosen(response == platform::kModalResponseOK ? panel->url() : std::nullopt);
    });
}

} // namespace

// The host class is local to a member function of the controller, which gives it access to the
// controller's private fields without a friend declaration. The other factories in this file are
// built the same way.
std::unique_ptr<PlaybackNotifications::Host> AppDelegate::makePlaybackNotificationsHost(AppDelegate& controller)
{
    class Host final : public HostOf<PlaybackNotifications::Host> {
    public:
        using HostOf::HostOf;
        void openPlaybackRoute(PlaybackRoute route) override
        {
            // The route is stored before the window is opened, so it is already in place when the
            // movies page starts to ask for things.
            controller_.pendingPlaybackNotification_ = std::move(route);
            // Has to come before the feature request: browseLibrary makes the movies window and
            // its page if there are none yet, or brings the existing window to the front.
            controller_.browseLibrary("movies");
            controller_.openLibraryHelpFeature(std::string("playback-activity"), "movies");
        }
        double now() const override { return secondsSince1970(controller_.kit_.clock().wallNow()); }
    };
    return std::make_unique<Host>(controller);
}

std::unique_ptr<EngineSwitch::Host> AppDelegate::makeEngineSwitchHost(AppDelegate& controller)
{
    class Host final : public HostOf<EngineSwitch::Host> {
    public:
        using HostOf::HostOf;
        void alert(std::string_view text) override { controller_.alert(text); }
        // Runs the controller's normal cycle at once. If a status request is still on its way,
        // poll refreshes the badge, icon and tray but sends no second request.
        void poll() override { controller_.poll(); }
    };
    return std::make_unique<Host>(controller);
}

std::unique_ptr<PlaybackHistoryCopies::Host> AppDelegate::makePlaybackHistoryCopiesHost(AppDelegate& controller)
{
    class Host final : public HostOf<PlaybackHistoryCopies::Host> {
    public:
        using HostOf::HostOf;
        void chooseExportDestination(ThemedWebView& page, Chosen chosen) override
        {
            auto panel = platform::SavePanel::make(controller_.kit_);
            panel->setAllowedContentTypes({"public.database"});
            panel->setNameFieldStringValue("CVII Playback History.sqlite3");
            panel->setTitle("Export Playback History");
            panel->setPrompt("Save Copy");
            // The sheet belongs on the window of the page that asked; a page in no window falls
            // back to the main window. If that is missing too, chooseInSheet answers with nothing.
            chooseInSheet(
                panel, page.window() != nullptr ? page.window() : controller_.window_.get(), std::move(chosen));
        }
        void chooseImportSource(ThemedWebView& page, Chosen chosen) override
        {
            auto panel = platform::OpenPanel::make(controller_.kit_);
            panel->setAllowedContentTypes({"public.database"});
            panel->setCanChooseFiles(true);
            panel->setCanChooseDirectories(false);
            // One file at most, since the callback carries a single optional file and has no room
            // for a list.
            panel->setAllowsMultipleSelection(false);
            panel->setTitle("Import Playback History");
            panel->setPrompt("Choose Copy");
            panel->setMessage("Choose a playback history copy exported by CVII.");
            chooseInSheet(
                panel, page.window() != nullptr ? page.window() : controller_.window_.get(), std::move(chosen));
        }
        // Hands out the controller's own field by reference. The bridge host's playbackImport
        // reads the same field, so what is stored through here is what the page bridge sees.
        std::optional<PlaybackImport>& playbackImport() override { return controller_.playbackImport_; }
        double now() const override { return secondsSince1970(controller_.kit_.clock().wallNow()); }
    };
    return std::make_unique<Host>(controller);
}

void AppDelegate::OwnOutsideWork::importPlaybackHistory(ThemedWebView& source)
{
    controller_.playbackHistoryCopies_->importHistory(source);
}

void AppDelegate::OwnOutsideWork::exportPlaybackBackup(std::string_view id, ThemedWebView& source)
{
    controller_.playbackHistoryCopies_->exportBackup(id, source);
}

// Reached by name through the command table, whose methods take no argument; the version is
// therefore fixed here and handed to switchEngine.
void AppDelegate::useV2()
{
    switchEngine("2");
}

void AppDelegate::useV1()
{
    switchEngine("1");
}

void AppDelegate::switchEngine(std::string_view version)
{
    engineSwitch_->start(version);
}

std::unique_ptr<AboutBadge::Host> AppDelegate::makeAboutBadgeHost(AppDelegate& controller)
{
    class Host final : public HostOf<AboutBadge::Host> {
    public:
        using HostOf::HostOf;
        // The menu is fetched at each call and not kept, so a menu bar replaced during the run is
        // picked up.
        platform::Menu* mainMenu() override { return controller_.kit_.application().mainMenu(); }
        double now() const override { return secondsSince1970(controller_.kit_.clock().wallNow()); }
    };
    return std::make_unique<Host>(controller);
}

// Called from poll before its check for a running status request, so the badge is brought up to
// date at every poll, even while an answer is outstanding.
void AppDelegate::updateAboutBadge()
{
    aboutBadge_->update();
}

// The first step of each poll, likewise ahead of the check for a running request.
void AppDelegate::consumePlaybackNotification()
{
    playbackNotifications_->consume();
}

std::unique_ptr<WorkspaceCycle::Host> AppDelegate::makeWorkspaceCycleHost(AppDelegate& controller)
{
    class Host final : public HostOf<WorkspaceCycle::Host> {
    public:
        using HostOf::HostOf;
        platform::Window* mainWindow() override { return controller_.window_.get(); }
        // Lists hidden windows as well as visible ones, because nothing here tests visibility. The
        // pointers are borrowed: the controller's map owns the windows, so they must not be kept
        // beyond an entry's life.
        std::vector<platform::Window*> libraryWindows() override
        {
            std::vector<platform::Window*> windows;
            for (const auto& [kind, window] : controller_.libraryWindows_) {
                // An entry may exist without a window; leaving it out means the cycle never
                // receives a null from this list.
                if (window) {
                    windows.push_back(window.get());
                }
            }
            return windows;
        }
        platform::Window* browseLibrary(std::string_view kind) override
        {
            controller_.browseLibrary(kind);
            // browseLibrary returns nothing, so the window is looked up afterwards. For "movies"
            // the lookup finds the window just shown or made; for a kind browseLibrary does not
            // know, no entry is added and the answer is null.
            const auto found = controller_.libraryWindows_.find(std::string(kind));
            return found == controller_.libraryWindows_.end() ? nullptr : found->second.get();
        }
        void alert(std::string_view text) override { controller_.alert(text); }
    };
    return std::make_unique<Host>(controller);
}

void AppDelegate::OwnOutsideWork::cycleWorkspace()
{
    controller_.workspaceCycle_->cycle();
}

// The choice is shown over a window, so without a parent the request is dropped silently.
void AppDelegate::chooseMovieApp(const std::filesystem::path& movie, platform::Window* parent)
{
    if (parent != nullptr) {
        openWith_.choose(movie, *parent);
    }
}

} // namespace cvii::shell
