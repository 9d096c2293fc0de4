// The shell's barcode camera: requests become sheets on the main window, a replacement waits for the old camera to
// stop, and a read code reaches the dashboard as a script.
#include "main/shell/BarcodeCamera.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/camera/ScriptedCamera.h"
#include "platform/system/UserDefaults.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ManualWorkerPool.h"
#include "platform/ui/HeadlessUiBackend.h"
#include "platform/ui/UiAnswers.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowStyle.h"
#include "tests/main/camera/NoDigits.h"
#include "tests/support/Sandbox.h"

namespace cvii::shell {
namespace {

using namespace std::chrono_literals;

// The two request ids differ in every character, so a script carrying the wrong one cannot pass
// the comparison at the end.
constexpr const char* kX = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kY = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Stands in for barcode recognition: it ignores the picture and reports whatever code the test has
// set. With no code set it returns an empty list, which is a successful read that found nothing,
// not an error.
class Bars : public platform::BarcodeReader {
public:
    std::optional<std::string> code;
    Result<std::vector<platform::BarcodeObservation>> read(const platform::GreyFrame& /*frame*/) override
    {
        if (!code) {
            return std::vector<platform::BarcodeObservation>{};
        }
        return std::vector<platform::BarcodeObservation>{{*code, {0.4, 0.45, 0.2, 0.1}}};
    }
};

using camera::NoDigits;

// The fixture is itself the camera's host, so calls the camera makes to its host land in members
// the tests can inspect.
class BarcodeCameraTest
    : public ::testing::Test
    , public BarcodeCamera::Host {
protected:
    // The title matters because it reappears as "parent" in the expected sheet lines.
    BarcodeCameraTest() { window_->setTitle("Corvane II"); }

    platform::UiKit& kit() override { return kit_; }
    // Returns null once a test has reset window_, which is how the case without a main window is
    // set up.
    platform::Window* mainWindow() override { return window_.get(); }
    // Scripts are collected in order and not run, so a test can compare both their text and their
    // number.
    void evaluateDashboardScript(const std::string& script) override { scripts_.push_back(script); }
    std::filesystem::path runtimeFolder() const override { return sandbox_.root(); }
    // The fixture never creates this folder, so nothing can be found in it; the last test expects
    // no sound event under that condition.
    std::filesystem::path resourcesFolder() const override { return sandbox_.root() / "no-resources"; }
    void openUrl(const std::string& /*url*/) override {}

    // Builds the parts and gives up ownership of them, keeping raw pointers so that a test can
    // still steer them. Each pointer is taken before its std::move, which leaves the unique_ptr
    // null. Another call would redirect the pointers to the newest set.
    BarcodeCamera::Parts parts()
    {
        BarcodeCamera::Parts made;
        auto backend = std::make_unique<platform::ScriptedCameraBackend>();
        backend->script.devices = {{"frames:desk", "desk", false}};
        cameraBackend_ = backend.get();
        made.backend = std::move(backend);
        auto queue = std::make_unique<platform::ManualWorkerPool>();
        cameraQueue_ = queue.get();
        made.cameraQueue = std::move(queue);
        auto bars = std::make_unique<Bars>();
        bars_ = bars.get();
        made.bars = std::move(bars);
        made.digits = std::make_unique<NoDigits>();
        return made;
    }
    void settle()
    {
        // Work on one queue can post to the other, so both are run until a full pass runs nothing.
        // The null check covers calls made before parts() has supplied a camera queue. The clock
        // is not moved, so a delay has to be advanced by the test.
        while ((cameraQueue_ != nullptr ? cameraQueue_->runAll() : 0) + main_.runUntilIdle() > 0) {
        }
    }
    std::vector<std::string> sheetLines() const
    {
        std::vector<std::string> found;
        for (const auto& line : journal_.lines()) {
            // Other journal events are left out, so they cannot disturb the comparison of sheet
            // order.
            if (line.find(R"("event":"sheet")") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Declaration order matters from here on: defaults_ needs the sandbox, main_ needs the clock,
    // kit_ refers to six earlier members and window_ needs kit_. Destruction runs in reverse, so
    // the window goes before the kit it uses.
    test::Sandbox sandbox_;
    platform::ManualClock clock_;
    platform::UiJournal journal_{std::nullopt, platform::UiJournal::Memory::Keep};
    platform::UiAnswers answers_;
    platform::UserDefaults defaults_{sandbox_.root() / "defaults.json"};
    platform::HeadlessUiBackend backendUi_;
    platform::ManualMainQueue main_{clock_};
    platform::UiKit kit_{{backendUi_, main_, journal_, answers_, clock_, defaults_}};
    std::unique_ptr<platform::Window> window_ = std::make_unique<platform::Window>(
        kit_, platform::Rect(0, 0, 1180, 900), platform::WindowStyleMask{platform::WindowStyle::Titled});
    std::vector<std::string> scripts_;
    // These three do not own anything: they are null until parts() runs and are valid only while
    // the camera holding the parts keeps them.
    platform::ScriptedCameraBackend* cameraBackend_ = nullptr;
    platform::ManualWorkerPool* cameraQueue_ = nullptr;
    Bars* bars_ = nullptr;
};

const std::string kBegun =
    R"({"event":"sheet","action":"begun","title":"Scan packaging barcode","parent":"Corvane II"})";
const std::string kEnded =
    R"({"event":"sheet","action":"ended","title":"Scan packaging barcode","parent":"Corvane II","code":-1000})";

TEST_F(BarcodeCameraTest, WithoutAMainWindowNothingScansAndTheRequestIsForgotten)
{
    window_.reset();
    BarcodeCamera camera(*this, [this] { return parts(); });
    camera.presentBarcodeCamera(kX, std::nullopt);
    EXPECT_EQ(camera.handoff().barcodeCamera(), nullptr);
    EXPECT_EQ(camera.handoff().barcodeCameraRequest(), std::nullopt);
    // The whole journal is checked, not just sheet lines, so no other event may be recorded
    // either.
    EXPECT_TRUE(journal_.lines().empty());
}

TEST_F(BarcodeCameraTest, RequestsXYXYOpenOneSheetForYWhoseCodeReachesThePageSilentlyWithoutTheSound)
{
    BarcodeCamera camera(*this, [this] { return parts(); });
    camera.presentBarcodeCamera(kX, std::nullopt);
    settle();
    EXPECT_EQ(sheetLines(), std::vector<std::string>{kBegun});
    // Y, X and Y arrive before X's capture session has stopped.
    camera.presentBarcodeCamera(kY, std::nullopt);
    // No settle() comes between these requests, so X's sheet is still closing when they arrive.
    // Each one replaces the request waiting before it: Y, then X, then Y again. Only the last
    // opens, giving begun, ended, begun instead of a sheet for every request.
    camera.presentBarcodeCamera(kX, std::nullopt);
    camera.presentBarcodeCamera(kY, std::nullopt);
    settle();
    EXPECT_EQ(sheetLines(), (std::vector<std::string>{kBegun, kEnded, kBegun}));
    EXPECT_EQ(camera.handoff().barcodeCameraRequest(), kY);
    // X's camera was stopped and only Y's runs.
    ASSERT_EQ(cameraBackend_->starts.size(), 2U);
    EXPECT_EQ(cameraBackend_->stops.size(), 1U);

    // The code is set only now, with Y's camera running, so it cannot be credited to X's request.
    bars_->code = "4006381333931";
    // The frame is 64 * 32 = 2048 bytes of one value; the barcode comes from bars_, not from the
    // picture.
    const platform::GreyFrame frame{64, 32, std::vector<std::uint8_t>(64 * 32, 255)};
    cameraBackend_->deliver(&frame);
    settle();
    // Delayed work becomes due only when the clock moves. Settling after each step lets work that
    // is due at 450 ms schedule more before the further second passes.
    clock_.advance(450ms);
    settle();
    clock_.advance(1s);
    settle();
    // Comparing the whole list also proves that one frame leads to exactly one script, and that it
    // names Y's request.
    EXPECT_EQ(
        scripts_,
        std::vector<std::string>{"window.dispatchEvent(new CustomEvent('cvii-barcode-scanned',{detail:{\"barcode\":"
                                 "\"4006381333931\",\"request\":\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\"}}))"});
    EXPECT_EQ(camera.handoff().barcodeCamera(), nullptr);
    EXPECT_EQ(camera.handoff().barcodeCameraRequest(), std::nullopt);
    for (const auto& line : journal_.lines()) {
        EXPECT_EQ(line.find(R"("event":"sound")"), std::string::npos) << line;
    }
}

} // namespace
} // namespace cvii::shell
