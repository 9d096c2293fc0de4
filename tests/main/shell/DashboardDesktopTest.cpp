// The dashboard on the desktop backend, end to end: the built application bundle draws the engine stand-in's pages
// with the browser engine on a private X server. What was drawn is read from the windows' pictures
// (CORVANE_TEST_SNAPSHOTS), what the engine was asked from the stand-in's own list, what the shell did from the UI
// journal.
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/Json.h"
#include "common/Process.h"
#include "common/UniqueFd.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kBundle = CVII_CORVANEII_BUNDLE;
constexpr const char* kRuntime = "home/Library/Application Support/Corvane II/Runtime";
constexpr const char* kToken = "drawn-dashboard";
constexpr const char* kListening = "listening on 127.0.0.1:8778\n";

// The pixels of a PNG file.
class Picture {
public:
    explicit Picture(const fs::path& png)
        : surface_(cairo_image_surface_create_from_png(png.c_str()))
    {
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { cairo_surface_destroy(surface_); }

    bool valid() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }

    // {red, green, blue} of the pixel at (x, y) from the top left.
    std::array<int, 3> at(int x, int y) const
    {
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        std::uint32_t pixel = 0;
        std::memcpy(
            &pixel, data + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_) + x * 4, 4);
        return {
            static_cast<int>((pixel >> 16) & 0xFF),
            static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
    }

    // How many of a grid of points over the picture have `colour` (each component within 3).
    int countOf(const std::array<int, 3>& colour) const
    {
        int found = 0;
        for (int y = height() / 10; y < height(); y += height() / 10) {
            for (int x = width() / 10; x < width(); x += width() / 10) {
                const auto seen = at(x, y);
                bool same = true;
                for (std::size_t i = 0; i < 3; ++i) {
                    same = same && std::abs(seen[i] - colour[i]) <= 3;
                }
                found += same ? 1 : 0;
            }
        }
        return found;
    }

private:
    cairo_surface_t* surface_;
};

class DashboardDesktopTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        display_ = test::XvfbDisplay::start();
        ASSERT_NE(display_, nullptr);
        runtime_ = sandbox().makeFolder(kRuntime);
        journal_ = sandbox().path("journal.jsonl");
        pictures_ = sandbox().makeFolder("pictures");
        sandbox().writeFile(std::string(kRuntime) + "/config.json", R"({"setup_required": false})");
        sandbox().writeFile(std::string(kRuntime) + "/engine-state.json", R"({"version": "2"})");
        sandbox().writeFile(
            std::string(kRuntime) + "/local-session.json", std::string(R"({"token": ")") + kToken + "\"}");
        sandbox().writeFile(std::string(kRuntime) + "/watcher.lock", "");
        // launchctl answers that nothing is loaded and does nothing else.
        sandbox().writeScript("system/bin/launchctl", "[ \"$1\" != print ]\n");
    }

    void TearDown() override
    {
        if (application_) {
            static_cast<void>(application_->sendSignal(SIGKILL));
            static_cast<void>(application_->waitUntil(test::deadlineIn(20s)));
            awaitGroup(application_->pid());
        }
        static_cast<void>(stopEngine());
    }

    // The browser engine's processes are in the application's process group: they end after it, and the test
    // waits for them (a group still there after ten seconds is ended).
    static void awaitGroup(pid_t group)
    {
        const auto gone = [group] {
            return ::kill(-group, 0) == -1 && errno == ESRCH;
        };
        if (!test::waitFor(gone, 10s)) {
            ADD_FAILURE() << "the application's processes outlived it";
            ::kill(-group, SIGKILL);
            test::waitFor(gone, 10s);
        }
    }

    // The engine stand-in on the engine's port with `arguments` added. Another test run on this machine may hold the
    // port for a moment.
    bool startEngine(const std::vector<std::string>& arguments)
    {
        const fs::path printed = sandbox().path("standin.out");
        return test::waitFor(
            [&] {
                standInOutput_ = UniqueFd(::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
                ProcessSpec spec;
                spec.executable = CVII_ENGINE_STANDIN;
                spec.arguments = {"--runtime", runtime_.string(), "--list-requests"};
                spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
                spec.output = {ProcessOutput::Kind::Descriptor, 0, standInOutput_.get()};
                auto child = ChildProcess::start(spec);
                if (!child) {
                    return false;
                }
                standIn_.emplace(std::move(*child));
                const auto listening = [&] {
                    return test::Sandbox::readFile(printed) == kListening;
                };
                test::waitFor(
                    [&] { return listening() || standIn_->waitUntil(std::chrono::steady_clock::now()).has_value(); },
                    5s);
                if (listening()) {
                    return true;
                }
                standIn_.reset();
                return false;
            },
            20s);
    }

    // Stops the stand-in and answers the requests it listed, one line each.
    std::string stopEngine()
    {
        if (!standIn_) {
            return "";
        }
        static_cast<void>(standIn_->sendSignal(SIGTERM));
        static_cast<void>(standIn_->waitUntil(test::deadlineIn(20s)));
        standIn_.reset();
        return test::Sandbox::readFile(sandbox().path("standin.out"));
    }

    // The built application on the desktop backend. The web sandbox is off in this environment only, unless
    // `sandboxed`; `wrapper` runs in front of the application when given.
    void startApplication(bool sandboxed = false, const std::vector<std::string>& wrapper = {})
    {
        std::vector<std::string> environment = {
            "PATH=/usr/bin:/bin",
            "LC_ALL=C.UTF-8",
            "HOME=" + sandbox().path("home").string(),
            "CORVANE_UI_JOURNAL=" + journal_.string(),
            "CORVANE_TEST_ROOT=" + sandbox().path("system").string(),
            "CORVANE_TEST_SNAPSHOTS=" + pictures_.string(),
            "CORVANE_UI_ANSWERS=" + sandbox().writeFile("answers.json", R"([{"alert": "OK"}])").string(),
            "DISPLAY=" + display_->name(),
            "GDK_BACKEND=x11",
            "CORVANE_UI_BACKEND=desktop"};
        if (!sandboxed) {
            environment.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
        }
        ProcessSpec spec;
        const fs::path application = kBundle / "Contents/MacOS/CorvaneII";
        if (wrapper.empty()) {
            spec.executable = application;
        } else {
            spec.executable = wrapper.front();
            spec.arguments.assign(wrapper.begin() + 1, wrapper.end());
            spec.arguments.push_back(application.string());
        }
        spec.environment = test::withSanitizerEnvironment(environment);
        spec.output = {ProcessOutput::Kind::Capture, 64 * 1024, -1};
        spec.error = {ProcessOutput::Kind::Capture, 64 * 1024, -1};
        auto child = ChildProcess::start(spec);
        ASSERT_TRUE(child) << child.error().message;
        application_.emplace(std::move(*child));
    }

    // Ends the application as SIGTERM does and answers its exit status.
    int quitApplication()
    {
        EXPECT_TRUE(application_->sendSignal(SIGTERM));
        const auto outcome = application_->waitUntil(test::deadlineIn(30s));
        if (outcome) {
            awaitGroup(application_->pid());
        }
        application_.reset();
        EXPECT_TRUE(outcome.has_value()) << "the application did not end after SIGTERM";
        return outcome ? outcome->status() : -1;
    }

    // The journal's lines, parsed; a line being written is left out.
    std::vector<Json> journal() const
    {
        std::vector<Json> lines;
        std::istringstream text(fs::exists(journal_) ? test::Sandbox::readFile(journal_) : "");
        for (std::string line; std::getline(text, line);) {
            if (auto parsed = parseJsonObject(line)) {
                lines.push_back(std::move(*parsed));
            }
        }
        return lines;
    }

    // Whether the journal has a line with all of `fields`.
    bool journalHas(const Json& fields) const
    {
        for (const Json& line : journal()) {
            bool all = true;
            for (const auto& [key, value] : fields.items()) {
                all = all && line.contains(key) && line[key] == value;
            }
            if (all) {
                return true;
            }
        }
        return false;
    }

    // The picture of the main window taken as the application ended.
    fs::path mainWindowAtTheEnd() const
    {
        for (const auto& entry : fs::directory_iterator(pictures_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("end-") && name.ends_with("-Corvane II.png")) {
                return entry.path();
            }
        }
        return {};
    }

    // The names of the pictures taken, for a failure's message.
    std::string picturesTaken() const
    {
        std::string names;
        for (const auto& entry : fs::directory_iterator(pictures_)) {
            names += " \"" + entry.path().filename().string() + "\"";
        }
        return names;
    }

    std::unique_ptr<test::XvfbDisplay> display_;
    fs::path runtime_;
    fs::path journal_;
    fs::path pictures_;
    UniqueFd standInOutput_;
    std::optional<ChildProcess> standIn_;
    std::optional<ChildProcess> application_;
};

