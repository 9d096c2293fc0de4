/*
 * Drives the packaging camera through a whole scan without a real device. A test scripts the
 * backend, calls make() and begin(), then turns the worker pool and main queue by hand with
 * settle(), so it decides which step runs when. Frames go in through the backend, barcode answers
 * come from a queue, and results are read from the recording host and the list of completions.
 * Time moves only on the manual clock, which lets tests stop inside the 450 ms confirmation pause
 * and the one-second closing pause that follows.
 */
#include "main/camera/PackagingCamera.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/camera/ScriptedCamera.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ManualWorkerPool.h"
#include "tests/main/camera/NoDigits.h"
#include "tests/support/Sandbox.h"

namespace cvii::camera {
namespace {

using namespace std::chrono_literals;
using platform::CameraAccess;
using platform::CameraDevice;
using platform::CapturePreset;

// Records what the camera does to its sheet.
class RecordingHost : public PackagingCameraHost {
public:
    std::vector<GuideState> guideStates;
    std::vector<NormalizedRect> guideRegions;
    std::vector<GreyFrame> previewFrames;
    std::vector<std::string> notes;
    std::optional<SheetLayout> layout;
    std::vector<std::string> items;
    // Works both ways: the camera sets it through setCameraItems(), and tests overwrite it to act
    // as the user's choice before they call changeCamera().
    std::optional<std::size_t> selected;
    std::string title;
    int sounds = 0;
    int closes = 0;
    std::vector<std::string> opened;

    void setGuideState(GuideState state, bool) override { guideStates.push_back(state); }
    void setGuideRegion(const NormalizedRect& region) override { guideRegions.push_back(region); }
    void showPreviewFrame(const GreyFrame& frame) override { previewFrames.push_back(frame); }
    void setNote(const std::string& text, bool) override { notes.push_back(text); }
    void setLayout(const SheetLayout& next, bool keepSettings) override
    {
        // Worked out before layout is overwritten, since the flag to keep lives in the old layout.
        // The first layout has no predecessor, so it takes its own flag even when keepSettings is
        // true.
        const bool settings = keepSettings && layout ? layout->settings : next.settings;
        layout = next;
        layout->settings = settings;
    }
    void setCameraItems(const std::vector<std::string>& names, std::optional<std::size_t> selection) override
    {
        items = names;
        selected = selection;
    }
    std::optional<std::size_t> selectedCamera() const override { return selected; }
    void setTitle(const std::string& text) override { title = text; }
    void playCaptured() override { ++sounds; }
    void closeSheet() override { ++closes; }
    void openUrl(const std::string& url) override { opened.push_back(url); }
    std::string note() const { return notes.empty() ? "" : notes.back(); }
};

// Ignores the pixels and hands out one prepared answer per read, in order. Once the answers run
// out, a read succeeds with an empty list, which means no barcode in view and not a reader error.
class ScriptedSheetBars : public BarcodeReader {
public:
    std::deque<std::vector<BarcodeObservation>> answers;
    Result<std::vector<BarcodeObservation>> read(const GreyFrame&) override
    {
        if (answers.empty()) {
            return std::vector<BarcodeObservation>{};
        }
        auto next = answers.front();
        answers.pop_front();
        return next;
    }
};

// Must stay a valid EAN-13, because finish() turns other values into an empty completion. Digits
// in odd places sum to 20 and those in even places to 23, so 20 + 3 x 23 = 89, and the check digit
// 1 brings it to 90.
const std::string kCode = "4006381333931";
const CameraDevice kDesk{"frames:desk", "desk", false};
const CameraDevice kPhone{"frames:phone.continuity", "phone.continuity", true};
const CameraDevice kShelf{"frames:shelf", "shelf", false};

// GoogleTest builds a new fixture for each test, but cameras made within one test share the host,
// defaults, completions and clock. Tests that run several cameras have to clear or compare against
// what the earlier ones left.
class PackagingCameraTest : public ::testing::Test {
protected:
    test::Sandbox sandbox_;
    platform::ManualClock clock_;
    platform::ScriptedCameraBackend backend_;
    ScriptedSheetBars bars_;
    NoDigits digits_;
    // Built from the sandbox path, so it has to be declared after sandbox_: members are
    // initialised in order of declaration.
    platform::UserDefaults defaults_{sandbox_.root() / "defaults.json"};
    RecordingHost host_;
    std::vector<std::optional<std::string>> completions_;
    // The size matters more than the white pixels: 200 and 100 are part of the key under which
    // framing is learned, and the tests below build the same key to look it up.
    GreyFrame frame_{200, 100, std::vector<std::uint8_t>(200 * 100, 255)};
    // Last, so that they go first: steps still queued hold cameras that use everything above.
    platform::ManualMainQueue main_{clock_};
    platform::ManualWorkerPool queue_;

