// The controller's side of the library playback hand-off: the Host that reaches the player window, the Open With
// sheet and the Movies page, and the one player window made on first use.
#include <memory>
#include <utility>

#include "main/player/LibraryMovieWindow.h"
#include "main/shell/AppDelegate.h"
#include "platform/core/Log.h"
#include "platform/player/LibmpvPlayer.h"
#include "platform/player/UnavailablePlayer.h"
#include "platform/ui/UiKit.h"

namespace cvii::shell {

Result<std::unique_ptr<platform::MediaPlayer>> makeLibmpvPlayer(platform::MainQueue& queue)
{
    return libmpvPlayerFactory({})(queue);
}

PlayerFactory libmpvPlayerFactory(platform::LibmpvPlayerOptions options)
{
    return [options](platform::MainQueue& queue) -> Result<std::unique_ptr<platform::MediaPlayer>> {
        auto player = platform::LibmpvPlayer::create(queue, options);
        if (!player) {
            return std::move(player).error();
        }
        return std::unique_ptr<platform::MediaPlayer>(std::move(*player));
    };
}

class AppDelegate::LibraryPlaybackHost final : public HostOf<LibraryPlaybackHandOff::Host> {
public:
    using HostOf::HostOf;

    void openInPlayer(
        const std::filesystem::path& movie, const std::string& title, std::function<void()> returnToGallery) override
    {
        controller_.libraryMovieWindow().open(movie, title, std::move(returnToGallery));
    }
    void chooseMovieApp(const std::filesystem::path& movie, platform::Window* parent) override
    {
        controller_.chooseMovieApp(movie, parent);
    }
    void runPageScript(platform::View& source, std::string_view script) override
    {
        if (auto* page = dynamic_cast<platform::WebView*>(&source)) {
            page->evaluateJavaScript(std::string(script));
        }
    }
};

std::unique_ptr<LibraryPlaybackHandOff::Host> AppDelegate::makeLibraryPlaybackHost(AppDelegate& controller)
{
    return std::make_unique<LibraryPlaybackHost>(controller);
}

player::LibraryMovieWindow& AppDelegate::libraryMovieWindow()
{
    if (!libraryMovie_) {
        std::unique_ptr<platform::MediaPlayer> player;
        if (auto mpv = services_.makePlayer(kit_.mainQueue())) {
            player = std::move(*mpv);
        } else {
            // Never a stand-in that seems to play: the window says the movie cannot be played.
            services_.log.error("The movie player could not start: " + mpv.error().message);
            player = std::make_unique<platform::UnavailablePlayer>(kit_.mainQueue(), std::move(mpv).error());
        }
        libraryMovie_ = std::make_shared<player::LibraryMovieWindow>(
            player::LibraryMovieWindowServices{kit_, services_.workers},
            std::move(player),
            runtime_.support,
            runtime_.pythonExecutable);
    }
    return *libraryMovie_;
}

void AppDelegate::OwnOutsideWork::openLibraryPlayback(
    std::string_view action, std::string_view path, std::string_view title, ThemedWebView& source)
{
    // Only the Movies window's page sends these; its view is the one kept for that kind.
    std::shared_ptr<platform::View> page;
    for (const auto& [kind, view] : controller_.libraryWebViews_) {
        if (view.get() == &source) {
            page = view;
        }
    }
    if (page == nullptr) {
        return;
    }
    controller_.libraryPlayback_->open(std::string(action), std::string(path), std::string(title), page);
}

} // namespace cvii::shell
