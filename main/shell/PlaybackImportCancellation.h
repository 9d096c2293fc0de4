// The cancellation flag of a running playback-history import, shared between the page bridge (main thread) and
// the import's background worker.
#pragma once

#include <mutex>

namespace cvii::shell {

class PlaybackImportCancellation {
public:
    // Sets the flag; any thread.
    void cancel()
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    bool isCancelled() const
    {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
};

} // namespace cvii::shell
