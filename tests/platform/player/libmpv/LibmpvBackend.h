// The libmpv player for the contract suite and its own tests: a real main queue on the system clock on the test's
// thread, the media ffmpeg made, and the stream served by a loopback server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/player/LibmpvPlayer.h"
#include "tests/platform/player/MediaFixtures.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/WaitScale.h"

namespace cvii::test {

// Puts a media server, a main queue and a player together so that a test can drive playback from
// its own thread. The constructor serves the stream folder and then creates the player; the source
// methods turn the made files and server paths into things to play. Nothing runs the queue in the
// background here: queued work proceeds while the test is inside runUntil or runFor.
class LibmpvBackend {
public:
    LibmpvBackend()
    {
        if (!mediaFiles().made) {
            ADD_FAILURE() << mediaFiles().failure;
            // ADD_FAILURE does not leave the constructor, so this return does; player_ stays null
            // and player() must not be used.
            return;
        }
        // The folder is mounted as "stream", the prefix that the URLs in stream() and liveStream()
        // rely on.
        serveFolder(server_, mediaFiles().streamFolder, "stream");
        EXPECT_TRUE(server_.start());
        makePlayer({});
    }

    platform::MediaPlayer& player() { return *player_; }
    platform::LibmpvPlayer& libmpvPlayer() { return *player_; }
    LoopbackHttpServer& server() { return server_; }
    platform::MainQueue& queue() { return queue_; }

    // Destroys the current player and creates another, so call it before handing over items, and
    // take player() references afterwards.
    void useFastPlayback() { makePlayer({.untimed = true}); }

    platform::MediaSource movie() const { return platform::MediaSource::file(mediaFiles().movie); }
    platform::MediaSource matroskaMovie() const { return platform::MediaSource::file(mediaFiles().matroska); }
    platform::MediaSource stream() const { return platform::MediaSource::url(server_.url("/stream/index.m3u8")); }
    platform::MediaSource liveStream() const { return platform::MediaSource::url(server_.url("/stream/live.m3u8")); }
    platform::MediaSource tracksMovie() const { return platform::MediaSource::file(mediaFiles().tracks); }
    platform::MediaSource timedTextMovie() const { return platform::MediaSource::file(mediaFiles().timedText); }
    platform::MediaSource corruptFile() const { return platform::MediaSource::file(mediaFiles().corrupt); }
    platform::MediaSource missingFile() const
    {
        return platform::MediaSource::file(mediaFiles().movie.parent_path() / "missing.mp4");
    }
    // A port nobody listens on: one a stopped server held.
    platform::MediaSource deadServer() const
    {
        LoopbackHttpServer stopped;
        EXPECT_TRUE(stopped.start());
        const std::string address = stopped.url("/stream/index.m3u8");
        stopped.stop();
        return platform::MediaSource::url(address);
    }

    // Runs the queue in slices of 5 ms until the condition holds or the time is up. The condition
    // is asked once more at the end, so one met during the last slice still counts.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto deadline = test::deadlineIn(limit);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            queue_.runFor(std::chrono::milliseconds(5));
        }
        return done();
    }
    // Runs for the whole duration whatever happens, which suits checks that nothing more arrives.
    void runFor(std::chrono::milliseconds duration) { queue_.runFor(duration); }
    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

private:
    void makePlayer(platform::LibmpvPlayerOptions options)
    {
        // The old player goes before the new one is created; if creation fails, player_ stays
        // null.
        player_.reset();
        auto made = platform::LibmpvPlayer::create(queue_, options);
        // Fatal assertions work only in functions returning void, so this could not stand in the
        // constructor itself.
        ASSERT_TRUE(made) << made.error().message;
        player_ = std::move(*made);
    }

    // Members are destroyed in reverse order, so the player goes first, while the server, queue
    // and clock still exist.
    platform::SystemClock clock_;
    platform::RunLoopMainQueue queue_{clock_};
    LoopbackHttpServer server_;
    std::unique_ptr<platform::LibmpvPlayer> player_;
};

} // namespace cvii::test