TEST_F(DashboardDesktopTest, TheDashboardIsDrawnWithTheSessionAndItsMessageOpensTheMoviesWindow)
{
    ASSERT_TRUE(startEngine({"--post", R"({"action": "browseLibrary", "kind": "movies"})"}));
    startApplication();

    // The page's message reached the shell: the Movies window is shown.
    ASSERT_TRUE(test::waitFor(
        [&] { return journalHas({{"event", "window"}, {"action", "shown"}, {"title", "Movies — Corvane II"}}); }, 60s))
        << "the page's message did not open the Movies window";
    // The page's first frames come a few seconds after its load on a software renderer: three more of the status
    // poll's scripts run in the committed dashboard (one every two seconds) before the picture is taken.
    const std::size_t seenSoFar = journal().size();
    ASSERT_TRUE(test::waitFor(
        [&] {
            const auto lines = journal();
            int scripts = 0;
            for (std::size_t i = seenSoFar; i < lines.size(); ++i) {
                const bool inPage =
                    lines[i].value("event", "") == "script" && lines[i].value("url", "") == "http://127.0.0.1:8778/";
                scripts += inPage ? 1 : 0;
            }
            return scripts >= 3;
        },
        60s));
    EXPECT_EQ(quitApplication(), 0);

    const fs::path drawn = mainWindowAtTheEnd();
    ASSERT_FALSE(drawn.empty()) << "no picture of the main window among: " << picturesTaken();
    const Picture picture(drawn);
    ASSERT_TRUE(picture.valid());
    // The page's own background fills the main window's content (not its menu bar, nor the status line).
    EXPECT_GE(picture.countOf(test::EngineStandIn::kDashboardBackground), 50) << drawn;

    const std::string requests = stopEngine();
    const std::string credentials =
        std::string(" [session cookie ") + kToken + "] [Authorization: Bearer " + kToken + "]\n";
    EXPECT_NE(requests.find("GET /" + credentials), std::string::npos) << requests;
}

TEST_F(DashboardDesktopTest, ALinkToAFileIsNeverHandedToTheWorkspace)
{
    // The file link first; the web link half a second later shows that the page's clicks reach the shell.
    ASSERT_TRUE(startEngine({"--link", "file:///etc/hostname", "--link", "https://example.org/after-the-file"}));
    startApplication();

    ASSERT_TRUE(test::waitFor(
        [&] { return journalHas({{"event", "workspace-open"}, {"url", "https://example.org/after-the-file"}}); }, 60s))
        << "the page's web link did not reach the workspace";
    EXPECT_EQ(quitApplication(), 0);
    for (const Json& line : journal()) {
        EXPECT_FALSE(line.value("event", "") == "workspace-open" && line.value("url", "").starts_with("file:")) << line;
    }
    EXPECT_EQ(stopEngine().find("hostname"), std::string::npos);
}

TEST_F(DashboardDesktopTest, AWebSandboxThatCannotStartIsAnAlertNotTheApplicationsEnd)
{
    // The sandbox needs CAP_SYS_ADMIN when the program runs as root: without it, it cannot start.
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "taking CAP_SYS_ADMIN away needs root and setpriv";
    }
    ASSERT_TRUE(startEngine({}));
    startApplication(true, {"/usr/bin/setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin", "--"});

    ASSERT_TRUE(test::waitFor(
        [&] {
            return journalHas(
                {{"event", "alert"},
                 {"presentation", "sheet"},
                 {"parent", "Corvane II"},
                 {"informative",
                  "The dashboard cannot be shown on this computer: the sandbox its web pages need cannot start here."}});
        },
        60s))
        << test::Sandbox::readFile(journal_);
    // It keeps running and asks the engine for its status as before; no page was asked for.
    EXPECT_FALSE(application_->waitUntil(std::chrono::steady_clock::now() + 1s).has_value());
    EXPECT_EQ(quitApplication(), 0);
    const std::string requests = stopEngine();
    EXPECT_NE(requests.find("GET /api/workspace"), std::string::npos) << requests;
    std::istringstream lines(requests);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line == "GET /" || line.starts_with("GET / ") || line.starts_with("GET /library")) << line;
    }
}

} // namespace
} // namespace cvii::shell