    std::shared_ptr<PackagingCamera> make(std::string settingsUrl = {})
    {
        return PackagingCamera::make(
            PackagingCameraServices{
                main_,
                queue_,
                clock_,
                backend_,
                bars_,
                digits_,
                &defaults_,
                sandbox_.root() / "camera-framing.json",
                std::move(settingsUrl)},
            host_);
    }
    void begin(PackagingCamera& camera)
    {
        // Appends instead of overwriting, so a second completion would show up in the size. An
        // entry of nullopt means the scan ended without a code.
        camera.begin([this](std::optional<std::string> code) { completions_.push_back(std::move(code)); });
    }
    void settle()
    {
        // The sum makes both queues run in each round; a short-circuiting "or" would skip one of
        // them whenever the other had work. The loop ends after a round in which neither did
        // anything. Steps delayed to a later time stay queued, which is why a capture is still
        // pending after showCode().
        while (queue_.runAll() + main_.runUntilIdle() > 0) {
        }
    }
    std::optional<std::string> saved() const
    {
        // A missing value and one that is not a string both give nullopt.
        const auto value = defaults_.value(kCameraDefaultsKey);
        return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
    }
    // A frame with the code in its bars, analysed and applied.
    void showCode(const NormalizedRect& bounds = {0.4, 0.45, 0.2, 0.1})
    {
        // The answer is queued before the frame is delivered, because a read that finds no answer
        // reports no barcode.
        bars_.answers.push_back({{kCode, bounds}});
        backend_.deliver(&frame_);
        settle();
    }
};

TEST_F(PackagingCameraTest, ListsCamerasChoosesOneAndStartsItAtTheLargestPreset)
{
    // The phone comes first in the list, so expecting index 1 proves that the choice is not simply
    // the first entry.
    backend_.script.devices = {kPhone, kDesk};
    backend_.script.presets[kDesk.uniqueId] = {CapturePreset::Hd1920x1080, CapturePreset::High};
    auto camera = make();
    begin(*camera);
    settle();
    EXPECT_EQ(host_.items, (std::vector<std::string>{"phone.continuity", "desk"}));
    EXPECT_EQ(host_.selected, std::optional<std::size_t>(1)); // not the phone
    EXPECT_EQ(saved(), kDesk.uniqueId);
    ASSERT_EQ(backend_.starts.size(), 1U);
    EXPECT_EQ(backend_.starts[0].preset, CapturePreset::Hd1920x1080);
    EXPECT_EQ(host_.layout, (SheetLayout{true, true, false, false, 600, 460}));
    EXPECT_EQ(host_.note(), CameraTexts::kCamerasFound);
}

TEST_F(PackagingCameraTest, TheRememberedCameraWinsWhileItIsThere)
{
    struct Case {
        std::vector<CameraDevice> devices;
        std::optional<std::string> remembered;
        std::size_t chosen;
    };
    // Three outcomes: a remembered camera that is present wins; a remembered one that is absent
    // falls back to the first camera that is not a phone; with phones alone, the first is taken.
    const Case cases[] = {
        {{kDesk, kShelf}, kShelf.uniqueId, 1},
        {{kPhone, kShelf}, "gone", 1},
        {{kPhone, kPhone}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        (void)defaults_.remove(kCameraDefaultsKey);
        if (c.remembered) {
            ASSERT_TRUE(defaults_.set(kCameraDefaultsKey, *c.remembered));
        }
        backend_.script.devices = c.devices;
        auto camera = make();
        begin(*camera);
        // Checked without settle(): listing, choosing and saving are already done when begin()
        // returns. The saved id is that of the chosen camera, so "gone" has been replaced by the
        // shelf's id.
        EXPECT_EQ(host_.selected, std::optional(c.chosen));
        EXPECT_EQ(saved(), c.devices[c.chosen].uniqueId);
        // Ends this scan and drains its queued steps, so that nothing of it runs during the next
        // case.
        camera->cancelScan();
        settle();
    }
}

TEST_F(PackagingCameraTest, AccessProblemsShowTheirMessageAndControls)
{
    struct Case {
        CameraAccess access;
        const char* note;
        bool settings;
    };
    const Case cases[] = {
        {CameraAccess::Restricted, CameraTexts::kRestricted, false},
        {CameraAccess::Denied, CameraTexts::kDenied, true},
        {CameraAccess::Other, CameraTexts::kOtherStatus, false},
    };
    for (const Case& c : cases) {
        backend_.script.access = c.access;
        auto camera = make();
        begin(*camera);
        EXPECT_EQ(host_.note(), c.note);
        // The third flag is the settings control, which is expected for Denied but not for
        // Restricted or Other.
        EXPECT_EQ(host_.layout, (SheetLayout{false, false, c.settings, true, 600, 200}));
    }
    backend_.script.access = CameraAccess::Authorized;
    // With access granted but nothing connected, the sheet has the same small layout as an access
    // problem, without the settings control.
    backend_.script.devices = {};
    auto camera = make();
    begin(*camera);
    EXPECT_EQ(host_.note(), CameraTexts::kNoCamera);
    EXPECT_EQ(host_.layout, (SheetLayout{false, false, false, true, 600, 200}));
}

TEST_F(PackagingCameraTest, AnAccessAnswerAfterCancelChangesNothing)
{
    backend_.script.access = CameraAccess::NotDetermined;
    auto camera = make();
    begin(*camera);
    ASSERT_TRUE(backend_.pendingAccessAnswer);
    // The backend holds the access callback until the test calls it, which stands for the user
    // answering the system prompt. A refusal shows the settings control as well as the note.
    backend_.pendingAccessAnswer(false);
    settle();
    EXPECT_EQ(host_.note(), CameraTexts::kRefused);
    EXPECT_TRUE(host_.layout->settings);

    auto second = make();
    begin(*second);
    second->cancelScan();
    // Counted after cancelScan(), so notes written by the cancel itself do not matter; what is
    // tested is that the late answer adds none and starts no camera.
    const auto notes = host_.notes.size();
    backend_.pendingAccessAnswer(true);
    settle();
    EXPECT_EQ(host_.notes.size(), notes);
    EXPECT_TRUE(backend_.starts.empty());
}

TEST_F(PackagingCameraTest, ACameraThatCannotOpenKeepsThePickerAndTryAgainRestores)
{
    backend_.script.devices = {kDesk, kShelf};
    backend_.script.failingInputs = {kDesk.uniqueId};
    auto camera = make();
    begin(*camera);
    settle();
    EXPECT_EQ(host_.note(), CameraTexts::kCameraFailed);
    // Unlike an access problem, this keeps the second flag set and is 240 high, not 200, because
    // another camera can still be picked.
    EXPECT_EQ(host_.layout, (SheetLayout{false, true, false, true, 600, 240}));
    backend_.script.failingInputs.clear();
    camera->retryAccess();
    settle();
    EXPECT_EQ(host_.layout, (SheetLayout{true, true, false, false, 600, 460}));
    EXPECT_TRUE(backend_.running());
}

TEST_F(PackagingCameraTest, AStaleFailureDoesNotHideARunningPreview)
{
    backend_.script.devices = {kDesk, kShelf};
    // Desk would fail when its output is configured, but by then shelf has been requested. The
    // sheet must end in the layout of the running camera, whatever became of desk.
    backend_.script.failingOutputs = {kDesk.uniqueId};
    auto camera = make();
    begin(*camera); // desk queued
    host_.selected = 1;
    camera->changeCamera(); // shelf queued before desk's configuration ran
    settle();
    EXPECT_TRUE(backend_.running());
    EXPECT_EQ(host_.layout, (SheetLayout{true, true, false, false, 600, 460}));
    EXPECT_NE(host_.note(), CameraTexts::kCameraFailed);
}

TEST_F(PackagingCameraTest, ACodeEndsTheScanOnceWithConfirmationAndLearnedFraming)
{
    backend_.script.devices = {kDesk};
    auto camera = make();
    begin(*camera);
    settle();
    showCode();
    EXPECT_TRUE(camera->pendingCapture());
    // The confirmation pause is exactly 450 ms: the scan is still open at 449 and finished one
    // millisecond later.
    main_.runFor(449ms);
    EXPECT_FALSE(camera->finished());
    main_.runFor(1ms);
    settle();
    EXPECT_TRUE(camera->finished());
    EXPECT_EQ(host_.guideStates.back(), GuideState::Confirmed);
    EXPECT_EQ(host_.sounds, 1);
    EXPECT_EQ(host_.title, CameraTexts::kCapturedTitle);
    EXPECT_EQ(host_.note(), "Barcode captured \u00b7 " + kCode + ". Looking up the release\u2026");
    // The camera stops as soon as the code is confirmed, while the sheet stays open to show the
    // title and note.
    EXPECT_FALSE(backend_.running());
    ASSERT_FALSE(host_.guideRegions.empty());
    // The code was 0.2 wide, and a single learned sample of that width gives a guide 0.27 wide.
    EXPECT_NEAR(host_.guideRegions.back().width, 0.27, 1e-12); // the learned guide
    const FramingTable table = PackagingFramingCalibration::load(sandbox_.root() / "camera-framing.json");
    EXPECT_EQ(table.at(PackagingFramingCalibration::key(kDesk.uniqueId, 200, 100)).size(), 1U);
    // The requester hears nothing yet: the code is handed over when the sheet closes, one second
    // after confirmation, or 1.45 s after the code was seen.
    EXPECT_TRUE(completions_.empty());
    main_.runFor(1s);
    EXPECT_EQ(completions_, (std::vector<std::optional<std::string>>{kCode}));
    EXPECT_EQ(host_.closes, 1);
    // A cancel after the end must not complete the scan a second time.
    camera->cancelScan();
    EXPECT_EQ(completions_.size(), 1U);
}

TEST_F(PackagingCameraTest, CancelInEachPause)
{
    backend_.script.devices = {kDesk};
    {
        auto camera = make();
        begin(*camera);
        settle();
        showCode();
        // At 200 ms the code is seen but not confirmed, so cancelling discards it. The 2 s that
        // follow pass both the 0.45 s and the 1.45 s marks, which shows that the dropped steps do
        // not fire later.
        main_.runFor(200ms);
        camera->cancelScan();
        main_.runFor(2s);
        EXPECT_EQ(completions_, (std::vector<std::optional<std::string>>{std::nullopt}));
        EXPECT_EQ(host_.sounds, 0);
    }
    completions_.clear();
    {
        auto camera = make();
        begin(*camera);
        settle();
        showCode();
        main_.runFor(700ms); // confirmed; the sheet closes at 1.45 s
        // After confirmation a cancel neither drops the code nor speeds up the close. The clock
        // goes from 0.7 s to 1.7 s, past the close at 1.45 s, and the code arrives as usual.
        camera->cancelScan();
        EXPECT_TRUE(completions_.empty());
        main_.runFor(1s);
        EXPECT_EQ(completions_, (std::vector<std::optional<std::string>>{kCode}));
    }
}

TEST_F(PackagingCameraTest, ACameraSwitchDropsThePendingCode)
{
    backend_.script.devices = {kDesk, kShelf};
    auto camera = make();
    begin(*camera);
    settle();
    showCode();
    host_.selected = 1;
    camera->changeCamera();
    // Dropped at once inside changeCamera(), before either queue turns. If the delayed
    // confirmation survived, the 2 s below would end the scan with a code seen by the previous
    // camera.
    EXPECT_FALSE(camera->pendingCapture());
    main_.runFor(2s);
    settle();
    EXPECT_FALSE(camera->finished());
    EXPECT_TRUE(completions_.empty());
    EXPECT_EQ(backend_.starts.back().uniqueId, kShelf.uniqueId);
}

TEST_F(PackagingCameraTest, DeliveredFramesReachThePreviewUntilTheScanEnds)
{
    backend_.script.devices = {kDesk};
    auto camera = make();
    begin(*camera);
    settle();
    // Differs from frame_ in size and pixels, so the comparison below tells which of the two was
    // drawn.
    const GreyFrame older{2, 1, {10, 20}};
    backend_.deliver(&older);
    backend_.deliver(&frame_);
    settle();
    // Both came before the main queue turned: only the newer is drawn.
    ASSERT_EQ(host_.previewFrames.size(), 1U);
    EXPECT_EQ(host_.previewFrames.back().pixels, frame_.pixels);
    // Moves well away from the last drawn frame, so that closeness in time cannot be what keeps
    // the next delivery off the preview.
    clock_.advance(1s);
    backend_.deliver(nullptr); // a delivery without an image has nothing to draw
    settle();
    EXPECT_EQ(host_.previewFrames.size(), 1U);
    camera->cancelScan();
    backend_.deliver(&older);
    settle();
    EXPECT_EQ(host_.previewFrames.size(), 1U);
}

TEST_F(PackagingCameraTest, ResultsOfAnOlderConfigurationAreDropped)
{
    backend_.script.devices = {kDesk, kShelf};
    auto camera = make();
    begin(*camera);
    settle();
    bars_.answers.push_back({{kCode, {0.4, 0.45, 0.2, 0.1}}});
    backend_.deliver(&frame_); // analysed on the "queue"; its result waits on the main queue
    host_.selected = 1;
    // Here the switch falls between analysis and applying the result, whereas
    // ACameraSwitchDropsThePendingCode switches after the code was accepted. The waiting result
    // belongs to the desk's configuration and must not start a capture for the shelf.
    camera->changeCamera();
    settle();
    EXPECT_FALSE(camera->pendingCapture());
}

TEST_F(PackagingCameraTest, AValueThatIsNoCodeNeverReachesTheRequester)
{
    backend_.script.devices = {kDesk};
    auto camera = make();
    begin(*camera);
    settle();
    // Calls finish() directly with a value that is no valid article number. The scan still ends,
    // but as if without a code: no sound, and the completion arrives without the clock moving, so
    // neither pause applies.
    camera->finish("12345");
    settle();
    EXPECT_EQ(completions_, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(host_.sounds, 0);
    EXPECT_FALSE(backend_.running());
}

TEST_F(PackagingCameraTest, ResetForgetsTheKeyAndShowsTheDefaultGuide)
{
    backend_.script.devices = {kDesk};
    const std::string key = PackagingFramingCalibration::key(kDesk.uniqueId, 200, 100);
    const auto file = sandbox_.root() / "camera-framing.json";
    // Learned before the camera exists, so the guide must come from the file and not from a scan
    // in this test.
    ASSERT_TRUE(PackagingFramingCalibration::record({0.4, 0.45, 0.2, 0.1, 1}, key, file));
    auto camera = make();
    begin(*camera);
    settle();
    // The frame size is part of the key, so the learned guide can be looked up once a frame has
    // arrived.
    backend_.deliver(&frame_);
    settle();
    EXPECT_NEAR(host_.guideRegions.back().width, 0.27, 1e-12);
    camera->resetLearnedFraming();
    settle();
    EXPECT_EQ(host_.guideRegions.back(), PackagingBarcodeDetection::guideRegion);
    EXPECT_EQ(host_.note(), CameraTexts::kFramingReset);
    EXPECT_EQ(PackagingFramingCalibration::load(file).count(key), 0U);
}

TEST_F(PackagingCameraTest, CameraSettingsOpenTheConfiguredAddressOnly)
{
    // Neither camera is started: openCameraSettings() works without begin(), and without a
    // configured address it opens nothing.
    auto none = make();
    none->openCameraSettings();
    EXPECT_TRUE(host_.opened.empty());
    auto some = make("settings://camera");
    some->openCameraSettings();
    EXPECT_EQ(host_.opened, (std::vector<std::string>{"settings://camera"}));
}

} // namespace
} // namespace cvii::camera
