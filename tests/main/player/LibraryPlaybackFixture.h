// What the player session's and the player window's tests share: the headless player, the manual clock and queue,
// and real streaming processes (a shell script in the runtime folder that prints an offer and serves until its
// input ends), plus a loopback stand-in of the stream's own server. Every test ends by stopping the session and
// waiting until each streaming process it started has exited.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "main/player/LibraryMovieSession.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/player/HeadlessPlayer.h"
#include "platform/system/UserDefaults.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/QueuePump.h"
#include "tests/support/Sandbox.h"

namespace cvii::player::test_fixture {

using namespace std::chrono_literals;

inline const std::string kStream = "http://127.0.0.1:9/abcdefghijklmnopqrstuvwx/movie.m3u8";

// Serves a stream that begins exactly at the asked position (or at the origin in the file "origin"), for a movie
// of 7,200 s (or the file "duration"), at kStream (or the address in the file "url"), until its standard input
// ends. Each start notes its "--seek" text.
inline const std::string kServingScript = R"(echo "$4" >> "$PWD/seeks.txt"
origin="$4"; [ -f "$PWD/origin" ] && origin=$(cat "$PWD/origin")
duration=7200; [ -f "$PWD/duration" ] && duration=$(cat "$PWD/duration")
url=')" +
    kStream + R"('; [ -f "$PWD/url" ] && url=$(cat "$PWD/url")
printf '{"url":"%s","origin":%s,"duration":%s}\n' "$url" "$origin" "$duration"
exec cat > /dev/null
)";

// A streaming process that never offers: it keeps its output open, says nothing and waits for the end of its input.
// (One that closed its output would fail its start at once, through the end of the offer, not through the limit.)
inline const std::string kNeverOffers = "exec cat\n";

inline platform::MediaTime seconds(double value)
{
    return platform::MediaTime::fromSeconds(value, platform::kMediaSeekTimescale);
}

// The stream's own server on loopback: playhead reports, the video playlist and the bitmap subtitle track list.
class StreamServerStandIn {
public:
    // Starts serving; false when the server could not start.
    bool start()
    {
        server.handle("POST", kToken + "/playhead", [this](const test::HttpRequest& request) {
            std::lock_guard lock(mutex);
            reports.push_back(request.body);
            return test::HttpResponse::text(200, "");
        });
        server.handle("GET", kToken + "/track-video.m3u8", [this](const test::HttpRequest&) {
            std::lock_guard lock(mutex);
            return test::HttpResponse::text(200, playlist);
        });
        // The bitmap subtitle track list: none (404) until a test sets one.
        server.handle("GET", kToken + "/pgs.json", [this](const test::HttpRequest&) {
            std::lock_guard lock(mutex);
            return tracksJson.empty() ? test::HttpResponse::text(404, "") : test::HttpResponse::json(200, tracksJson);
        });
        if (!server.start()) {
            return false;
        }
        url = server.url(kToken + "/movie.m3u8");
        return true;
    }
    std::vector<std::string> reported()
    {
        std::lock_guard lock(mutex);
        return reports;
    }

    const std::string kToken = "/abcdefghijklmnopqrstuvwx";
    std::string url;
    std::mutex mutex;
    std::vector<std::string> reports;
    std::string playlist;
    std::string tracksJson;
    // Last, so that it goes first: its serving threads, which reach every member above, end before those go.
    test::LoopbackHttpServer server;
};

class LibraryPlaybackFixture : public test::SandboxedTest {
protected:
    LibraryPlaybackFixture()
    {
        runtime = sandbox().makeFolder("Runtime");
        python = sandbox().writeScript("bin/python3", "shift 3\nexec /bin/sh \"$@\"\n");
        movie = sandbox().writeFile("Movies/Film.mkv", "matroska");
        writeStreamingScript(kServingScript);
        auto headless = std::make_unique<platform::HeadlessPlayer>(clock, queue);
        player = headless.get();
        scriptMedia(platform::MediaSource::url(kStream), 7200);
        player_ = std::move(headless);
        kit.application().activate(true);
    }
    ~LibraryPlaybackFixture() override { player_.reset(); }

