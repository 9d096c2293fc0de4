/*
 * Carries a movie request from the page through a worker and back to the main queue. open() stamps
 * the request with the next counter value, and the reply reaches answer() only while the counter
 * still holds that value. answer() then shows an alert, offers a choice of application or starts
 * the player. The page is held weakly and this object is watched through its lifetime token, since
 * either may go while work is pending.
 */
#include "main/shell/LibraryPlaybackHandOff.h"

#include <utility>

#include "main/shell/LibraryPlaybackTitle.h"
#include "platform/ui/UiAlert.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"

namespace cvii::shell {

namespace {

constexpr std::string_view kPlayAction = "playLibraryMovie";

void showMovieUnavailable(platform::Window& window)
{
    const auto alert = platform::Alert::make(window.kit());
    alert->setMessageText("Movie file unavailable");
    alert->setInformativeText("Check the Movies library in Finder, then try opening the poster again.");
    alert->beginSheetModal(window);
}

} // namespace

LibraryPlaybackHandOff::LibraryPlaybackHandOff(
    Host& host, platform::WorkerPool& workers, platform::MainQueue& mainQueue, Validator validate)
    : host_(host)
    , workers_(workers)
    , mainQueue_(mainQueue)
    , validate_(std::move(validate))
{
}

void LibraryPlaybackHandOff::open(
    std::string action, std::string path, std::string title, const std::shared_ptr<platform::View>& source)
{
    // If requests 4 and 5 overlap, the reply to 4 finds the counter at 5 and is dropped, in
    // whichever order the two replies arrive.
    const std::int64_t request = ++request_;
    platform::postWorkThenReply(
        workers_,
        mainQueue_,
        [validate = validate_, path = std::move(path)] { return validate(path); },
        [this,
         alive = lifetime_.watch(),
         request,
         action = std::move(action),
         title = std::move(title),
         weakSource = std::weak_ptr<platform::View>(source)](std::optional<std::filesystem::path> movie) {
            // `alive` must be tested first: request_ belongs to this object, which may be gone by
            // now.
            if (!alive || request != request_) {
                return;
            }
            answer(action, title, weakSource, movie);
        });
}

void LibraryPlaybackHandOff::answer(
    const std::string& action,
    const std::string& title,
    const std::weak_ptr<platform::View>& source,
    const std::optional<std::filesystem::path>& movie)
{
    const auto page = source.lock();
    platform::Window* window = page ? page->window() : nullptr;
    if (window == nullptr || !window->isVisible()) {
        return; // the Movies window was closed or hidden while the path was checked
    }
    if (!movie) {
        showMovieUnavailable(*window);
        return;
    }
    // Any action other than the play action ends up here; the action's text is not checked
    // further.
    if (action != kPlayAction) {
        host_.chooseMovieApp(*movie, window);
        return;
    }
    host_.openInPlayer(*movie, libraryPlaybackTitle(title, *movie), [this, alive = lifetime_.watch(), source] {
        // Page and window are looked up again because playback may outlast both. The request
        // counter plays no part here, so a newer request does not cancel the return.
        const auto returning = source.lock();
        platform::Window* pageWindow = returning ? returning->window() : nullptr;
        if (!alive || pageWindow == nullptr) {
            return;
        }
        if (pageWindow->isMiniaturized()) {
            pageWindow->deminiaturize();
        }
        pageWindow->makeKeyAndOrderFront();
        host_.runPageScript(*returning, kShowGalleryScript);
    });
}

} // namespace cvii::shell
