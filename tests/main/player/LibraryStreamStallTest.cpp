// A growing stream on the real libmpv player, on a real main queue and clock, whose playlist keeps answering while
// its segments fail: the player skips them and waits for more without reporting anything, so only the session's
// stall limit tells the stream has failed. It is reloaded once, then stopped with the notice.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/player/LibraryMovieSession.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/player/LibmpvPlayer.h"
#include "platform/system/UserDefaults.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "tests/platform/player/MediaFixtures.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitScale.h"

namespace cvii::player {
namespace {

using namespace std::chrono_literals;

std::string readWhole(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The window's part: the notices, and the video shown from a landing to the next notice.
class NoticeHost final : public LibraryMovieSession::Host {
public:
    void showNotice(const std::string& text, bool /*loading*/) override
    {
        shown = false;
        notices.push_back(text);
    }
    void showControls(const std::shared_ptr<platform::MediaItem>&, const std::optional<std::string>&) override {}
    void showVideo() override
    {
        shown = true;
        ++landings;
    }
    bool isVideoShown() const override { return shown; }
    void refresh() override {}
    void itemInstalled() override {}
    void clearTracks() override {}
    void clearViews() override { shown = false; }
    void streamSeekLanded() override {}
    void close() override { closed = true; }

    std::vector<std::string> notices;
    bool shown = false;
    int landings = 0;
    bool closed = false;
};

class LibraryStreamStallTest : public test::SandboxedTest {
protected:
    // The stream's server: the playlist without its end tag, as a stream still being made has it, the first two
    // one-second segments, and 404 for every later one.
    void serveFailingSegments(const std::filesystem::path& folder)
    {
        server.handle("GET", kToken + "/movie.m3u8", [playlist = readWhole(folder / "live.m3u8")](auto&) {
            test::HttpResponse response;
            response.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}};
            response.body = playlist;
            return response;
        });
        for (const std::string name : {"segment0.ts", "segment1.ts"}) {
            server.handle("GET", kToken + "/" + name, [bytes = readWhole(folder / name)](auto&) {
                test::HttpResponse response;
                response.headers = {{"Content-Type", "video/mp2t"}};
                response.body = bytes;
                return response;
            });
        }
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto deadline = test::deadlineIn(limit);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            queue.runFor(5ms);
        }
        return done();
    }

    const std::string kToken = "/abcdefghijklmnopqrstuvwx";
    platform::SystemClock clock;
    platform::RunLoopMainQueue queue{clock};
    platform::ThreadWorkerPool workers{3};
    platform::UiJournal journal{std::nullopt, platform::UiJournal::Memory::Keep};
    platform::UiAnswers answers;
    platform::UserDefaults defaults{sandbox().path("defaults.json")};
    platform::HeadlessUiBackend backend;
    platform::UiKit kit{{backend, queue, journal, answers, clock, defaults}};
    test::LoopbackHttpServer server;
    NoticeHost host;
};

TEST_F(LibraryStreamStallTest, APlaylistThatAnswersWhileItsSegmentsFailIsReloadedOnceThenStopped)
{
    const auto& media = test::mediaFiles();
    ASSERT_TRUE(media.made) << media.failure;
    serveFailingSegments(media.streamFolder);
    ASSERT_TRUE(server.start());
    // The streaming process offers the stream from where it was asked to begin and serves until its input ends.
    const auto runtime = sandbox().makeFolder("Runtime");
    const auto python = sandbox().writeScript("bin/python3", "shift 3\nexec /bin/sh \"$@\"\n");
    sandbox().writeFile(
        "Runtime/library_playback.py",
        "printf '{\"url\":\"%s\",\"origin\":%s,\"duration\":7200}\\n' '" + server.url(kToken + "/movie.m3u8") +
            "' \"$4\"\nexec cat > /dev/null\n");
    const auto movie = sandbox().writeFile("Movies/Film.mkv", "matroska");
    auto player = platform::LibmpvPlayer::create(queue);
    ASSERT_TRUE(player) << player.error().message;

    auto session = std::make_unique<LibraryMovieSession>(
        LibraryMovieSessionServices{kit, workers, {1s, 1s}, 3s},
        host,
        std::move(*player),
        runtime,
        python.string(),
        std::make_unique<LibraryMoviePositionStore>(defaults));
    const auto opening = session->select(movie);
    session->beginPlayback(movie, opening, {0, true, std::nullopt});

    const std::string stopped(notice::kStopped);
    const bool ended = runUntil([&] { return !host.notices.empty() && host.notices.back() == stopped; }, 90s);
    const auto notices = host.notices;
    const int landings = host.landings;
    session->reset();
    EXPECT_TRUE(runUntil([&] { return !session->hasProcesses(); }, 20s));
    session.reset();
    std::string shown;
    for (const auto& text : notices) {
        shown += " \"" + text + "\"";
    }
    ASSERT_TRUE(ended) << "no stopped notice; notices:" << shown << "; landings " << landings;
    // Played, stalled, reloaded (landed again), stalled again, stopped: never ended as watched.
    EXPECT_EQ(landings, 2);
    EXPECT_EQ(std::count(notices.begin(), notices.end(), std::string(notice::kReloading)), 1);
    EXPECT_FALSE(host.closed);
}

} // namespace
} // namespace cvii::player
