// The camera sheet built in the UI kit: its views, the palette's colours, the layouts the camera asks for, and its
// controls reaching the camera.
#include "main/camera/PackagingCameraSheet.h"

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
#include "platform/ui/UiButton.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiWindow.h"
#include "platform/ui/UiWindowStyle.h"
#include "tests/main/camera/NoDigits.h"
#include "tests/support/Sandbox.h"

namespace cvii::camera {
namespace {

using platform::Color;

// Succeeds with an empty list, so a delivered frame moves the picture and the guide without ever
// finding a code.
class NoBars : public BarcodeReader {
public:
    Result<std::vector<BarcodeObservation>> read(const GreyFrame& /*frame*/) override
    {
        return std::vector<BarcodeObservation>{};
    }
};

// Presents the sheet in a headless UI kit with a manual clock, main queue and worker pool, so
// queued work runs when settle() is called and not at a time of its own. The tests set the camera
// backend's script first, then present, and then read the views, the journal and the recorded
// callbacks.
class PackagingCameraSheetTest : public ::testing::Test {
protected:
    // The journal lines name this title as the sheet's parent.
    PackagingCameraSheetTest() { parent_.setTitle("Corvane II"); }

    // Makes a camera with a sheet and presents it on the parent window.
    std::shared_ptr<PackagingCameraSheet> present(const std::optional<Palette>& palette)
    {
        // Shared, because the camera is given the sheet as well as the test.
        auto sheet = std::make_shared<PackagingCameraSheet>(
            kit_,
            PackagingCameraSheet::Feedback{
                .shutter = [] { return nullptr; },
                .openUrl =
                    [this](const std::string& url) {
                        opened_.push_back(url);
                    }});
        // Made after the sheet because it takes it as an argument; the sheet gets the camera in
        // turn through present(). Being a member, the camera lives on after this function returns.
        camera_ = PackagingCamera::make(
            PackagingCameraServices{
                main_,
                queue_,
                clock_,
                backend_,
                bars_,
                digits_,
                &defaults_,
                sandbox_.root() / "camera-framing.json",
                "x-settings:camera"},
            sheet);
        sheet->present(parent_, camera_, palette, [this](std::optional<std::string> code) {
            // An empty entry stands for a scan that ended without a code, so the length of the
            // list also shows how often the callback ran.
            completions_.push_back(std::move(code));
        });
        // Runs the work that presenting has queued, so callers see the sheet with its access
        // answer and cameras in place.
        settle();
        return sheet;
    }
    void settle()
    {
        // Work on one queue can post to the other, so both are drained until a round runs nothing.
        // The sum evaluates both sides; with || the main queue would be skipped in every round
        // where the worker pool had work.
        while (queue_.runAll() + main_.runUntilIdle() > 0) {
        }
    }

