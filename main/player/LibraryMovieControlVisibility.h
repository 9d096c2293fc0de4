// When the player's control strip shows: on any input, and until 3 s after the last input while the movie plays,
// unless something vetoes hiding.
#pragma once

#include <functional>

#include "platform/core/Clock.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"

namespace cvii::player {

// Main thread only. The hide timer runs in the common modes, so it also fires while a menu is open or a slider is
// dragged; repeated input only moves the deadline, it never makes a second timer.
class LibraryMovieControlVisibility {
public:
    static constexpr platform::Clock::Duration kDelay = std::chrono::seconds(3);

    // Both must outlive the object.
    LibraryMovieControlVisibility(platform::MainQueue& mainQueue, const platform::Clock& clock);
    ~LibraryMovieControlVisibility();
    LibraryMovieControlVisibility(const LibraryMovieControlVisibility&) = delete;
    LibraryMovieControlVisibility& operator=(const LibraryMovieControlVisibility&) = delete;

    // Told true when the strip is to show, false when it is to hide.
    std::function<void(bool visible)> onVisibilityChange;
    // Asked when the hide time has come; none counts as yes. A veto asks again 3 s later.
    std::function<bool()> canHide;

    // The strip is in use (a movie plays or is paused). Enabling reveals it; disabling hides it and stops the timer.
    void setEnabled(bool enabled);
    // Input: shows the strip, and while the movie plays, moves the hide deadline to 3 s from now.
    void reveal();
    // Whether the movie plays; a paused movie keeps the strip up.
    void setPlaying(bool playing);

    bool isEnabled() const { return enabled_; }
    bool isPlaying() const { return playing_; }
    bool isVisible() const { return visible_; }
    bool hasPendingTimer() const { return timer_ != 0; }

private:
    void schedule(platform::Clock::Duration after);
    void cancelTimer();
    void timerFired();

    platform::MainQueue& mainQueue_;
    const platform::Clock& clock_;
    bool enabled_ = false;
    bool playing_ = false;
    bool visible_ = false;
    platform::Clock::SteadyTime deadline_{};
    platform::TimerId timer_ = 0;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::player
