// The playback of one movie in the player window, without its views: the player, the streaming process and its
// offer, the revision, and every step from the start of a movie to its end. One opened movie is one session, from
// select() to the next reset().
//
// A movie plays directly when the file is an MP4/QuickTime file the player decodes, otherwise through the
// engine's streaming process and its loopback HLS stream. Each try is one Start: the file, where it lands, the
// generation it belongs to and, once installed, its item. Every asynchronous reply checks the session's one
// generation (moved on by every new start: a reset(), a stream restart, the application's end, and by a seek in
// place for the seek before it) and quits when it has moved on or the session has gone, so only the newest acts.
//
// The session reports to its Host (the window in the application, a recording stand-in in tests): notices, the
// landing of a start, refreshes, the cleared views and the end of the movie. It never keeps a streaming process it
// has dropped: a stopped process stays here, retiring, until it has exited, and the next start waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/JsonFwd.h"
#include "main/player/LibraryMoviePositionStore.h"
#include "main/player/LibraryPlaybackProcess.h"
#include "main/player/LibraryPlayheadReporter.h"
#include "main/player/LibraryStreamOffer.h"
#include "platform/core/Subscription.h"
#include "platform/core/WorkerPool.h"
#include "platform/http/UrlSession.h"
#include "platform/player/MediaPlayer.h"

namespace cvii::platform {
class UiKit;
} // namespace cvii::platform

namespace cvii::player {

// The journal kind of the player's own lines: {"action":"notice","text":..,"loading":..} each time the notice is
// shown, {"action":"landed","stream":..,"plays":..} when a start completes.
inline constexpr std::string_view kPlayerEvent = "player";

// The notices of the player, each ending in one horizontal ellipsis where it shows progress.
namespace notice {
inline constexpr std::string_view kOpening = "Opening movie\u2026";
inline constexpr std::string_view kPreparingMovie = "Preparing movie for playback\u2026";
inline constexpr std::string_view kPreparingScene = "Preparing scene\u2026";
inline constexpr std::string_view kReloading = "Playback interrupted. Reloading scene\u2026";
inline constexpr std::string_view kCouldNotPlay = "This movie could not be played in Corvane II.";
inline constexpr std::string_view kStopped = "Playback stopped in Corvane II. Reopen the movie to try again.";
} // namespace notice

// What the session works with; all borrowed, all must outlive it.
struct LibraryMovieSessionServices {
    platform::UiKit& kit; // the main queue, the clock and the journal
    platform::WorkerPool& workers; // the direct-playback probe, the offer read and the requests to the stream
    // How long a stopped streaming process is given before it is ended by force.
    LibraryPlaybackStopLimits stopLimits = {};
    // How long a playing stream may wait without moving before it has failed: by default the 60 s a start may
    // take to land (LibraryMovieSession::kStartupLimit), so a stream is never given less patience mid-way than at
    // its start. A stream counts while it has landed, is meant to play, has no seek or restart of its own under
    // way, its streaming process runs and its player waits at an unchanged position: its segments no longer come
    // (the player skips missing segments and waits for more without reporting a failure).
    std::chrono::milliseconds stallLimit{60'000};
};

// Main thread only.
class LibraryMovieSession final : private LibraryPlayheadReporter::Host {
public:
    // What the session asks of the views around it. Every call comes on the main thread, never from the session's
    // constructor or destructor.
    class Host {
    public:
        Host() = default;
        Host(const Host&) = delete;
        Host& operator=(const Host&) = delete;

        // Shows `text` in place of the video, with the progress spinner when `loading`.
        virtual void showNotice(const std::string& text, bool loading) = 0;
        // A start has landed on `item`, the player's current item: the control strip and the item's tracks (a
        // stream's bitmap subtitle list at `streamURL`; none for a file played directly). The video is still hidden.
        virtual void showControls(
            const std::shared_ptr<platform::MediaItem>& item, const std::optional<std::string>& streamURL) = 0;
        // The landed start's picture replaces the notice.
        virtual void showVideo() = 0;
        // Whether the video is shown (not a notice).
        virtual bool isVideoShown() const = 0;
        // Calls `drawn` once the shown video's picture is on screen (at once where nothing is drawn, as here); never
        // after the subscription ends.
        virtual platform::Subscription whenVideoDrawn(std::function<void()> drawn)
        {
            drawn();
            return {};
        }
        // The session's state changed: the views follow it.
        virtual void refresh() = 0;
        // An item is installed in the player (before it is ready).
        virtual void itemInstalled() = 0;
        // The item's tracks are gone (a stream restart).
        virtual void clearTracks() = 0;
        // The session was reset: the views go back to empty (no video, no strip, no tracks, no prompt).
        virtual void clearViews() = 0;
        // A seek on a stream has landed where it was asked to: a remembered audio choice may switch now.
        virtual void streamSeekLanded() = 0;
        // The movie has played to its end: the session is over and the window closes.
        virtual void close() = 0;

