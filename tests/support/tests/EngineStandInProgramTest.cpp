// The cvii-engine-standin program, run as a child the way the development demo starts it.
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "common/Process.h"
#include "common/UniqueFd.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/tests/HttpTestClient.h"

namespace cvii::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kProgram = CVII_ENGINE_STANDIN;
// Has to match the line that the program's main() prints once it is serving.
constexpr std::string_view kReadyPrefix = "listening on 127.0.0.1:";

// The program running with its standard output on a pipe that the test reads while it runs.
struct RunningStandIn {
    ChildProcess child;
    // The read end has to stay open while the program may still print, since writing to a pipe
    // without a reader fails.
    UniqueFd output;
    std::string printed; // everything read from standard output so far
};

// Starts the program and returns without waiting for its ready line; readLine() does that. A
// failure is reported to the running test here, and the caller gets an empty optional.
std::optional<RunningStandIn> startProgram(const std::vector<std::string>& arguments)
{
    std::array<int, 2> pipeEnds{};
    // Close-on-exec keeps the two original descriptors out of any program the test starts, so that
    // no stray copy of the write end holds the pipe open.
    if (::pipe2(pipeEnds.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << errno;
        return std::nullopt;
    }
    UniqueFd readEnd(pipeEnds[0]);
    UniqueFd writeEnd(pipeEnds[1]);
    ProcessSpec spec;
    spec.executable = kProgram;
    spec.arguments = arguments;
    spec.output = {ProcessOutput::Kind::Descriptor, 0, writeEnd.get()};
    // Standard error is captured separately and is available from the outcome once the program has
    // ended.
    spec.error = {ProcessOutput::Kind::Capture, 64 * 1024, -1};
    auto child = ChildProcess::start(spec);
    if (!child) {
        ADD_FAILURE() << child.error().message;
        return std::nullopt;
    }
    // The test's own write end closes on this return. If it stayed open, the pipe would still have
    // a writer after the program's exit, and the last read in endProgram() would never see the end
    // of the output.
    return RunningStandIn{std::move(*child), std::move(readEnd), {}};
}

// Reads standard output until it holds a whole line or ends; false when neither happens in time.
bool readLine(RunningStandIn& standIn, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = Clock::now() + limit;
    // Looks at what has already been read first, so a line that is complete returns at once
    // without touching the pipe.
    while (standIn.printed.find('\n') == std::string::npos) {
        // Rounds up, so that a remaining 0.4 ms becomes a wait of 1 ms; rounded down to 0 it would
        // count as a timeout too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{standIn.output.get(), POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        std::array<char, 256> chunk{};
        const ssize_t got = ::read(standIn.output.get(), chunk.data(), chunk.size());
        // Zero is the end of the output, for example when the program stopped before its ready
        // line. The result is false then too, and anything read before stays in `printed` for the
        // caller to inspect.
        if (got <= 0) {
            return false;
        }
        standIn.printed.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return true;
}

// The port of a ready line "listening on 127.0.0.1:<port>\n" that is all the program printed; 0 otherwise.
std::uint16_t readyPort(const std::string& printed)
{
    // The prefix does not end in a line feed, so text that passes both checks is longer than the
    // prefix and the length computed below cannot wrap around. For port 8778 the text has 28
    // characters, and 28 - 23 - 1 leaves the 4 digits.
    if (!printed.starts_with(kReadyPrefix) || !printed.ends_with('\n')) {
        return 0;
    }
    const std::string digits = printed.substr(kReadyPrefix.size(), printed.size() - kReadyPrefix.size() - 1);
    // A second printed line would leave a line feed among the digits and is refused here. At most
    // five digits also means that std::stoul cannot overflow or throw.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const unsigned long port = std::stoul(digits);
    // Five digits can still be too large: 70000 gives 0, where a plain cast would turn it into
    // 4464.
    return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// Signals the program and collects the rest of its standard output after it has ended.
ProcessOutcome endProgram(RunningStandIn& standIn, int signal)
{
    EXPECT_TRUE(standIn.child.sendSignal(signal));
    // Nobody reads the pipe during this wait, so whatever the program prints on its way out must
    // fit into the pipe's buffer; otherwise it would block in its write and not end in time.
    const auto outcome = standIn.child.waitUntil(Clock::now() + 10s);
    if (!outcome) {
        ADD_FAILURE() << "the stand-in did not end on signal " << signal;
        return {};
    }
    std::array<char, 256> chunk{};
    ssize_t got = 0;
    // The program has ended and its write end is closed, so this loop takes what is left and then
    // reads zero.
    while ((got = ::read(standIn.output.get(), chunk.data(), chunk.size())) > 0) {
        standIn.printed.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return *outcome;
}

TEST(EngineStandInProgram, AnnouncesItselfServesAndEndsOnSignal)
{
    // Each signal needs a program of its own, because the first one ends it.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Port 0 lets the system choose a free port, so tests running at the same time do not
        // collide.
        auto standIn = startProgram({"--port", "0", "--token", "tok-9"});
        ASSERT_TRUE(standIn);
        ASSERT_TRUE(readLine(*standIn)) << standIn->printed;
        const std::uint16_t port = readyPort(standIn->printed);
        ASSERT_NE(port, 0) << standIn->printed;

        const auto session = roundTrip(port, getRequest("/api/workspace", {"Authorization: Bearer tok-9"}));
        ASSERT_TRUE(session) << session.error().message;
        EXPECT_EQ(session->status, 200);
        // The second request differs only in its token, which shows that the 401 comes from the
        // session check.
        const auto stranger = roundTrip(port, getRequest("/api/workspace", {"Authorization: Bearer tok-8"}));
        ASSERT_TRUE(stranger) << stranger.error().message;
        EXPECT_EQ(stranger->status, 401);
        // Sent without credentials: pages are open by default, even when the workspace status asks
        // for a token.
        const auto dashboard = roundTrip(port, getRequest("/"));
        ASSERT_TRUE(dashboard) << dashboard.error().message;
        EXPECT_EQ(dashboard->status, 200);
        // The function's own definition reads "postToCorvane(message)", so the text with a brace
        // can only come from a posted message.
        EXPECT_EQ(dashboard->body.find("postToCorvane({"), std::string::npos); // posts nothing unless told

        const ProcessOutcome outcome = endProgram(*standIn, signal);
        EXPECT_EQ(outcome.ending, ProcessOutcome::Ending::Exited);
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(outcome.error, "");
        // Compared after the exit, with the rest of the output collected, so anything printed
        // after the ready line would fail here.
        EXPECT_EQ(standIn->printed, std::string(kReadyPrefix) + std::to_string(port) + "\n");
        // Once the program has gone, nothing may accept connections on its port.
        EXPECT_FALSE(TestConnection::open(port));
    }
}

// The options are mixed on purpose: --post-ready stands between two --post options, yet its
// message has to come first on the page. The session is shown as a cookie here, where the test
// above uses the header.
TEST(EngineStandInProgram, TakesTheTokenFromTheRuntimeFolder)
{
    Sandbox sandbox;
    sandbox.writeFile("Runtime/local-session.json", R"({"token": "from-file"})");
    auto standIn = startProgram(
        {"--post",
         R"({"action": "openTray"})",
         "--runtime",
         sandbox.path("Runtime").string(),
         "--port",
         "0",
         "--post-ready",
         "--post",
         R"({"action": "togglePause"})"});
    ASSERT_TRUE(standIn);
    ASSERT_TRUE(readLine(*standIn)) << standIn->printed;
    const std::uint16_t port = readyPort(standIn->printed);
    ASSERT_NE(port, 0) << standIn->printed;

    const auto session = roundTrip(port, getRequest("/api/workspace", {"Cookie: CVII_SESSION=from-file"}));
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->status, 200);
    // Without a token in force every request would be accepted, so this refusal proves that the
    // one from the file is used.
    const auto stranger = roundTrip(port, getRequest("/api/workspace", {"Cookie: CVII_SESSION=tok-9"}));
    ASSERT_TRUE(stranger) << stranger.error().message;
    EXPECT_EQ(stranger->status, 401);
    const auto dashboard = roundTrip(port, getRequest("/"));
    ASSERT_TRUE(dashboard) << dashboard.error().message;
    // The ready message first, then the others in the order given.
    EXPECT_NE(
        dashboard->body.find(R"(postToCorvane({"action":"trayStatus"});)"
                             "\n"
                             R"(postToCorvane({"action":"openTray"});)"
                             "\n"
                             R"(postToCorvane({"action":"togglePause"});)"),
        std::string::npos)
        << dashboard->body;

    EXPECT_EQ(endProgram(*standIn, SIGTERM).status(), 0);
}

TEST(EngineStandInProgram, RefusesWhatItCannotServe)
{
    Sandbox sandbox;
    // Returns the folder's path and writes a session file only when given its content. The cases
    // below call it again with empty content to build the expected message, which leaves the file
    // as it is.
    const auto runtime = [&](std::string_view name, std::string_view session) {
        if (!session.empty()) {
            sandbox.writeFile(std::string(name) + "/local-session.json", session);
        }
        return sandbox.path(name).string();
    };
    // Has to stay alive until the last case has run, as it keeps the port of the "port taken" case
    // occupied.
    LoopbackHttpServer holder;
    ASSERT_TRUE(holder.start());
    const std::string taken = std::to_string(holder.port());

    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    // Repeats the program's usage text word for word, so a new option there has to be added here
    // too.
    const std::string usage =
        "usage: cvii-engine-standin [--port N] [--token T | --runtime DIR] [--post-ready] [--post JSON]... "
        "[--play PATH] [--link URL]... [--announce-load] [--list-requests]\n";
    // Status 2 stands for a command line that is refused, status 1 for one that is understood but
    // cannot be served. 65536 is one above the highest port, and "80x" fails because the number
    // ends before the text does. An option at the end without its value is reported as an
    // unexpected argument.
    const auto cases = std::to_array<Case>({
        {"port too large", {"--port", "65536"}, 2, "cvii-engine-standin: not a port: 65536\n" + usage},
        {"port not a number", {"--port", "80x"}, 2, "cvii-engine-standin: not a port: 80x\n" + usage},
        {"port without value", {"--port"}, 2, "cvii-engine-standin: unexpected argument: --port\n" + usage},
        {"unknown option", {"--verbose"}, 2, "cvii-engine-standin: unexpected argument: --verbose\n" + usage},
        {"message not an object",
         {"--post", R"(["openTray"])"},
         2,
         "cvii-engine-standin: not a JSON object: [\"openTray\"]\n" + usage},
        {"message without value", {"--post"}, 2, "cvii-engine-standin: unexpected argument: --post\n" + usage},
        {"link without value", {"--link"}, 2, "cvii-engine-standin: unexpected argument: --link\n" + usage},
        {"token and runtime",
         {"--token", "t", "--runtime", "/r"},
         2,
         "cvii-engine-standin: give --token or --runtime, not both\n" + usage},
        {"no session file",
         {"--runtime", runtime("empty", "")},
         1,
         "cvii-engine-standin: no session token in " + runtime("empty", "") + "/local-session.json\n"},
        {"token not a string",
         {"--runtime", runtime("number", R"({"token": 7})")},
         1,
         "cvii-engine-standin: no session token in " + runtime("number", "") + "/local-session.json\n"},
        {"port taken",
         {"--port", taken, "--token", "t"},
         1,
         "cvii-engine-standin: bind 127.0.0.1:" + taken + ": Address already in use\n"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = runBinary(kProgram, c.arguments);
        EXPECT_EQ(result.status, c.status);
        // The ready line must not appear when the program fails, since whoever starts it takes
        // that line as the sign that it is serving.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error);
    }
}

TEST(EngineStandInProgram, ListensOnTheEnginePortByDefault)
{
    // Declared outside the lambda so that the program of the last attempt is still there for the
    // checks below.
    std::optional<RunningStandIn> standIn;
    // Another test run on this machine may hold the port for a moment: the program then ends with status 1.
    waitFor([&] {
        standIn = startProgram({"--token", "tok-9"});
        // When the port is taken, the output ends with nothing printed and another attempt
        // follows. Any printed text, even without a line feed, stops the attempts, so the
        // comparison below can show it.
        return standIn && (readLine(*standIn) || !standIn->printed.empty());
    });
    // Also the check on the attempts above, whose overall result is not used.
    ASSERT_TRUE(standIn);
    EXPECT_EQ(standIn->printed, "listening on 127.0.0.1:8778\n");
    const auto session = roundTrip(8778, getRequest("/api/workspace", {"Cookie: CVII_SESSION=tok-9"}));
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->status, 200);
    // Ends the program explicitly, which frees the fixed port for whatever needs it next.
    EXPECT_EQ(endProgram(*standIn, SIGTERM).status(), 0);
}

} // namespace
} // namespace cvii::test
