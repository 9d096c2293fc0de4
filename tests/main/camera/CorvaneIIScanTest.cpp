// The built CorvaneII against the engine stand-in with the frame-folder camera: the dashboard asks for a scan, the
// camera sheet reads the bars of the camera's frames and the code reaches the page; on the desktop backend, on a
// private X server, the sheet shows the camera's frame with the guide over it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "common/Process.h"
#include "main/player/BitmapSubtitleImage.h"
#include "tests/support/DesktopProgram.h"
#include "tests/support/DrawnWindowCheck.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::camera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRequest = "0123456789abcdef0123456789abcdef";
constexpr const char* kScanCode = "4006381333931";
constexpr const char* kToken = "scan-token";
constexpr const char* kRuntime = "home/Library/Application Support/Corvane II/Runtime";

class CorvaneIIScanTest : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        home_ = sandbox().makeFolder("home");
        executable_ = sandbox().copyExecutable("Corvane II.app/Contents/MacOS/CorvaneII", CVII_CORVANEII_BIN);
        fs::copy_file(
            CVII_SHUTTER_WAV, sandbox().makeFolder("Corvane II.app/Contents/Resources") / "BarcodeCapture.wav");
        sandbox().writeFile(std::string(kRuntime) + "/config.json", R"({"setup_required": false})");
        sandbox().writeFile(
            std::string(kRuntime) + "/local-session.json", std::string(R"({"token": ")") + kToken + "\"}");
        journal_ = sandbox().path("journal.jsonl");
        const auto drawn = test::runBinary(
            CVII_BARCODE_FRAME_BIN, {kScanCode, (sandbox().makeFolder("frames/desk") / "a.png").string()});
        ASSERT_EQ(drawn.status, 0) << drawn.err;
    }

    // A 4:3 camera of one grey and no barcode in "grey": the sheet stays, searching.
    bool makeGreyCamera()
    {
        const fs::path frame = sandbox().makeFolder("grey/desk") / "a.png";
        const auto made = test::runBinary(
            "/usr/bin/ffmpeg",
            {"-hide_banner",
             "-loglevel",
             "error",
             "-f",
             "lavfi",
             "-i",
             "color=c=0xC8C8C8:s=640x480",
             "-frames:v",
             "1",
             frame.string()});
        EXPECT_EQ(made.status, 0) << made.err;
        return made.status == 0;
    }

    // The stand-in, started, whose dashboard asks for a scan, over the grey camera: null when either could not start.
    std::unique_ptr<test::EngineStandIn> startScanningOverGrey()
    {
        if (!makeGreyCamera()) {
            return nullptr;
        }
        auto engine = std::make_unique<test::EngineStandIn>(test::EngineStandInOptions{.token = kToken});
        engine->setDashboardMessages({Json{{"action", "scanBarcode"}, {"request", kRequest}}});
        return engine->start() ? std::move(engine) : nullptr;
    }

    // CorvaneII on the desktop backend on `display`, its camera the grey one, with `more` in its environment.
    Result<ChildProcess> startOnTheDesktop(const test::XvfbDisplay& display, const std::vector<std::string>& more)
    {
        std::vector<std::string> environment{
            "PATH=/usr/bin:/bin",
            "HOME=" + home_.string(),
            "CORVANE_UI_JOURNAL=" + journal_.string(),
            "CORVANE_TEST_CAMERA_FRAMES=" + sandbox().path("grey").string(),
            "CORVANE_UI_BACKEND=desktop",
            "DISPLAY=" + display.name(),
            "GDK_BACKEND=x11",
            "GTK_A11Y=none"};
        environment.insert(environment.end(), more.begin(), more.end());
        ProcessSpec spec;
        spec.executable = executable_;
        spec.environment = test::withSanitizerEnvironment(environment);
        return ChildProcess::start(spec);
    }

    std::string journal() const { return fs::exists(journal_) ? test::Sandbox::readFile(journal_) : std::string(); }

    fs::path home_;
    fs::path executable_;
    fs::path journal_;
};

