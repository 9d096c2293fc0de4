#include "main/player/LibraryMovieChapters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/player/LibraryMovieWindow.h"

namespace cvii::player {

namespace {

// Next skips a start this close to the position or to the end; previous never acts this close to the beginning.
constexpr double kChapterMargin = 0.15;
// More than this far into a chapter, previous returns to its start.
constexpr double kChapterRewind = 3;

} // namespace

std::vector<double> LibraryMovieChapters::normalized(const std::vector<double>& starts, std::optional<double> duration)
{
    const double limit =
        duration && std::isfinite(*duration) && *duration > 0 ? *duration : std::numeric_limits<double>::infinity();
    std::vector<double> kept;
    kept.reserve(starts.size());
    for (const double start : starts) {
        if (std::isfinite(start) && start >= 0 && start < limit) {
            kept.push_back(start == 0 ? 0.0 : start); // minus zero is the beginning
        }
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

std::optional<double> LibraryMovieChapters::destination(
    const std::vector<double>& chapters, std::optional<double> duration, double position, bool forward)
{
    if (!duration || chapters.empty()) {
        return std::nullopt;
    }
    if (forward) {
        for (const double start : chapters) {
            if (start > position + kChapterMargin && start < *duration - kChapterMargin) {
                return start;
            }
        }
        return std::nullopt;
    }
    if (!(position > kChapterMargin)) {
        return std::nullopt;
    }
    for (auto it = chapters.rbegin(); it != chapters.rend(); ++it) {
        if (*it < position - kChapterRewind) {
            return *it;
        }
    }
    return 0.0;
}

std::optional<double> LibraryMovieWindow::chapterDestination(bool forward) const
{
    // Repeated presses step on from the target not yet reached, not from where the picture still is.
    const auto& pending = session_->pendingSeek();
    const double position = pending ? pending->target : session_->seekDestination().value_or(session_->moviePosition());
    return LibraryMovieChapters::destination(session_->chapters(), session_->movieDuration(), position, forward);
}

} // namespace cvii::player
