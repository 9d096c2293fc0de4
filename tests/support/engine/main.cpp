// cvii-engine-standin: serves the capture engine's HTTP side (EngineStandIn) until SIGTERM or SIGINT, for the
// development demo and for tests that need it in a process of its own.
//
//   cvii-engine-standin [--port N] [--token T | --runtime DIR] [--post-ready] [--post JSON]... [--play PATH]
//                       [--link URL]... [--announce-load] [--list-requests]
//
//   --port N        the port on 127.0.0.1 (default 8778; 0 picks a free one)
//   --token T       the session token the workspace status asks for
//   --runtime DIR   the same, read from "token" in DIR/local-session.json
//   --post-ready    the dashboard posts {"action":"trayStatus"} when it loads
//   --post JSON     the dashboard posts this message (a JSON object) when it loads, after the ready message and
//                   the messages of earlier --post options
//   --play PATH     the dashboard also asks for the Movies window when it loads (after the messages above), and
//                   the Movies page asks to play the movie at PATH (its title the file's name) when it loads
//   --link URL      the dashboard follows a link to URL when it loads, after its messages; several --link options
//                   are followed in order, half a second apart
//   --announce-load the dashboard asks for "/loaded" when its load event has fired, and for each such request
//                   the stand-in writes "loaded <ns>" (the wall clock's nanoseconds since 1970) to standard output
//   --list-requests on the way out, one line per request received: method, target and the credentials it carried
//                   ("[session cookie VALUE]", "[Authorization: VALUE]")
//
// Without --token and --runtime every request counts as the engine's session. Once it answers requests it writes
// "listening on 127.0.0.1:<port>" and a line feed to standard output, and nothing else but the lines of
// --announce-load and --list-requests. Exit status: 0 after
// SIGTERM or SIGINT, 1 when it cannot serve (the port is taken, no token in the runtime folder), 2 for a bad
// command line.
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>

#include "common/Files.h"
#include "common/Json.h"
#include "tests/support/engine/EngineStandIn.h"

namespace {

constexpr std::size_t kMaxSessionFileBytes = 64 * 1024;

int usage(const std::string& problem)
{
    std::fprintf(
        stderr,
        "cvii-engine-standin: %s\nusage: cvii-engine-standin [--port N] [--token T | --runtime DIR] [--post-ready] "
        "[--post JSON]... [--play PATH] [--link URL]... [--announce-load] [--list-requests]\n",
        problem.c_str());
    return 2;
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> readSessionToken(const std::filesystem::path& runtime)
{
    const auto text = cvii::readRegularFile(runtime / "local-session.json", kMaxSessionFileBytes, cvii::Links::Follow);
    if (!text) {
        return std::nullopt;
    }
    const auto session = cvii::parseJsonObject(*text);
    return session ? cvii::getString(*session, "token") : std::nullopt;
}

// Writes "loaded <ns>" for each request of "/loaded" as it arrives, until `ending`.
void announceLoads(const cvii::test::EngineStandIn& engine, const std::atomic<bool>& ending)
{
    std::size_t announced = 0;
    while (!ending) {
        if (!engine.waitForRequests("/loaded", announced + 1, std::chrono::milliseconds(200))) {
            continue;
        }
        const auto now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
        ++announced;
        std::printf("loaded %lld\n", static_cast<long long>(now.count()));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    cvii::test::EngineStandInOptions options;
    std::optional<std::string> runtime;
    bool postReady = false;
    std::vector<cvii::Json> posted;
    bool listRequests = false;
    bool announceLoad = false;
    std::optional<std::string> play;
    std::vector<std::string> links;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--post-ready") {
            postReady = true;
        } else if (argument == "--list-requests") {
            listRequests = true;
        } else if (argument == "--announce-load") {
            announceLoad = true;
        } else if (argument == "--port" && hasValue) {
            const auto port = parsePort(arguments[++i]);
            if (!port) {
                return usage("not a port: " + std::string(arguments[i]));
            }
            options.port = *port;
        } else if (argument == "--post" && hasValue) {
            auto message = cvii::parseJsonObject(arguments[++i]);
            if (!message) {
                return usage("not a JSON object: " + std::string(arguments[i]));
            }
            posted.push_back(std::move(*message));
        } else if (argument == "--token" && hasValue) {
            options.token = std::string(arguments[++i]);
        } else if (argument == "--play" && hasValue) {
            play = std::string(arguments[++i]);
        } else if (argument == "--link" && hasValue) {
            links.emplace_back(arguments[++i]);
        } else if (argument == "--runtime" && hasValue) {
            runtime = std::string(arguments[++i]);
        } else {
            return usage("unexpected argument: " + std::string(argument));
        }
    }
    if (options.token && runtime) {
        return usage("give --token or --runtime, not both");
    }
    if (runtime) {
        options.token = readSessionToken(*runtime);
        if (!options.token) {
            std::fprintf(stderr, "cvii-engine-standin: no session token in %s/local-session.json\n", runtime->c_str());
            return 1;
        }
    }

    // Blocked before any thread starts, so every thread inherits the mask and only sigwait below sees them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    cvii::test::EngineStandIn engine(options);
    if (postReady) {
        posted.insert(posted.begin(), cvii::test::EngineStandIn::readyMessage());
    }
    if (play) {
        posted.push_back(cvii::Json{{"action", "browseLibrary"}, {"kind", "movies"}});
        const cvii::Json request = {
            {"action", "playLibraryMovie"}, {"path", *play}, {"title", std::filesystem::path(*play).stem().string()}};
        engine.setPage("/library?kind=movies", cvii::test::EngineStandIn::libraryPage("movies", {request}));
    }
    if (!posted.empty() || !links.empty() || announceLoad) {
        engine.setDashboardMessages(posted, links, announceLoad);
    }
    if (auto started = engine.start(); !started) {
        std::fprintf(stderr, "cvii-engine-standin: %s\n", started.error().message.c_str());
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(engine.port()));
    std::fflush(stdout);

    std::atomic<bool> ending = false;
    std::thread announcer;
    if (announceLoad) {
        announcer = std::thread([&engine, &ending] { announceLoads(engine, ending); });
    }
    int received = 0;
    while (sigwait(&endSignals, &received) != 0) {
    }
    ending = true;
    if (announcer.joinable()) {
        announcer.join();
    }
    engine.stop();
    if (listRequests) {
        for (const auto& request : engine.requests()) {
            const auto cookie = request.cookie("CVII_SESSION");
            const auto authorization = request.header("Authorization");
            std::printf(
                "%s %s%s%s\n",
                request.method.c_str(),
                request.target.c_str(),
                cookie ? (" [session cookie " + *cookie + "]").c_str() : "",
                authorization ? (" [Authorization: " + *authorization + "]").c_str() : "");
        }
        std::fflush(stdout);
    }
    return 0;
}