    protected:
        ~Host() = default;
    };

    // Where a start lands and what it does when it fails.
    struct StartingPosition {
        double target = 0; // movie seconds
        bool plays = true; // start playing when it has landed
        std::optional<double> restore; // where to restart the stream when this start fails; none: give up
    };
    // Where playback was paused, and since when (continuous clock).
    struct PausedPosition {
        double seconds = 0;
        bool needsReload = false;
        platform::Clock::ContinuousTime since{};
    };
    // The last audio switch or seek on a stream.
    struct StreamTransportChange {
        enum class Kind {
            Audio,
            Seek
        };
        Kind kind = Kind::Seek;
        platform::Clock::ContinuousTime at{};
    };

    // Seeks and restarts stay this far before the movie's end.
    static constexpr double kEndMargin = 0.15;
    // A landing or seek this close to its target counts as exact.
    static constexpr double kExactSeek = 0.12;
    // A stream that has not landed this long after its process started falls back.
    static constexpr platform::Clock::Duration kStartupLimit = std::chrono::seconds(60);
    // A paused stream is restarted rather than resumed after this long.
    static constexpr platform::Clock::Duration kPauseExpiry = std::chrono::seconds(10);
    // How often a landed stream is checked for a stall (LibraryMovieSessionServices::stallLimit).
    static constexpr platform::Clock::Duration kStallCheckInterval = std::chrono::seconds(1);
    // A landing that plays waits this long at most for its picture to be drawn (a movie without one draws none).
    static constexpr platform::Clock::Duration kLandingPaintLimit = std::chrono::milliseconds(500);

    // `player` is the session's one player; `runtime` and `python` start the streaming process; resume points go
    // to `positionStore`. `host` must outlive the session.
    LibraryMovieSession(
        LibraryMovieSessionServices services,
        Host& host,
        std::unique_ptr<platform::MediaPlayer> player,
        std::filesystem::path runtime,
        std::string python,
        std::unique_ptr<LibraryMoviePositionStore> positionStore);
    ~LibraryMovieSession() override;
    LibraryMovieSession(const LibraryMovieSession&) = delete;
    LibraryMovieSession& operator=(const LibraryMovieSession&) = delete;

    // Ends what was playing (reset()) and makes `movie` the session's movie; returns the new revision, which the
    // first start of the movie carries.
    std::int64_t select(const std::filesystem::path& movie);
    // Saves the position, raises the revision, stops the streaming process and forgets the movie.
    void reset();
    // The application is ending: pauses the player, drops every result still to come (the revision is raised),
    // stops the streaming process and blocks until it and every retiring one have exited, each killed with its
    // group by the stop limits (counted from its stop). False when one was still there after that.
    bool endProcessesBeforeTermination();
    // Shows a notice (the Host's showNotice) and writes its journal line.
    void showMessage(std::optional<std::string> text, bool loading);
    // Starts `file` directly when the player decodes it, otherwise through a stream; `opening` is the revision it
    // belongs to.
    void beginPlayback(const std::filesystem::path& file, std::int64_t opening, StartingPosition position);
    void savePlaybackPosition(bool force);
    void seek(double seconds);
    void restartStream(const std::filesystem::path& file, StartingPosition position, bool recovering);
    void streamFailed(const std::filesystem::path& file, StartingPosition position);
    void setPlaybackRequested(bool playing);
    // Notes the position for the playhead and the resume point and refreshes the views.
    void refreshControls();
    // Pause expiry (streams only).
    void rememberPausedPosition();
    std::optional<double> expiredPausePosition() const;
    bool resumeExpiredPause();
    // Play or pause (or, while a restart is under way, whether it plays when it lands).
    void playPause();
    // An audio switch on a stream: a seek right after it waits.
    void noteAudioSwitch();

    double moviePosition() const;
    std::optional<double> movieDuration() const;
    bool isCurrent(const std::shared_ptr<platform::MediaItem>& item) const;