    test::Sandbox sandbox_;
    platform::ManualClock clock_;
    // Kept in memory, so a test can read the lines back.
    platform::UiJournal journal_{std::nullopt, platform::UiJournal::Memory::Keep};
    platform::UiAnswers answers_;
    platform::UserDefaults defaults_{sandbox_.root() / "defaults.json"};
    // This is the window side of the headless setup; backend_ is the camera side.
    platform::HeadlessUiBackend backend_ui_;
    platform::ScriptedCameraBackend backend_;
    NoBars bars_;
    NoDigits digits_;
    std::vector<std::optional<std::string>> completions_;
    std::vector<std::string> opened_;
    // The order of declaration matters: main_ takes clock_, kit_ takes main_ and the UI members
    // above, and parent_ takes kit_.
    platform::ManualMainQueue main_{clock_};
    platform::ManualWorkerPool queue_;
    platform::UiKit kit_{{backend_ui_, main_, journal_, answers_, clock_, defaults_}};
    platform::Window parent_{
        kit_, platform::Rect(0, 0, 1180, 900), platform::WindowStyleMask{platform::WindowStyle::Titled}};
    // Declared last, so the fixture lets go of it before the readers, queues and backend it was
    // given.
    std::shared_ptr<PackagingCamera> camera_;
};

TEST_F(PackagingCameraSheetTest, ThePaletteColoursTheSheetAndFallsBackToSystemColoursValueByValue)
{
    // Set before present(), which already asks for the list of cameras.
    backend_.script.devices = {{"frames:desk", "desk", false}};
    struct Case {
        std::string name;
        std::optional<Palette> palette;
        Color background;
        Color text;
        Color accent;
    };
    const Color dodger = Color::sRGB(30 / 255.0, 144 / 255.0, 255 / 255.0, 1.0);
    const std::vector<Case> cases = {
        {"no palette", std::nullopt, Color::windowBackground(), Color::label(), Color::named("controlAccentColor")},
        {"all three, alpha digits ignored",
         Palette{{"background", "#1e90ff"}, {"text", "#1E90FF80"}, {"accent", "#1e90ff"}},
         dodger,
         dodger,
         dodger},
        {"malformed values",
         Palette{{"background", "1e90ff"}, {"text", "#1e90f"}, {"accent", "#1e90fg"}},
         Color::windowBackground(),
         Color::label(),
         Color::named("controlAccentColor")},
    };
    // One valid palette and two that must give the system colours. The malformed values lack the
    // #, have five digits or contain a g.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sheet = present(c.palette);
        ASSERT_NE(sheet->sheet(), nullptr);
        platform::Window& window = *sheet->sheet();
        EXPECT_EQ(window.title(), "Scan packaging barcode");
        EXPECT_EQ(window.backgroundColor(), c.background);
        ASSERT_NE(window.contentView().layer(), nullptr);
        // The whole layer is compared, so a field set beyond these three would fail here too.
        EXPECT_EQ(
            *window.contentView().layer(),
            (platform::ViewLayer{.backgroundColor = c.background, .borderColor = c.accent, .borderWidth = 1}));
        EXPECT_EQ(sheet->note().textColor(), c.text);
        EXPECT_EQ(sheet->note().font(), platform::Font::system(14));
        EXPECT_EQ(sheet->cameras().font(), platform::Font::system(14));
        EXPECT_EQ(sheet->guide().accent(), c.accent);
        // Setting an accent does not recolour the outline by itself, so this also shows that the
        // guide was restyled afterwards.
        EXPECT_EQ(sheet->guide().outline().stroke, c.accent);
        // Closes this case's sheet before the next one is presented on the same parent window.
        sheet->closeSheet();
    }
}

TEST_F(PackagingCameraSheetTest, ACameraShowsThePreviewWithTheGuideAndCancelEndsTheScanWithoutACode)
{
    backend_.script.devices = {{"frames:desk", "desk", false}};
    const auto sheet = present(std::nullopt);
    ASSERT_NE(sheet->sheet(), nullptr);
    EXPECT_EQ(parent_.attachedSheetWindow(), sheet->sheet());
    // With a preview the sheet is 460 points high; without one, when access is refused, it is 200.
    EXPECT_EQ(sheet->sheet()->contentRect().size, (platform::Size{600, 460}));
    EXPECT_FALSE(sheet->preview().isHidden());
    EXPECT_FALSE(sheet->cameras().isHidden());
    EXPECT_TRUE(sheet->cameraHelp().isHidden());
    EXPECT_EQ(sheet->cameras().numberOfItems(), 1U);
    EXPECT_EQ(sheet->note().text(), CameraTexts::kCamerasFound);
    ASSERT_NE(sheet->preview().layer(), nullptr);
    EXPECT_EQ(sheet->preview().layer()->backgroundColor, Color::black());
    // The preview draws the camera's picture; the guide's outline is a view over it.
    EXPECT_EQ(sheet->preview().videoSource(), &sheet->previewPicture());
    EXPECT_EQ(sheet->guideOutline().superview(), &sheet->guideView());
    EXPECT_EQ(sheet->guideView().superview(), &sheet->preview());
    // No picture yet: the guide has nothing to sit on, and nothing of it is drawn.
    EXPECT_EQ(sheet->guide().outline().path, platform::Rect());
    // An empty path hides the outline view, which would otherwise still have a border to draw.
    EXPECT_TRUE(sheet->guideOutline().isHidden());
    // A 2:1 frame drawn aspect-fit in the 564 × 300 preview takes 564 × 282 from y 9: the default guide sits on it.
    const GreyFrame wide{200, 100, std::vector<std::uint8_t>(200 * 100, 128)};
    // Handed over by pointer, so the frame has to outlive the settle() that follows.
    backend_.deliver(&wide);
    settle();
    EXPECT_EQ(sheet->previewPicture().videoSize(), (platform::VideoSize{200, 100}));
    // The scale is min(564 / 200, 300 / 100) = 2.82, which leaves 18 points of height, 9 on either
    // side. The guide is placed within the picture, not the view: y is 9 + 0.34 × 282 = 104.88,
    // where the view's own height would give 102.
    const platform::Rect path = sheet->guide().outline().path;
    EXPECT_NEAR(path.origin.x, 564 * 0.275, 1e-9);
    EXPECT_NEAR(path.origin.y, 9 + (282 * 0.34), 1e-9);
    EXPECT_NEAR(path.size.width, 564 * 0.45, 1e-9);
    EXPECT_NEAR(path.size.height, 282 * 0.32, 1e-9);
    EXPECT_EQ(sheet->preview().pictureRect(), platform::Rect(0, 9, 564, 282));
    // The outline is drawn where the guide is, in the accent colour at the searching state's half opacity.
    EXPECT_FALSE(sheet->guideOutline().isHidden());
    EXPECT_EQ(sheet->guideOutline().frame(), path);
    ASSERT_NE(sheet->guideOutline().layer(), nullptr);
    Color faded = platform::Color::named("controlAccentColor");
    // The guide keeps stroke and opacity apart, while the layer has one border colour, so the
    // opacity ends up in its alpha.
    faded.alpha = 0.5;
    EXPECT_EQ(sheet->guideOutline().layer()->borderColor, faded);
    EXPECT_EQ(sheet->guideOutline().layer()->borderWidth, 3);
    EXPECT_EQ(sheet->guideOutline().layer()->cornerRadius, 7);
    EXPECT_TRUE(sheet->guideOutline().layer()->borderDashPattern.empty());
    // Called on the sheet directly: the layer must follow at once, without a settle().
    sheet->setGuideState(GuideState::Confirmed, false);
    EXPECT_EQ(sheet->guideOutline().layer()->borderColor, platform::Color::named("controlAccentColor"));
    EXPECT_EQ(sheet->guideOutline().layer()->borderWidth, 4);
    EXPECT_EQ(sheet->resetFraming().toolTip(), kResetToolTip);
    EXPECT_EQ(sheet->cancel().keyEquivalent(), std::string(platform::kEscapeKey));
    // One start for the whole scan so far; the delivered frame did not start the camera again.
    ASSERT_EQ(backend_.starts.size(), 1U);

    EXPECT_TRUE(sheet->cancel().performClick());
    settle();
    // Exactly one call, without a code: cancelling completes the scan once.
    EXPECT_EQ(completions_, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(parent_.attachedSheetWindow(), nullptr);
    EXPECT_EQ(sheet->sheet(), nullptr); // let go once closed
    EXPECT_EQ(backend_.stops.size(), 1U);
    const auto lines = journal_.lines();
    // One begun and one ended line, so the sheet was neither presented nor closed twice.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], R"({"event":"sheet","action":"begun","title":"Scan packaging barcode","parent":"Corvane II"})");
    EXPECT_EQ(
        lines[1],
        R"({"event":"sheet","action":"ended","title":"Scan packaging barcode","parent":"Corvane II","code":-1000})");
}

TEST_F(PackagingCameraSheetTest, RefusedAccessShowsTheHelpRowWhoseButtonsReachTheCamera)
{
    // Set before present(), which asks for access as it opens the sheet.
    backend_.script.access = platform::CameraAccess::Denied;
    const auto sheet = present(std::nullopt);
    ASSERT_NE(sheet->sheet(), nullptr);
    EXPECT_EQ(sheet->sheet()->contentRect().size, (platform::Size{600, 200}));
    EXPECT_EQ(sheet->note().text(), CameraTexts::kDenied);
    EXPECT_TRUE(sheet->preview().isHidden());
    EXPECT_TRUE(sheet->cameras().isHidden());
    EXPECT_FALSE(sheet->cameraHelp().isHidden());
    EXPECT_FALSE(sheet->cameraSettings().isHidden());
    // Looks at the surrounding rows as well, since a button that is not hidden itself is still
    // unseen inside a hidden row.
    EXPECT_FALSE(sheet->resetFraming().isHiddenOrHasHiddenAncestor());
    EXPECT_FALSE(sheet->cancel().isHiddenOrHasHiddenAncestor());
    // The hidden picker and preview take no place in the column (a desktop lays out only what is placed), so the
    // 200-point sheet holds the note, the help row and the buttons.
    const auto* column = dynamic_cast<const platform::StackView*>(sheet->note().superview());
    ASSERT_NE(column, nullptr);
    const auto* bottom = dynamic_cast<const platform::StackView*>(sheet->cancel().superview());
    // The cast checks that the button's parent really is a stack; a null would make the comparison
    // below meaningless.
    ASSERT_NE(bottom, nullptr);
    const std::vector<platform::View*> placed = column->placedArrangedSubviews();
    // Copied to const pointers so that both lists have the same type. The comparison is by address
    // and in order, so it also fixes what stands above what.
    EXPECT_EQ(
        std::vector<const platform::View*>(placed.begin(), placed.end()),
        (std::vector<const platform::View*>{&sheet->note(), &sheet->cameraHelp(), bottom}));

    EXPECT_TRUE(sheet->cameraSettings().performClick());
    // The address was given to the camera's services and the recorder to the sheet, so seeing it
    // here shows that the click went by way of the camera.
    EXPECT_EQ(opened_, std::vector<std::string>{"x-settings:camera"});
    // Access given meanwhile: Try Again lists the cameras and starts one.
    backend_.script.access = platform::CameraAccess::Authorized;
    backend_.script.devices = {{"frames:desk", "desk", false}};
    // The new access answer takes effect, so the retry asks again instead of keeping the earlier
    // refusal.
    EXPECT_TRUE(sheet->retryCamera().performClick());
    settle();
    EXPECT_FALSE(sheet->preview().isHidden());
    EXPECT_TRUE(sheet->cameraHelp().isHidden());
    // Counts from the beginning of the test: the refused attempt started no camera.
    EXPECT_EQ(backend_.starts.size(), 1U);
    // Ends the running scan, and the last settle() carries out what that queues while the window
    // and the queues still exist.
    camera_->cancelScan();
    settle();
}

} // namespace
} // namespace cvii::camera
