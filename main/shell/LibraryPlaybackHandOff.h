// From a poster clicked in the Movies window to the player: the path is checked off the main thread, only the
// newest request acts, an unusable file is reported on the Movies window, and the player gets a return action that
// brings the Movies window back in its gallery view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/shell/CollaboratorHost.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"

namespace cvii::platform {
class View;
class Window;
} // namespace cvii::platform

namespace cvii::shell {

// The script that switches the Movies page to its gallery view when it marks that view as not pressed.
inline constexpr std::string_view kShowGalleryScript =
    "{const gallery=document.getElementById('view-gallery');if(gallery?.getAttribute('aria-pressed')==='false')"
    "gallery.click()}";

// A collaborator of the shell's controller. Main thread only.
class LibraryPlaybackHandOff {
public:
    // What the hand-off needs of the shell.
    class Host : public CollaboratorHost {
    public:
        // Opens `movie` in the one player window (made on first use) with `title`; the player runs
        // `returnToGallery` at most once, when that session finishes.
        virtual void openInPlayer(
            const std::filesystem::path& movie, const std::string& title, std::function<void()> returnToGallery) = 0;
        // The Open With sheet for `movie` on `parent`.
        virtual void chooseMovieApp(const std::filesystem::path& movie, platform::Window* parent) = 0;
        // Runs `script` in the page of `source` (a web view), without waiting for its result.
        virtual void runPageScript(platform::View& source, std::string_view script) = 0;
    };

    // The movie's file with links resolved when `path` is a movie in one of the libraries; nothing otherwise. Runs
    // on a worker: it must touch nothing but its argument and the file system.
    using Validator = std::function<std::optional<std::filesystem::path>(const std::string& path)>;

    LibraryPlaybackHandOff(
        Host& host, platform::WorkerPool& workers, platform::MainQueue& mainQueue, Validator validate);

    // A "playLibraryMovie" or "openLibraryWith" request from the Movies page `source`. Returns at once; the path is
    // checked on a worker, and the answer acts only when `source` still exists in a visible window and no newer
    // request (nor a return of the Movies window, see supersede()) came meanwhile.
    void open(std::string action, std::string path, std::string title, const std::shared_ptr<platform::View>& source);
    // Drops the requests being checked now (the Movies window was brought back from hidden).
    void supersede() { ++request_; }
    // The playback request counter.
    std::int64_t request() const { return request_; }

private:
    void answer(
        const std::string& action,
        const std::string& title,
        const std::weak_ptr<platform::View>& source,
        const std::optional<std::filesystem::path>& movie);

    Host& host_;
    platform::WorkerPool& workers_;
    platform::MainQueue& mainQueue_;
    Validator validate_;
    std::int64_t request_ = 0;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::shell
