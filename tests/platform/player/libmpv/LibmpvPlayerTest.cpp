// What the libmpv player must do beyond the contract: streams of this machine never go through a proxy, growing
// playlists play from their first segment, a server that dies mid-stream, events that arrive after the player
// went, and libmpv loaded only when the first player starts.
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/player/DirectPlayback.h"
#include "platform/player/internal/LibmpvLibrary.h"
#include "tests/platform/player/libmpv/LibmpvBackend.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitScale.h"

namespace cvii::test {
namespace {

using namespace std::chrono_literals;
using platform::MediaItem;
using platform::MediaItemStatus;
using platform::TimeControlStatus;

// Whether this process has libmpv mapped.
bool libmpvMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libmpv.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool requested(const LoopbackHttpServer& server, const std::string& path)
{
    const auto requests = server.requests();
    return std::any_of(requests.begin(), requests.end(), [&](const HttpRequest& r) { return r.path == path; });
}

TEST(LibmpvPlayerTest, ProxyVariablesNeverCarryAStreamOfThisMachine)
{
    ScopedEnvironment environment;
    // Everything that reaches the proxy is refused, so a stream sent there could not play either.
    LoopbackHttpServer proxy;
    proxy.setFallback([](const HttpRequest&) { return HttpResponse::text(502, "proxy"); });
    ASSERT_TRUE(proxy.start());
    const std::string proxyAddress = proxy.url("/");
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        environment.set(name, proxyAddress);
    }
    environment.set("no_proxy", std::nullopt);
    environment.set("NO_PROXY", std::nullopt);

    {
        LibmpvBackend backend;
        auto item = MediaItem::make(backend.stream());
        backend.player().replaceCurrentItem(item);
        ASSERT_TRUE(backend.runUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 10s));
        EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay) << (item->error() ? item->error()->message : "");
        backend.player().play();
        EXPECT_TRUE(backend.runUntil([&] { return backend.player().currentTime().seconds() > 0.2; }, 5s));
        EXPECT_TRUE(requested(backend.server(), "/stream/index.m3u8"));
        EXPECT_TRUE(requested(backend.server(), "/stream/segment0.ts"));
    }
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(LibmpvPlayerTest, AGrowingPlaylistPlaysFromItsFirstSegment)
{
    LibmpvBackend backend;
    auto item = MediaItem::make(backend.liveStream());
    backend.player().replaceCurrentItem(item);
    ASSERT_TRUE(backend.runUntil([&] { return item->status() == MediaItemStatus::ReadyToPlay; }, 10s));
    backend.player().play();
    // Without being told, libavformat starts a playlist without an end three segments before its last one.
    EXPECT_TRUE(backend.runUntil([&] { return requested(backend.server(), "/stream/segment0.ts"); }, 5s));
}

TEST(LibmpvPlayerTest, AServerThatDiesMidStreamEndsThePlayback)
{
    LibmpvBackend backend;
    backend.useFastPlayback();
    auto item = MediaItem::make(backend.stream());
    backend.player().replaceCurrentItem(item);
    ASSERT_TRUE(backend.runUntil([&] { return item->status() == MediaItemStatus::ReadyToPlay; }, 10s));
    int ends = 0;
    int failures = 0;
    auto end = item->observeDidPlayToEnd([&] { ++ends; });
    auto failure = item->observeFailedToPlayToEnd([&](const Error&) { ++failures; });
    backend.server().stop();
    backend.player().play();
    ASSERT_TRUE(backend.runUntil([&] { return ends + failures > 0; }, 30s));
    // It plays out what it holds and then reports the end as a normal one; the window checks the playlist.
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(backend.player().timeControlStatus(), TimeControlStatus::Paused);
}

// A program that links the player but plays nothing never pays for loading libmpv and what it needs (ctest runs
// each test in a process of its own, so no earlier test loaded it).
TEST(LibmpvPlayerTest, LibmpvIsLoadedWhenTheFirstPlayerStartsAndNotBefore)
{
    platform::SystemClock clock;
    platform::RunLoopMainQueue queue{clock};
    EXPECT_FALSE(libmpvMapped());
    auto player = platform::LibmpvPlayer::create(queue);
    ASSERT_TRUE(player) << player.error().message;
    EXPECT_TRUE(libmpvMapped());
}

