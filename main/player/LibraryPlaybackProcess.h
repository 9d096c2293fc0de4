// The engine's streaming process for one movie: started with the movie and a start position, read for its one-line
// offer, and stopped by closing its standard input.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "main/player/LibraryStreamOffer.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"

namespace cvii::player {

// What one streaming process is started for.
struct LibraryPlaybackLaunch {
    std::filesystem::path file; // the movie file
    double target = 0; // the movie time the stream is to begin at or before, in seconds, never negative
    std::filesystem::path runtime; // the engine's runtime folder, which holds "library_playback.py"
    std::string python; // the engine's scripting interpreter (absolute)
};

// How long a stopped process is given before it is ended by force.
struct LibraryPlaybackStopLimits {
    // From stop() to the terminate request (SIGTERM) to the process's group, when the process is still running.
    std::chrono::milliseconds terminateAfter{4000};
    // From the terminate request to SIGKILL of the whole group, when the process is still running.
    std::chrono::milliseconds killAfter{4000};
};

// The interpreter's arguments: "-E", "-s", "-B", the script, the movie, "--timeline", "--seek", the target as
// librarySeekText gives it, "--pgs".
std::vector<std::string> libraryPlaybackArguments(const LibraryPlaybackLaunch& launch);

// One streaming process, from its start to its exit. The process runs in its own process group with the runtime
// folder as its working folder, its standard input and output on pipes held here, its standard error on the null
// device and this process's environment. Its standard input stays open until stop(); the process is expected to
// end when it reads end of file there. A process still running `terminateAfter` after stop() gets SIGTERM (with
// its whole group, so helpers it started go too), and one still running `killAfter` later gets SIGKILL to the
// group: a hung script never holds up the next stream. When the process ends after that SIGTERM, whatever is left
// of its group gets SIGKILL before the process is reaped. Only stopAndWait() blocks the calling thread.
//
// The count towards the signals belongs to the process's state and is kept by its one supervising thread (which
// also reaps it), and by stopAndWait() on the caller's thread: a process that ends before the count has run out
// (the application quitting) waits with stopAndWait() so the signals are still sent.
//
// Made and used on the main thread; stop() is safe from any thread and acts once.
class LibraryPlaybackProcess {
public:
    // Starts the process. `onExit` is called exactly once, on a background thread, when it has ended for whatever
    // reason (the owner hops to its main thread itself). Errors: the launch failure of ChildProcess::start (domain
    // "POSIX"); nothing is left running then and `onExit` is never called.
    static Result<std::unique_ptr<LibraryPlaybackProcess>> start(
        const LibraryPlaybackLaunch& launch, std::function<void()> onExit, LibraryPlaybackStopLimits limits = {});

    // Calls stop(); the process is left to end by the rules above.
    ~LibraryPlaybackProcess();
    LibraryPlaybackProcess(const LibraryPlaybackProcess&) = delete;
    LibraryPlaybackProcess& operator=(const LibraryPlaybackProcess&) = delete;

    // Reads the offer line on `workers` and hands the accepted offer, or nothing, to `reply` on `mainQueue`. The
    // line, its newline included, must lie within the first 16,384 bytes of standard output; end of output, a
    // read error, a longer line, a line that does not decode or an offer that streamURL refuses give nothing, and
    // so does stop() while the read waits. Standard output is closed once the read ends. Once per process; a
    // second call replies nothing.
    void readOffer(
        platform::WorkerPool& workers,
        platform::MainQueue& mainQueue,
        std::function<void(std::optional<LibraryStreamOffer>)> reply);

    // Asks the process to stop: closes its standard input and starts the count towards SIGTERM and SIGKILL. Only
    // the first call acts. Any thread.
    void stop();
    // stop(), then `done` on `mainQueue` once the process has exited (at once when it already has).
    void finish(platform::MainQueue& mainQueue, std::function<void()> done);
    // stop(), then blocks the calling thread until the process has exited, sending SIGTERM and SIGKILL to its
    // group when they fall due (counted from the first stop()). True once it has exited; false when it is still
    // there kReapGrace after its SIGKILL (a process the kernel cannot end yet). For the end of the application,
    // never for the main thread of a running one.
    bool stopAndWait();
    // How long stopAndWait() waits for the exit after the SIGKILL.
    static constexpr std::chrono::milliseconds kReapGrace{1000};
    // True once the process has exited. Any thread.
    bool hasExited() const;
    pid_t pid() const;

    struct State;

private:
    explicit LibraryPlaybackProcess(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace cvii::player