    // Stops what plays and waits for every streaming process the test started, a hung one included (it is killed
    // after the stop limits).
    void TearDown() override
    {
        if (!hasSession()) {
            return;
        }
        session().reset();
        EXPECT_TRUE(pump([&] { return !session().hasProcesses(); })) << "a streaming process is still running";
    }

    // The session under test; made on first use.
    virtual LibraryMovieSession& session() = 0;
    virtual bool hasSession() const = 0;
    std::unique_ptr<platform::HeadlessPlayer> takePlayer() { return std::move(player_); }

    void writeStreamingScript(const std::string& body) { sandbox().writeFile("Runtime/library_playback.py", body); }

    bool pump(const std::function<bool()>& done) { return test::pumpUntil(queue, done, 20s); }
    // Scripts `source` as media of `length` seconds, `more` filling in the rest of the script.
    void scriptMedia(
        const platform::MediaSource& source,
        double length,
        const std::function<void(platform::HeadlessMediaScript&)>& more = {})
    {
        platform::HeadlessMediaScript script;
        script.duration = seconds(length);
        if (more) {
            more(script);
        }
        player->scriptMedia(source, script);
    }
    // Waits until the streaming process of the start under way has started; says what happened instead when not.
    ::testing::AssertionResult startingUp()
    {
        if (pump([&] { return session().isStartingUp(); })) {
            return ::testing::AssertionSuccess();
        }
        auto failure = ::testing::AssertionFailure() << "no start under way; notices:";
        for (const auto& text : notices()) {
            failure << " \"" << text << "\"";
        }
        return failure << "; worker " << session().hasWorker() << ", pending start "
                       << session().pendingSeek().has_value();
    }

    std::vector<OrderedJson> playerLines(std::string_view action) const
    {
        std::vector<OrderedJson> lines;
        for (const auto& event : journal.events()) {
            if (event.value("event", "") == "player" && event.value("action", "") == action) {
                lines.push_back(event);
            }
        }
        return lines;
    }
    std::vector<std::string> notices() const
    {
        std::vector<std::string> texts;
        for (const auto& line : playerLines("notice")) {
            texts.push_back(line.value("text", ""));
        }
        return texts;
    }
    std::size_t landings() const { return playerLines("landed").size(); }
    bool landedAgain(std::size_t before)
    {
        return pump([&] { return landings() > before; });
    }

    // The "--seek" texts the streaming processes were started with.
    std::vector<std::string> seeksAsked() const
    {
        std::vector<std::string> lines;
        std::ifstream file(runtime / "seeks.txt");
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    void play(std::chrono::milliseconds duration) { queue.runFor(duration); }
    // Moves the clock in steps, letting each playhead report reach the server.
    void playServed(std::chrono::milliseconds duration)
    {
        for (auto step = 0ms; step < duration; step += 250ms) {
            play(250ms);
            ASSERT_TRUE(pump([&] { return !session().playhead().isReportInFlight(); }));
        }
    }
    // Serves the stream's own requests from `standIn`, whose address the streaming script offers.
    void serveFrom(StreamServerStandIn& standIn)
    {
        ASSERT_TRUE(standIn.start());
        sandbox().writeFile("Runtime/url", standIn.url);
        scriptMedia(platform::MediaSource::url(standIn.url), 7200);
    }

    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::ThreadWorkerPool workers{3};
    platform::UiJournal journal{std::nullopt, platform::UiJournal::Memory::Keep};
    platform::UiAnswers answers;
    platform::UserDefaults defaults{sandbox().path("defaults.json")};
    platform::HeadlessUiBackend backend;
    platform::UiKit kit{{backend, queue, journal, answers, clock, defaults}};
    std::filesystem::path runtime;
    std::filesystem::path python;
    std::filesystem::path movie;
    platform::HeadlessPlayer* player = nullptr;
    LibraryPlaybackStopLimits stopLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};

private:
    std::unique_ptr<platform::HeadlessPlayer> player_;
};

} // namespace cvii::player::test_fixture
