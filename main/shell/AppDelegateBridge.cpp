// The controller's side of the page message bridge (PageBridge): who sent a message, and what the bridge's action
// tables reach in the controller; the rollback start and the folder chooser.
#include <string>
#include <utility>

#include "common/Process.h"
#include "main/shell/AppDelegate.h"
#include "platform/core/MainThread.h"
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
// Used for both ways the start can fail, no known executable path and a child that did not start;
// in both cases no restore process is running.
constexpr std::string_view kRestoreFailed = "Previous-version recovery could not start. No files were changed.";
constexpr std::string_view kChooserMessage =
    "Choose a folder for this destination. Existing files will stay where they are.";

// The pointer is borrowed from the controller's map and is null for a kind whose window has not
// been made yet, so callers must test it before use.
ThemedWebView* viewOfKind(const AppDelegate::WebViewsByKind& views, std::string_view kind)
{
    const auto found = views.find(std::string(kind));
    return found == views.end() ? nullptr : found->second.get();
}

} // namespace

// The controller's side of the bridge. A sender is named by its kind; the empty kind is the dashboard.
class AppDelegate::BridgeHost final : public HostOf<PageBridge::Host> {
public:
    using HostOf::HostOf;

    void showDashboard() override { controller_.showDashboard(); }
    void library(std::string_view key) override { controller_.library(key); }
    void cycleWorkspace() override { controller_.cycleWorkspace(); }
    void browseLibrary(std::string_view kind) override { controller_.browseLibrary(kind); }
    void openLibraryHelpFeature(const std::optional<std::string>& feature, std::string_view kind) override
    {
        controller_.openLibraryHelpFeature(feature, kind);
    }
    bool openHelpFeature(std::string_view feature) override { return controller_.openHelpFeature(feature); }
    void presentBarcodeCamera(std::string_view request, const std::optional<StringMap>& palette) override
    {
        controller_.presentBarcodeCamera(request, palette);
    }
    void toggleTray() override { controller_.toggleTray(); }
    void operateTray(std::optional<bool> open) override { controller_.operateTray(open); }
    void togglePause() override { controller_.togglePause(); }
    void publishTray() override { controller_.publishTray(); }
    void installAvailableUpdate(std::string_view build) override { controller_.installAvailableUpdate(build); }
    void chooseUpdateInstaller(std::string_view build) override { controller_.chooseUpdateInstaller(build); }
    void restorePreviousVersion() override { controller_.restorePreviousVersion(); }
    // Ends the application at once from the controller's side, without asking for confirmation
    // here.
    void quit() override { controller_.kit_.application().terminate(); }
    void hideLibraryWindow(std::string_view kind) override
    {
        const auto& windows = controller_.libraryWindows_;
        // Only takes the window off the screen. It and its page stay in the controller's maps, so
        // the next browseLibrary for this kind shows the same page again instead of loading a new
        // one.
        if (const auto window = windows.find(std::string(kind)); window != windows.end() && window->second) {
            window->second->orderOut();
        }
    }
    void setThemedPointer(std::string_view sender, std::string_view mode) override
    {
        if (ThemedWebView* view = senderView(sender)) {
            view->setThemedPointer(mode);
        }
    }
    void chooseFolder(
        std::string_view sender, const std::string& field, const std::optional<std::filesystem::path>& start) override
    {
        // The chooser later writes its result into the page that asked, so a sender that no longer
        // resolves to a view opens no chooser at all.
        if (ThemedWebView* view = senderView(sender)) {
            controller_.chooseFolder(field, start, *view);
        }
    }
    void openLibraryPlaybackLater(
        std::string_view sender, const std::string& action, const std::string& path, const std::string& title) override
    {
        // The sender is resolved now and not in the posted block, which ties the request to the
        // view that sent it and not to whatever view has that kind later.
        ThemedWebView* view = senderView(sender);
        if (view == nullptr) {
            return;
        }
        // The call runs on a later turn of the main queue, after the message being handled has
        // returned. The strings are copied into the block because the arguments are references
        // that may be gone by then.
        controller_.kit_.mainQueue().post(
            [&controller = controller_,
             alive = controller_.lifetime_.watch(),
             action,
             path,
             title,
             weak = std::weak_ptr<ThemedWebView>(std::static_pointer_cast<ThemedWebView>(view->shared_from_this()))] {
                // Either side may have gone while the block waited. The lock keeps the page alive
                // for the length of the call, and alive is tested before the controller reference
                // is touched.
                const auto source = weak.lock();
                if (alive && source) {
                    controller.openLibraryPlayback(action, path, title, *source);
                }
            });
    }
    void importPlaybackHistory(std::string_view sender) override
    {
        if (ThemedWebView* view = senderView(sender)) {
            controller_.importPlaybackHistory(*view);
        }
    }
    void exportPlaybackBackup(std::string_view sender, std::string_view id) override
    {
        if (ThemedWebView* view = senderView(sender)) {
            controller_.exportPlaybackBackup(id, *view);
        }
    }
    const std::optional<PlaybackImport>& playbackImport() const override { return controller_.playbackImport_; }

private:
    // Turns a sender's kind back into its view: the empty kind gives the dashboard, and "movies"
    // gives the view browseLibrary stored under that name. The answer may be null, and the methods
    // above then do nothing.
    ThemedWebView* senderView(std::string_view sender) const
    {
        return sender.empty() ? controller_.web_.get() : viewOfKind(controller_.libraryWebViews_, sender);
    }
};

