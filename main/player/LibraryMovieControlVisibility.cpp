/*
 * Turns enabling, input and play state into show and hide calls. Revealing sets a deadline and
 * arms a one-shot timer if none is pending; the firing compares the clock with that deadline and
 * sleeps on, hides the strip or waits out a veto.
 */
#include "main/player/LibraryMovieControlVisibility.h"

namespace cvii::player {

LibraryMovieControlVisibility::LibraryMovieControlVisibility(
    platform::MainQueue& mainQueue, const platform::Clock& clock)
    : mainQueue_(mainQueue)
    , clock_(clock)
{
}

LibraryMovieControlVisibility::~LibraryMovieControlVisibility()
{
    cancelTimer();
}

void LibraryMovieControlVisibility::cancelTimer()
{
    if (timer_ != 0) {
        mainQueue_.cancelTimer(timer_);
        timer_ = 0;
    }
}

void LibraryMovieControlVisibility::setEnabled(bool enabled)
{
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    if (enabled) {
        reveal();
        return;
    }
    // Forgetting the play state means that the next enabling shows the strip without a timer,
    // until setPlaying(true) arms one.
    playing_ = false;
    cancelTimer();
    if (visible_) {
        visible_ = false;
        if (onVisibilityChange) {
            onVisibilityChange(false);
        }
    }
}

void LibraryMovieControlVisibility::reveal()
{
    if (!enabled_) {
        return;
    }
    if (!visible_) {
        visible_ = true;
        if (onVisibilityChange) {
            onVisibilityChange(true);
        }
    }
    if (playing_) {
        deadline_ = clock_.steadyNow() + kDelay;
        if (timer_ == 0) {
            schedule(kDelay);
        }
    }
}

void LibraryMovieControlVisibility::setPlaying(bool playing)
{
    if (!enabled_ || playing == playing_) {
        return;
    }
    playing_ = playing;
    if (!playing) {
        cancelTimer();
    }
    // Serves both directions: a start arms the timer, while a pause finds playing_ false and so
    // just shows the strip.
    reveal();
}

void LibraryMovieControlVisibility::schedule(platform::Clock::Duration after)
{
    // A cancelled timer never fires, so a firing is always the pending timer's.
    timer_ = mainQueue_.addTimer(
        after, platform::TimerRepeat::Once, platform::kCommonModes, [this, alive = lifetime_.watch()] {
            if (alive) {
                timerFired();
            }
        });
}

void LibraryMovieControlVisibility::timerFired()
{
    timer_ = 0;
    // Input may have moved the deadline since the timer was set: armed at 0 s with input at 2 s,
    // it fires at 3 s and sleeps the 2 s left.
    const auto remaining = deadline_ - clock_.steadyNow();
    if (remaining > platform::Clock::Duration::zero()) {
        schedule(remaining);
        return;
    }
    if (!canHide || canHide()) {
        if (visible_) {
            visible_ = false;
            if (onVisibilityChange) {
                onVisibilityChange(false);
            }
        }
        return;
    }
    schedule(kDelay);
}

} // namespace cvii::player
