// The requests to end the tool (SIGTERM, SIGINT, SIGHUP) while ddrescue runs: blocked and read through a signal
// descriptor instead, so that they reach the watch loop, which stops ddrescue and reports before the tool ends.
#pragma once

#include <csignal>

#include "common/UniqueFd.h"

namespace cvii::recovery_reader {

// For the life of this object the three signals are blocked in the calling thread and wait in a descriptor. A
// signal this process ignores (SIGHUP under nohup, say) is left alone and stays ignored. The tool runs on one
// thread; a process-directed signal would go to any other thread that left it unblocked. When the signals cannot
// be redirected they act as before.
class TerminationSignals {
public:
    TerminationSignals();
    // Puts the old mask back; a request that came and was never taken then ends the process as it would have.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The number of the first request that has come, without waiting; 0 while none has. Once one has come, every
    // later call answers it.
    int take();

private:
    sigset_t set_{};
    sigset_t previous_{};
    bool blocked_ = false;
    UniqueFd fd_;
    int taken_ = 0;
};

} // namespace cvii::recovery_reader