    // State, for the window and for tests.
    platform::MediaPlayer& player() const { return *player_; }
    LibraryMoviePositionStore& positionStore() const { return *positionStore_; }
    const std::optional<std::filesystem::path>& selected() const { return selected_; }
    // The generation of the current start (the revision a start carries).
    std::int64_t revision() const { return generation_->start; }
    bool wantsPlayback() const { return wantsPlayback_; }
    bool reachedEnd() const { return reachedEnd_; }
    bool retriedPlayback() const { return retriedPlayback_; }
    bool hasPlayedMovie() const { return hasPlayedMovie_; }
    const std::optional<StartingPosition>& pendingSeek() const { return pendingSeek_; }
    const std::optional<double>& seekDestination() const { return seekDestination_; }
    const std::optional<PausedPosition>& pausedPosition() const { return pausedPosition_; }
    const std::optional<LibraryStreamOffer>& stream() const { return stream_; }
    const std::optional<double>& directDuration() const { return directDuration_; }
    const std::shared_ptr<platform::MediaItem>& startingItem() const { return startingItem_; }
    const std::vector<double>& chapters() const { return chapters_; }
    const std::optional<StreamTransportChange>& lastStreamTransportChange() const { return lastStreamTransportChange_; }
    // The last movie position the playhead reporter saw.
    std::optional<double> lastPlaybackPosition() const override { return lastPlaybackPosition_; }
    bool hasWorker() const { return worker_ != nullptr; }
    // The streaming process's id; 0 without one.
    pid_t workerPid() const { return worker_ ? worker_->pid() : 0; }
    // A streaming process runs or a stopped one has not exited yet.
    bool hasProcesses() const { return worker_ != nullptr || !retiring_.empty(); }
    bool isStartingUp() const { return startupTimer_ != 0; }
    LibraryPlayheadReporter& playhead() { return playhead_; }

private:
    // The one generation: `start` moves on with every new start (a selection, a restart, the application's end),
    // `seek` with every seek in place. Shared with the replies through GenerationWatch, so that a reply coming
    // after the session has gone finds none.
    struct Generation {
        std::int64_t start = 0;
        std::uint64_t seek = 0;
    };
    // A reply's hold on the generation it was asked in.
    class GenerationWatch {
    public:
        GenerationWatch(const std::shared_ptr<Generation>& generation, Generation seen)
            : generation_(generation)
            , seen_(seen)
        {
        }
        // The session still exists.
        bool alive() const { return !generation_.expired(); }
        // The session exists and no start has come since.
        bool current() const
        {
            const auto now = generation_.lock();
            return now != nullptr && now->start == seen_.start;
        }
        // As current(), and no seek in place has come since either.
        bool currentSeek() const
        {
            const auto now = generation_.lock();
            return now != nullptr && now->start == seen_.start && now->seek == seen_.seek;
        }

    private:
        std::weak_ptr<const Generation> generation_;
        Generation seen_;
    };
    // One start of the movie: the file, the generation it belongs to and where it lands; once installed, its
    // item, playing `file` directly or (not `direct`) the stream.
    struct Start {
        Start(std::filesystem::path startFile, std::int64_t startGeneration, StartingPosition startPosition)
            : file(std::move(startFile))
            , generation(startGeneration)
            , position(startPosition)
        {
        }

        std::filesystem::path file;
        std::int64_t generation = 0;
        StartingPosition position;
        std::weak_ptr<platform::MediaItem> item;
        bool direct = false;

        std::optional<std::filesystem::path> localFile() const
        {
            return direct ? std::optional<std::filesystem::path>(file) : std::nullopt;
        }
    };
    // A watch on `start`'s generation (stale at once when that is not the current one).
    GenerationWatch watch(const Start& start) const
    {
        return GenerationWatch(generation_, Generation{start.generation, generation_->seek});
    }
    // A watch on the current generation, seeks included.
    GenerationWatch watchNow() const { return GenerationWatch(generation_, *generation_); }
    // Moves the generation on to a new start and returns it.
    std::int64_t nextStart() { return ++generation_->start; }
    // Moves the generation on to a new seek in place (the seek before it is stale) and watches it.
    GenerationWatch nextSeek()
    {
        ++generation_->seek;
        return watchNow();
    }
    // `start`'s item while it is the player's current one; otherwise null.
    std::shared_ptr<platform::MediaItem> currentItem(const Start& start) const;

