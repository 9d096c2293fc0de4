// Follows one bitmap subtitle track while the streaming process extracts it: every 0.3 s it reads the track's
// index and then the newly finished cue lines, on the worker pool, into a cue list on the main thread. Failed reads
// are retried (the consumed position stays, so a damaged line is retried, never skipped), each retry waiting twice
// as long as the last (0.3 s, 0.6 s, ... at most 5 s) until a read succeeds again, so a server that keeps refusing
// is not asked in a busy loop; a complete track is no longer polled; a track that cannot go on (unavailable, a cue
// file that shrinks or passes 16 MiB) is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "main/player/LibrarySubtitleReader.h"
#include "main/player/LibrarySubtitleRecords.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"

namespace cvii::player {

inline constexpr std::chrono::milliseconds kSubtitlePollInterval{300};
// The longest wait before retrying after failed reads.
inline constexpr std::chrono::milliseconds kSubtitleRetryLimit{5000};

class BitmapSubtitlePoller {
public:
    // The queue and the pool must outlive the poller. Main thread.
    BitmapSubtitlePoller(platform::MainQueue& mainQueue, platform::WorkerPool& workers);
    ~BitmapSubtitlePoller();
    BitmapSubtitlePoller(const BitmapSubtitlePoller&) = delete;
    BitmapSubtitlePoller& operator=(const BitmapSubtitlePoller&) = delete;

    // Starts following `track` through `reader` from byte 0 (stopping whatever it followed before); cue times are
    // moved by `offset`. `changed` runs on the main thread after every change of the cue list; `ended` once when the
    // track must stop (the poller has stopped then and keeps its cues).
    void start(
        LibrarySubtitleReader reader,
        std::int64_t track,
        std::int64_t offset,
        std::function<void()> changed,
        std::function<void()> ended);
    // Stops polling and forgets the cues; results still on their way are dropped. Safe at any time.
    void stop();

    const LibrarySubtitleCueList& cues() const { return cues_; }
    // A poll is running or scheduled.
    bool isPolling() const { return polling_; }

private:
    void readIndex();
    void indexArrived(Result<LibrarySubtitleIndex> index);
    void cuesArrived(const LibrarySubtitleIndex& index, Result<std::vector<LibrarySubtitleDisplay>> cues);
    void readFailed();
    void pollAgainLater(std::chrono::milliseconds delay);
    // Runs `reply` on the main thread with what `work` answers, unless the poller went or started anew meanwhile.
    template <class Work, class Reply>
    void offWorker(Work work, Reply reply);

    platform::MainQueue& mainQueue_;
    platform::WorkerPool& workers_;
    std::optional<LibrarySubtitleReader> reader_;
    std::int64_t track_ = 0;
    LibrarySubtitleCueList cues_;
    std::function<void()> changed_;
    std::function<void()> ended_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    platform::TimerId timer_ = 0;
    // The wait before the next retry; back to the poll interval after every successful read.
    std::chrono::milliseconds retryDelay_ = kSubtitlePollInterval;
    bool polling_ = false;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::player
