// Tells the streaming process where the viewer is and whether playback runs: a report on every change of state,
// repeated about once a second while playback is wanted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/player/LibraryStreamRequests.h"
#include "platform/core/Clock.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/http/UrlSession.h"

namespace cvii::player {

// What the reporter reads of the player window at the moment it decides.
struct PlayheadSnapshot {
    bool reachedEnd = false; // the movie played to its end
    bool awaitingReload = false; // paused, and the stream failed meanwhile
    std::optional<std::string> streamURL; // the accepted stream address; none for a file played directly
    double origin = 0; // the stream's origin, movie seconds
    bool itemIsCurrent = false; // the player's current item is the one the start installed
    std::optional<double> pausedSeconds; // where playback was paused, movie seconds
    double playerSeconds = 0; // the player's current time, stream-local; not-a-number when it has none
    bool wantsPlayback = false;
    bool playing = false; // the player's time-control status is Playing
    bool screenShown = false; // the video is shown (not the notice)
};

// At most one report is in flight; a state seen changed at its completion is sent at once. A changed state is sent
// at once, an unchanged "playing" or "waiting" again once 1 s has passed, an unchanged "paused" never. Nothing is
// sent after the end of the movie, while a paused stream awaits its reload, without a stream, when the current item
// is not the started one, or for a position that is negative or not finite. Main thread only.
class LibraryPlayheadReporter {
public:
    class Host {
    public:
        Host() = default;
        Host(const Host&) = delete;
        Host& operator=(const Host&) = delete;
        virtual ~Host() = default;

        virtual PlayheadSnapshot playheadSnapshot() const = 0;
        // The last movie position the reporter saw; none before the first.
        virtual std::optional<double> lastPlaybackPosition() const = 0;
        virtual void setLastPlaybackPosition(double movieSeconds) = 0;
    };

    static constexpr platform::Clock::Duration kClockInterval = std::chrono::milliseconds(750);
    static constexpr platform::Clock::Duration kRepeatInterval = std::chrono::seconds(1);

    // All four must outlive the reporter; `session` should be one with a 2 s limit and no cookies.
    LibraryPlayheadReporter(
        Host& host, platform::UrlSession& session, platform::MainQueue& mainQueue, const platform::Clock& clock);
    ~LibraryPlayheadReporter();
    LibraryPlayheadReporter(const LibraryPlayheadReporter&) = delete;
    LibraryPlayheadReporter& operator=(const LibraryPlayheadReporter&) = delete;

    // Sends a report when the rules allow it.
    void sendPlayhead();
    // Starts the 0.75 s clock that calls sendPlayhead(); nothing when it runs already or there is no stream.
    void startPlayheadClock();
    // Stops the clock and forgets the report in flight (its completion is dropped).
    void stopPlayheadClock();
    // Forgets the last state and send time, so the next report goes at once (a new item).
    void forgetLastReport();

    bool isClockRunning() const { return clockTimer_ != 0; }
    bool isReportInFlight() const { return inFlight_; }

private:
    PlayheadState stateNow(const PlayheadSnapshot& snapshot) const;

    Host& host_;
    platform::UrlSession& session_;
    platform::MainQueue& mainQueue_;
    const platform::Clock& clock_;
    platform::TimerId clockTimer_ = 0;
    bool inFlight_ = false;
    std::uint64_t generation_ = 0; // raised by stopPlayheadClock: completions of older reports are dropped
    std::optional<PlayheadState> lastState_;
    std::optional<platform::Clock::SteadyTime> lastSend_;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::player