    // The streaming process (LibraryMovieSessionStream.cpp): stops one and keeps it until it has exited.
    void retireWorker();
    bool isRetiring() const;
    void afterRetirement(std::function<void()> next);
    void processExited(std::uint64_t id);
    void prepareStream(const Start& start, bool recovering);
    void startStream(Start start, bool recovering);
    std::function<void()> exitHandler(std::uint64_t id, const Start& start);
    void offerRead(std::optional<LibraryStreamOffer> offer, Start start);
    void fallBack(const std::filesystem::path& file, const StartingPosition& position);
    // Installing an item and landing; each step works on the start's item.
    void use(const std::shared_ptr<platform::MediaItem>& item, Start start);
    void itemStatusChanged(const Start& start);
    void directFileFailed(const Start& start);
    void land(const Start& start);
    void completeStart(const Start& start, double directLength);
    void playWhenDrawn(const Start& start);
    void cancelLandingWait();
    void itemEnded(const Start& start);
    void endOfMovie();
    // Seeking (LibraryMovieSessionSeek.cpp).
    void scheduleSeek(const GenerationWatch& seek, platform::MediaTime itemTime, StartingPosition position);
    void issueSeek(const GenerationWatch& seek, platform::MediaTime itemTime, StartingPosition position);
    void seekFinished(bool finished, const StartingPosition& position);
    void clearItemObservers();
    // Refreshes five times a second and whenever the player starts or stops, from the first landing to the reset.
    void observePlayer();
    // The stall watch (LibraryMovieSessionStream.cpp): from a stream's landing to the next restart or reset.
    void startStallWatch(const StartingPosition& position);
    void stopStallWatch();
    void checkForStall(const StartingPosition& position);
    bool isPlayingStream() const;
    void cancelStartupTimer();
    void cancelSeekDelay();
    void recordPlayer(std::string_view action, const OrderedJson& fields) const;

    // The playhead reporter's view of the session.
    PlayheadSnapshot playheadSnapshot() const override;
    void setLastPlaybackPosition(double movieSeconds) override;

    struct ExitRelay;

    platform::UiKit& kit_;
    platform::WorkerPool& workers_;
    Host& host_;
    const LibraryPlaybackStopLimits stopLimits_;
    const platform::Clock::Duration stallLimit_;
    std::unique_ptr<platform::MediaPlayer> player_;
    std::unique_ptr<LibraryMoviePositionStore> positionStore_;
    bool hasPlayedMovie_ = false;
    std::optional<platform::Clock::SteadyTime> previousSaveTime_;
    std::optional<double> previousSavedPosition_;
    std::vector<double> chapters_;
    std::optional<double> seekDestination_;
    std::optional<StreamTransportChange> lastStreamTransportChange_;
    std::optional<std::filesystem::path> selected_;
    platform::MediaSubscription timeObserver_;
    platform::MediaSubscription playerStatus_;
    platform::MediaSubscription itemStatus_;
    std::vector<platform::MediaSubscription> itemNotifications_;
    bool reachedEnd_ = false;
    bool wantsPlayback_ = false;
    std::optional<PausedPosition> pausedPosition_;
    bool retriedPlayback_ = false;
    std::optional<double> lastPlaybackPosition_;
    std::optional<double> lastSeenPosition_; // the movie position at the last refresh with a current item
    platform::UrlSession playheadSession_;
    LibraryPlayheadReporter playhead_;
    std::optional<StartingPosition> pendingSeek_;
    platform::TimerId startupTimer_ = 0;
    platform::TimerId seekDelay_ = 0;
    platform::TimerId stallWatch_ = 0;
    platform::Subscription landingDrawn_; // from a landing that plays to its first picture drawn
    platform::TimerId landingPaintLimit_ = 0;
    std::optional<double> stallPosition_; // the player's time when it was first seen waiting without moving
    platform::Clock::SteadyTime stallSince_{};
    std::unique_ptr<LibraryPlaybackProcess> worker_;
    std::uint64_t workerId_ = 0;
    // Stopped processes that have not exited yet, by id; the start path waits for the last one retired.
    std::map<std::uint64_t, std::unique_ptr<LibraryPlaybackProcess>> retiring_;
    std::uint64_t lastRetired_ = 0;
    std::vector<std::function<void()>> retirementWaiters_;
    std::uint64_t lastProcessId_ = 0;
    std::shared_ptr<ExitRelay> exitRelay_;
    std::optional<LibraryStreamOffer> stream_;
    std::optional<std::string> streamURL_; // the stream's accepted address
    std::optional<double> directDuration_;
    std::shared_ptr<platform::MediaItem> startingItem_;
    const std::filesystem::path runtime_;
    const std::string python_;
    // Last, so that it is the first to go (the destructor lets it go first of all): replies see the session as gone
    // while its fields are destroyed.
    std::shared_ptr<Generation> generation_ = std::make_shared<Generation>();
};

} // namespace cvii::player
