// The movie session's small shared pieces; included only by the session's own sources.
#pragma once

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "main/player/LibraryMovieSession.h"
#include "platform/core/MainQueue.h"

namespace cvii::player::session_steps {

inline double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// The latest target allowed in a movie of `duration` seconds.
inline double endLimit(double duration)
{
    return std::max(duration - LibraryMovieSession::kEndMargin, 0.0);
}

} // namespace cvii::player::session_steps

namespace cvii::player {

// Hands the streaming processes' exits (reported on their own threads) to the main queue, for as long as the
// session exists: the session cuts it before it goes, so an exit that comes later posts nothing.
struct LibraryMovieSession::ExitRelay {
    explicit ExitRelay(platform::MainQueue& mainQueue)
        : queue(&mainQueue)
    {
    }

    std::mutex mutex;
    platform::MainQueue* queue = nullptr;

    void post(platform::Task task)
    {
        std::lock_guard lock(mutex);
        if (queue != nullptr) {
            queue->post(std::move(task));
        }
    }
    void cut()
    {
        std::lock_guard lock(mutex);
        queue = nullptr;
    }
};

} // namespace cvii::player