TEST_F(CorvaneIIScanTest, TheDashboardsScanRequestReadsTheCameraAndHandsTheCodeToThePage)
{
    test::EngineStandIn engine({.token = kToken});
    engine.setDashboardMessages({Json{{"action", "scanBarcode"}, {"request", kRequest}}});
    ASSERT_TRUE(engine.start());

    ProcessSpec spec;
    spec.executable = executable_;
    spec.environment = test::withSanitizerEnvironment(
        {"PATH=/usr/bin:/bin",
         "HOME=" + home_.string(),
         "CORVANE_UI_JOURNAL=" + journal_.string(),
         "CORVANE_TEST_CAMERA_FRAMES=" + sandbox().path("frames").string()});
    spec.output = {ProcessOutput::Kind::Capture, 4096, -1};
    spec.error = {ProcessOutput::Kind::Capture, 4096, -1};
    auto child = ChildProcess::start(spec);
    ASSERT_TRUE(child) << child.error().message;
    const std::string scanned = "cvii-barcode-scanned";
    ASSERT_TRUE(test::waitFor([&] { return journal().find(scanned) != std::string::npos; }, std::chrono::seconds(60)))
        << journal();
    ASSERT_TRUE(child->sendSignal(SIGTERM));
    const auto outcome = child->waitUntil(test::deadlineIn(std::chrono::seconds(20)));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status(), 0);
    EXPECT_EQ(outcome->error, "");

    // The camera's lines, in order: the sheet on the main window, the confirmation sound, the sheet's end under its
    // new title, then the script that hands the code to the dashboard.
    std::vector<std::string> seen;
    std::istringstream lines(journal());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(R"("event":"sheet")") != std::string::npos ||
            line.find(R"("event":"sound")") != std::string::npos || line.find(scanned) != std::string::npos) {
            seen.push_back(line);
        }
    }
    const std::string script = "window.dispatchEvent(new CustomEvent('cvii-barcode-scanned',{detail:{\"barcode\":\"" +
        std::string(kScanCode) + "\",\"request\":\"" + kRequest + "\"}}))";
    ASSERT_EQ(seen.size(), 4U) << journal();
    EXPECT_EQ(seen[0], R"({"event":"sheet","action":"begun","title":"Scan packaging barcode","parent":"Corvane II"})");
    EXPECT_EQ(seen[1], R"({"event":"sound","action":"played","name":"BarcodeCapture","volume":0.65})");
    EXPECT_EQ(
        seen[2], R"({"event":"sheet","action":"ended","title":"Barcode captured","parent":"Corvane II","code":-1000})");
    const auto event = parseJsonObject(seen[3]);
    ASSERT_TRUE(event) << seen[3];
    EXPECT_EQ(getString(*event, "script"), script);

    // The camera is remembered, and where it saw the code is learned under its key, in a file only the user reads.
    const auto defaults = parseJsonObject(test::Sandbox::readFile(home_ / ".config/corvane/corvanesuite.mac.json"));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(getString(*defaults, "PackagingBarcodeCameraID"), "frames:desk");
    const fs::path framing = sandbox().path(std::string(kRuntime) + "/camera-framing.json");
    struct stat info{};
    ASSERT_EQ(::stat(framing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    const auto learned = parseJsonObject(test::Sandbox::readFile(framing));
    ASSERT_TRUE(learned);
    EXPECT_TRUE(learned->contains(sha256Hex("frames:desk|1920x1080"))) << learned->dump();
}

// Where the camera's picture is on a screen: the rows with a run of at least 100 pixels of one grey (other things
// drawn in that grey are smaller), and the widest such run.
struct GreyBox {
    int left = -1;
    int top = -1;
    int right = -1; // past the last column
    int bottom = -1; // past the last row

    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

GreyBox findGrey(const player::BitmapSubtitleImage& image, int grey)
{
    const auto isGrey = [&](int x, int y) {
        const std::uint8_t* pixel = image.pixel(x, y);
        return std::abs(pixel[0] - grey) <= 3 && std::abs(pixel[1] - grey) <= 3 && std::abs(pixel[2] - grey) <= 3;
    };
    GreyBox box;
    for (int y = 0; y < image.height; ++y) {
        int start = 0;
        for (int x = 0; x <= image.width; ++x) {
            if (x < image.width && isGrey(x, y)) {
                continue;
            }
            if (x - start >= 100) {
                box.top = box.top < 0 ? y : box.top;
                box.bottom = y + 1;
                if (box.left < 0 || x - start > box.width()) {
                    box.left = start;
                    box.right = x;
                }
            }
            start = x + 1;
        }
    }
    return box;
}

TEST_F(CorvaneIIScanTest, OnTheDesktopTheSheetShowsTheCamerasFrameWithTheGuideOverIt)
{
    const auto display = test::XvfbDisplay::start();
    ASSERT_NE(display, nullptr);
    const auto engine = startScanningOverGrey();
    ASSERT_NE(engine, nullptr);

    auto child = startOnTheDesktop(*display, {});
    ASSERT_TRUE(child) << child.error().message;
    // The screen until the frame is drawn in the sheet (the main window, the only one, at the screen's top left).
    const fs::path screen = sandbox().path("screen.png");
    std::optional<player::BitmapSubtitleImage> shown;
    GreyBox box;
    const bool drawn = test::waitFor(
        [&] {
            const auto grabbed = test::runBinary(
                "/usr/bin/ffmpeg",
                {"-y",
                 "-hide_banner",
                 "-loglevel",
                 "error",
                 "-f",
                 "x11grab",
                 "-video_size",
                 "1280x960",
                 "-i",
                 display->name() + "+0,0",
                 "-frames:v",
                 "1",
                 screen.string()});
            auto image = grabbed.status == 0 ? player::decodeBitmapSubtitlePng(test::Sandbox::readFile(screen))
                                             : Result<player::BitmapSubtitleImage>(Error{"Test", 1, grabbed.err});
            if (!image) {
                return false;
            }
            shown = std::move(*image);
            box = findGrey(*shown, 0xC8);
            return box.height() > 200;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(child->sendSignal(SIGTERM));
    ASSERT_TRUE(child->waitUntil(test::deadlineIn(std::chrono::seconds(20))));
    ASSERT_TRUE(drawn) << journal();
    EXPECT_NE(
        journal().find(R"({"event":"sheet","action":"begun","title":"Scan packaging barcode")"), std::string::npos);

    // The frame fitted into the 300-point-high preview with its aspect kept, grey unchanged, black beside it.
    EXPECT_NEAR(box.height(), 300, 2);
    EXPECT_NEAR(box.width(), 400, 3);
    const int middle = (box.top + box.bottom) / 2;
    for (const int x : {box.left - 10, box.right + 10}) {
        const std::uint8_t* bar = shown->pixel(x, middle);
        EXPECT_LT(bar[0] + bar[1] + bar[2], 30) << "the bar beside the picture at " << x;
    }
    // The guide's outline in the accent colour over the grey, where the guide's region lies in the picture: its
    // left edge at 0.275 of the picture's width, along the middle of its height (0.34 to 0.66 from the bottom).
    const int edge = box.left + static_cast<int>(0.275 * box.width());
    bool outlined = false;
    for (int x = edge - 3; x <= edge + 3 && !outlined; ++x) {
        const std::uint8_t* pixel = shown->pixel(x, middle);
        outlined = pixel[2] > pixel[0] + 30;
    }
    EXPECT_TRUE(outlined) << "no outline at the guide's left edge";
    const std::uint8_t* inside = shown->pixel((box.left + box.right) / 2, middle);
    EXPECT_EQ(inside[0], inside[2]) << "the guide draws no fill";
}

// The camera sheet as a person sees it, in the light and the dark appearance of the system: its text, symbols and
// its camera pop-up, clicked.
TEST_F(CorvaneIIScanTest, OnTheDesktopTheSheetReadsAndItsPopUpOpensInBothAppearances)
{
    const auto display = test::XvfbDisplay::start();
    ASSERT_NE(display, nullptr);
    const auto engine = startScanningOverGrey();
    ASSERT_NE(engine, nullptr);
    const std::string title = "Scan packaging barcode";
    std::vector<test::DrawnFault> faults;
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        const fs::path pictures = sandbox().makeFolder("pictures-" + appearance);
        fs::remove(journal_);
        auto child = startOnTheDesktop(
            *display,
            {"CORVANE_TEST_SNAPSHOTS=" + pictures.string(),
             test::appearanceSettings(sandbox().root(), appearance).front()});
        ASSERT_TRUE(child) << child.error().message;
        // Once the sheet is up, the windows are pictured as they are now, and each pop-up they show is clicked.
        const auto begun = [&] {
            return journal().find(R"("action":"begun","title":")" + title) != std::string::npos;
        };
        const std::size_t before = test::picturesOf(pictures, "Corvane II").size();
        const bool pictured = test::waitFor(begun, 60s) && child->sendSignal(SIGUSR2) &&
            test::waitFor([&] { return test::picturesOf(pictures, "Corvane II").size() > before; }, 30s);
        for (const std::string& shown : {std::string("Corvane II"), title}) {
            const auto taken = test::picturesOf(pictures, shown);
            const auto window = test::findWindow(*display, child->pid(), shown);
            if (pictured && !taken.empty() && window) {
                const auto found = test::clickPopUps(*display, child->pid(), *window, taken.back(), appearance);
                faults.insert(faults.end(), found.begin(), found.end());
            }
        }
        ASSERT_TRUE(child->sendSignal(SIGTERM));
        ASSERT_TRUE(child->waitUntil(test::deadlineIn(std::chrono::seconds(20))));
        ASSERT_TRUE(pictured) << testing::PrintToString(test::folderEntries(pictures)) << journal();
        const auto found = test::lookAtPictures(pictures, appearance);
        faults.insert(faults.end(), found.begin(), found.end());
    }
    test::expectNoFaults(faults);
}

} // namespace
} // namespace cvii::camera
