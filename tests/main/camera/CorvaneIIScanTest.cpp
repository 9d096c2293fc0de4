// The built CorvaneII against the engine stand-in with the frame-folder camera: the dashboard asks for a scan, the
// camera sheet reads the bars of the camera's frames and the code reaches the page.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "common/Process.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::camera {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRequest = "0123456789abcdef0123456789abcdef";
constexpr const char* kCode = "4006381333931";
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
        const auto drawn =
            test::runBinary(CVII_BARCODE_FRAME_BIN, {kCode, (sandbox().makeFolder("frames/desk") / "a.png").string()});
        ASSERT_EQ(drawn.status, 0) << drawn.err;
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
    const auto outcome = child->waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20));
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
        std::string(kCode) + "\",\"request\":\"" + kRequest + "\"}}))";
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

} // namespace
} // namespace cvii::camera