// Loaded ahead on a worker (as when the Movies window opens), libmpv is ready before the main thread asks for it; the
// first player then starts without loading it.
TEST(LibmpvPlayerTest, LibmpvLoadsAheadOnAWorkerAndTheFirstPlayerFindsItLoaded)
{
    platform::SystemClock clock;
    platform::RunLoopMainQueue queue{clock};
    platform::ThreadWorkerPool workers(2);
    EXPECT_FALSE(platform::internal::libmpvLoadFinished());
    platform::LibmpvPlayer::loadLibraryAhead(workers);
    platform::LibmpvPlayer::loadLibraryAhead(workers); // asked once only
    const auto deadline = test::deadlineIn(30s);
    while (!platform::internal::libmpvLoadFinished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(platform::internal::libmpvLoadFinished());
    EXPECT_TRUE(libmpvMapped());
    LibmpvBackend backend;
    backend.useFastPlayback();
    auto item = MediaItem::make(backend.movie());
    backend.player().replaceCurrentItem(item);
    backend.player().play();
    ASSERT_TRUE(backend.runUntil([&] { return backend.player().currentTime().seconds() > 0.5; }, 10s));
}

// A player started while the worker still loads waits for that load instead of loading a second time.
TEST(LibmpvPlayerTest, APlayerStartedWhileLibmpvLoadsAheadWaitsForThatLoad)
{
    platform::ThreadWorkerPool workers(1);
    platform::LibmpvPlayer::loadLibraryAhead(workers);
    LibmpvBackend backend;
    backend.useFastPlayback();
    EXPECT_TRUE(platform::internal::libmpvLoadFinished());
    auto item = MediaItem::make(backend.movie());
    backend.player().replaceCurrentItem(item);
    backend.player().play();
    ASSERT_TRUE(backend.runUntil([&] { return backend.player().currentTime().seconds() > 0.5; }, 10s));
}

TEST(LibmpvPlayerTest, EventsArrivingAfterThePlayerWentAreDropped)
{
    LibmpvBackend backend;
    auto item = MediaItem::make(backend.movie());
    auto player = platform::LibmpvPlayer::create(backend.queue());
    ASSERT_TRUE(player);
    int statusCalls = 0;
    auto status = item->observeStatus([&](MediaItemStatus) { ++statusCalls; });
    (*player)->replaceCurrentItem(item);
    (*player)->play();
    std::optional<bool> finished;
    (*player)->seek(
        platform::MediaTime::make(1, 1), platform::SeekTolerance::Zero, [&](bool done) { finished = done; });
    player->reset(); // drains and completions may already be queued
    const int callsAtEnd = statusCalls;
    backend.runFor(300ms);
    EXPECT_EQ(statusCalls, callsAtEnd);
    EXPECT_FALSE(finished.has_value());
}

TEST(LibmpvPlayerTest, DirectPlaybackChecksRunSideBySideWithPlayback)
{
    LibmpvBackend backend;
    backend.useFastPlayback();
    auto item = MediaItem::make(backend.movie());
    backend.player().replaceCurrentItem(item);
    backend.player().play();
    platform::ThreadWorkerPool workers(4);
    std::vector<std::optional<bool>> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto& file = i % 2 == 0 ? mediaFiles().movie : mediaFiles().matroskaNamedMp4;
        platform::checkDirectlyPlayable(
            workers, backend.queue(), file, [&answers, i](bool playable) { answers[i] = playable; });
    }
    ASSERT_TRUE(backend.runUntil(
        [&] { return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); }); }, 20s));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(*answers[i], i % 2 == 0) << "check " << i;
    }
    workers.shutdown(platform::ThreadWorkerPool::Pending::Run);
}

TEST(LibmpvPlayerTest, SubtitleCuesReachALegibleOutputAsPlainTextWhileLibmpvDrawsNone)
{
    LibmpvBackend backend;
    auto& player = backend.libmpvPlayer();
    auto item = MediaItem::make(backend.tracksMovie());
    player.replaceCurrentItem(item);
    ASSERT_TRUE(backend.runUntil([&] { return item->status() == MediaItemStatus::ReadyToPlay; }, 10s));
    const auto legible = player.mediaSelectionGroup(platform::MediaCharacteristic::Legible);
    ASSERT_TRUE(legible.has_value());
    std::vector<std::string> cues;
    auto output = player.addLegibleOutput(true, [&](const std::string& cue) { cues.push_back(cue); });
    auto listener = player.addLegibleOutput(false, [](const std::string&) {});
    player.selectMediaOption(platform::MediaCharacteristic::Legible, &legible->options[0]);
    EXPECT_FALSE(player.drawsSubtitles());
    player.play();
    ASSERT_TRUE(backend.runUntil([&] { return player.rate() == 0; }, 10s)) << "the end pauses";
    // "Hola" from 0.2 to 1 s, "Adios" from 1.5 to 2.5 s, each flushed when it ends.
    EXPECT_EQ(cues, (std::vector<std::string>{"Hola", "", "Adios", ""}));
    output.reset();
    EXPECT_TRUE(player.drawsSubtitles()) << "the last suppressing output went";
    listener.reset();
    EXPECT_TRUE(player.drawsSubtitles());
    player.selectMediaOption(platform::MediaCharacteristic::Legible, nullptr);
    EXPECT_FALSE(player.drawsSubtitles());
}

TEST(LibmpvPlayerTest, TextStyleRulesSetLibmpvsSubtitleStyleAndGoingBackRestoresItsOwn)
{
    LibmpvBackend backend;
    auto& player = backend.libmpvPlayer();
    const auto plain = player.subtitleStyle();
    ASSERT_EQ(plain.size(), 6U);
    using Edge = platform::TextStyleRules::EdgeStyle;
    player.setTextStyleRules(platform::TextStyleRules{120, std::array<double, 4>{0.5, 1, 0.89, 0.28}, Edge::Uniform});
    auto style = player.subtitleStyle();
    EXPECT_DOUBLE_EQ(std::stod(style["sub-scale"]), 1.2);
    EXPECT_EQ(style["sub-border-size"].substr(0, 1), "3");
    EXPECT_DOUBLE_EQ(std::stod(style["sub-shadow-offset"]), 0);
    EXPECT_NE(style["sub-color"], plain.at("sub-color"));

    player.setTextStyleRules(platform::TextStyleRules{std::nullopt, std::nullopt, Edge::DropShadow});
    style = player.subtitleStyle();
    EXPECT_EQ(style["sub-scale"], plain.at("sub-scale")) << "a size left out is libmpv's own again";
    EXPECT_EQ(style["sub-color"], plain.at("sub-color"));
    EXPECT_DOUBLE_EQ(std::stod(style["sub-border-size"]), 0);
    EXPECT_DOUBLE_EQ(std::stod(style["sub-shadow-offset"]), 2);

    player.setTextStyleRules(platform::TextStyleRules{140, std::nullopt, std::nullopt});
    auto item = MediaItem::make(backend.movie());
    player.replaceCurrentItem(item);
    EXPECT_EQ(player.subtitleStyle(), plain) << "a new item starts from libmpv's own style";
}

} // namespace
} // namespace cvii::test