// When bridgeInFront is set, it takes ownership of the controller's own host and returns the one
// the bridge will use, so it can answer calls itself or pass them on. Otherwise the own host is
// used directly.
std::unique_ptr<PageBridge::Host> AppDelegate::makeBridgeHost(
    AppDelegate& controller, const BridgeHostInFront& bridgeInFront)
{
    auto own = std::make_unique<BridgeHost>(controller);
    return bridgeInFront ? bridgeInFront(std::move(own)) : std::move(own);
}

void AppDelegate::userContentController(UserContentController& /*controller*/, const ScriptMessage& message)
{
    CVII_ASSERT_MAIN_THREAD();
    // The message holds its view weakly; if the page has gone in the meantime there is nobody to
    // answer, and the message is dropped.
    const auto view = message.webView.lock();
    if (!view) {
        return;
    }
    // The sender is described from what the controller knows, not from the message body: the
    // frame, the view's present address, and which of its own views this is. A view that is
    // neither the dashboard nor a library page keeps PageSender's default role and kind, and the
    // bridge is handed it in that form.
    PageSender sender;
    sender.mainFrame = message.frame.isMainFrame;
    sender.address = view->url();
    if (view.get() == web_.get()) {
        sender.role = PageSender::Role::Dashboard;
    } else {
        // Matched by object identity. This works from a page's first message on because
        // browseLibrary stores the view in this map before it starts the load.
        for (const auto& [kind, libraryView] : libraryWebViews_) {
            if (libraryView.get() == view.get()) {
                sender.role = PageSender::Role::Library;
                sender.kind = kind;
            }
        }
    }
    bridge_->receive(sender, message.body);
}

void AppDelegate::restorePreviousVersion()
{
    auto confirm = platform::Alert::make(kit_);
    confirm->setMessageText(std::string(kRestoreMessage));
    confirm->setInformativeText(std::string(kRestoreInformative));
    // The order of the buttons matters: the check below takes the first one as consent, so adding
    // Cancel first would make Cancel start the restore.
    confirm->addButton("Restore Previous Version");
    confirm->addButton("Cancel");
    if (confirm->runModal() != platform::kAlertFirstButtonReturn) {
        return;
    }
    // The restore is run by starting this same program again with a special argument, which is
    // impossible without its path.
    if (bundle_.executablePath.empty()) {
        alert(kRestoreFailed);
        return;
    }
    ProcessSpec spec;
    spec.executable = bundle_.executablePath;
    spec.arguments = {"--restore-previous-version"};
    // Only a failure to start is reported here; how the restore itself ends is not seen by this
    // method.
    auto child = ChildProcess::start(spec);
    if (!child) {
        alert(kRestoreFailed);
        return;
    }
    // Not waited for here: the restore mode closes this copy itself. A detached waiter reaps it.
    reapInBackground(std::move(child).value());
}

void AppDelegate::chooseFolder(
    const std::string& field, const std::optional<std::filesystem::path>& start, ThemedWebView& sender)
{
    auto panel = platform::OpenPanel::make(kit_);
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setCanCreateDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setMessage(std::string(kChooserMessage));
    panel->setPrompt("Use This Folder");
    // Without a starting folder the panel is left to open where it chooses.
    if (start) {
        panel->setDirectory(start);
    }
    // As with the history sheets, the page's own window comes first and the main window second.
    // With neither, the method ends without a word to the page.
    platform::Window* parent = sender.window() != nullptr ? sender.window() : window_.get();
    if (parent == nullptr) {
        return;
    }
    // Held weakly by the handler, so an open sheet does not keep a closed page alive. The cast is
    // needed because shared_from_this gives a pointer to a base type.
    auto view = std::static_pointer_cast<ThemedWebView>(sender.shared_from_this());
    panel->beginSheetModal(
        *parent,
        [panel, field, weak = std::weak_ptr<ThemedWebView>(view), alive = lifetime_.watch()](
            platform::ModalResponse response) {
            const auto target = weak.lock();
            // The sheet can end long after it was opened, so the controller and the page are
            // checked again along with the answer; a cancelled sheet leaves the field as it was.
            if (!alive || !target || response != platform::kModalResponseOK) {
                return;
            }
            const auto chosen = panel->url();
            if (!chosen) {
                return;
            }
            // Both strings go into the script as JSON, never pasted in raw, so quotes and
            // backslashes in a folder name cannot end the literal early. Field "dest" and folder
            // /Volumes/My "A" become ["dest","/Volumes/My \"A\""]. If the text cannot be written
            // as JSON, the page is left unchanged.
            const auto value = writeJson(OrderedJson::array({field, chosen->string()}));
            if (!value) {
                return;
            }
            // value[0] is the id of the page element and value[1] the folder; an id the page does
            // not have changes nothing. Setting a field's value from script fires no input event
            // by itself, so one is sent by hand for the page to notice the change, and it bubbles
            // to reach listeners on enclosing elements.
            target->evaluateJavaScript(
                "(()=>{const value=" + *value +
                ";const field=document.getElementById(value[0]);if(field){field.value=value[1];"
                "field.dispatchEvent(new Event('input',{bubbles:true}))}})()");
        });
}

} // namespace cvii::shell
