// The camera sheet drawn by the desktop backend on a private X server, as a person sees it: the guide over the
// preview is a rounded outline that pulses while something barcode-like is seen (dashed instead when the desktop
// turns animations off).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/camera/PackagingCameraSheet.h"
#include "platform/camera/ScriptedCamera.h"
#include "platform/testing/ManualWorkerPool.h"
#include "tests/main/camera/NoDigits.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DrawnPicture.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::camera {
namespace {

// Succeeds with an empty list instead of failing, so no barcode read can end the scan while a test
// is looking at the sheet.
class NoBars : public BarcodeReader {
public:
    Result<std::vector<BarcodeObservation>> read(const GreyFrame& /*frame*/) override
    {
        return std::vector<BarcodeObservation>{};
    }
};

// How much bluer than red a drawn pixel is (the guide's outline is blue over the grey frame).
int blueness(const platform::test_desktop::DrawnPicture& drawn, int x, int y)
{
    const test::Rgb at = drawn.at(x, y);
    // Equal components give 0, so plain grey of any brightness counts as colourless and only the
    // outline's tint raises the result.
    return at[2] - at[0];
}

class CameraSheetDesktopTest : public platform::test_desktop::DesktopKitTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ready());
        setAnimations(true);
        parent = std::make_unique<platform::Window>(
            kit(), platform::Rect(0, 0, 900, 700), platform::WindowStyleMask{platform::WindowStyle::Titled});
        parent->setTitle("Corvane II");
        parent->makeKeyAndOrderFront();
        backend.script.devices = {{"frames:desk", "desk", false}};
        // The sheet comes first because the camera is made with it; present() then gives the sheet
        // its camera.
        sheet = std::make_shared<PackagingCameraSheet>(kit(), PackagingCameraSheet::Feedback{});
        camera = PackagingCamera::make(
            PackagingCameraServices{
                queue(),
                workers,
                kit().clock(),
                backend,
                bars,
                digits,
                nullptr,
                sandbox().path("camera-framing.json"),
                "x-settings:camera"},
            sheet);
        sheet->present(*parent, camera, std::nullopt, [](const std::optional<std::string>&) {});
        // Camera work waits in the manual pool until runAll(), so each wait has to run the pool as
        // well as the main queue, or the preview would never appear.
        ASSERT_TRUE(runUntil([this] {
            workers.runAll();
            return sheet->sheet() != nullptr && !sheet->preview().isHidden();
        }));
        // A 2:1 grey picture: the guide sits on it.
        const GreyFrame wide{200, 100, std::vector<std::uint8_t>(200 * 100, 128)};
        backend.deliver(&wide);
        ASSERT_TRUE(runUntil([this] {
            workers.runAll();
            return !sheet->guideOutline().isHidden();
        }));
        ASSERT_TRUE(runUntilDrawn(*parent));
        settle();
    }
    void TearDown() override
    {
        // SetUp can stop at a failed assertion before the sheet exists, and TearDown still runs
        // then.
        if (sheet) {
            sheet->closeSheet();
        }
        settle();
        setAnimations(true);
    }

    static void setAnimations(bool on)
    {
        // This setting belongs to the whole process, not to one window, so SetUp and TearDown both
        // turn it back on for the tests that follow.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", on ? TRUE : FALSE, nullptr);
    }

    // Works only while the sheet is up, since it dereferences sheet(); SetUp waits for that.
    GtkWidget* widgetOf(const platform::View& view) { return mirror(*sheet->sheet()).widgetFor(view); }

    // The parent window as drawn now.
    platform::test_desktop::DrawnPicture draw()
    {
        // Pending changes have to reach the screen first, or the picture would show the state
        // before the test's last call.
        settle();
        return platform::test_desktop::DrawnPicture::written(
            GTK_WIDGET(gtkWindow(*parent)), sandbox().path("drawn.png"));
    }

    // The outline's box in the parent window's pixels: left, top, width, height.
    std::vector<int> outlineBox()
    {
        GtkWidget* outline = widgetOf(sheet->guideOutline());
        graphene_point_t corner;
        const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
        if (outline == nullptr ||
            !gtk_widget_compute_point(outline, GTK_WIDGET(gtkWindow(*parent)), &origin, &corner)) {
            // An empty result means the outline has no widget or shares no ancestor with the
            // window; callers check for four values before indexing.
            return {};
        }
        return {
            static_cast<int>(std::lround(corner.x)),
            static_cast<int>(std::lround(corner.y)),
            gtk_widget_get_width(outline),
            gtk_widget_get_height(outline)};
    }

    // Members are destroyed in reverse order, so the camera and sheet pointers are released before
    // the window and the services handed to the camera.
    platform::ManualWorkerPool workers;
    platform::ScriptedCameraBackend backend;
    NoBars bars;
    NoDigits digits;
    std::unique_ptr<platform::Window> parent;
    std::shared_ptr<PackagingCameraSheet> sheet;
    std::shared_ptr<PackagingCamera> camera;
};

TEST_F(CameraSheetDesktopTest, TheGuideIsARoundedOutlineThatPulsesWhileAcquiring)
{
    const std::vector<int> box = outlineBox();
    ASSERT_EQ(box.size(), 4U);
    const int left = box[0];
    const int top = box[1];
    const int width = box[2];
    ASSERT_GT(width, 100);
    const platform::test_desktop::DrawnPicture drawn = draw();
    ASSERT_GT(drawn.width(), left + width);
    // Searching: a solid line along the top edge, and round corners: the corner pixel shows the grey picture.
    const int grey = blueness(drawn, left + width / 2, top + 20);
    // Ten pixels are skipped at each end because the rounded corners bend the line away from this
    // row.
    for (int x = left + 10; x < left + width - 10; ++x) {
        ASSERT_GT(blueness(drawn, x, top + 1), grey + 40) << "the top edge is drawn at " << x;
    }
    EXPECT_LT(blueness(drawn, left, top), grey + 20) << "the corner is rounded off";
    EXPECT_LT(blueness(drawn, left + width - 1, top), grey + 20) << "the corner is rounded off";

    // Acquiring: the line's strength goes up and down, over and over.
    sheet->setGuideState(GuideState::Acquiring, false);
    // Blueness lies between -255 and 255, so the first sample replaces both starting values.
    int faintest = 1000;
    int strongest = -1000;
    int changes = 0;
    int last = 0;
    const bool pulsed = runUntil(
        [&] {
            const int now = blueness(draw(), left + width / 2, top + 1);
            changes += now != last ? 1 : 0;
            last = now;
            faintest = std::min(faintest, now);
            strongest = std::max(strongest, now);
            // Both conditions are needed: a single jump in colour gives range without repeated
            // change, and slight flicker gives change without range. Seven changes between 40 and
            // 110 would pass, the range being 70.
            return changes > 6 && strongest - faintest > 60;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(pulsed) << "the outline's strength ran from " << faintest << " to " << strongest;

    // Confirmed: steady again, at full strength.
    sheet->setGuideState(GuideState::Confirmed, false);
    const int steady = blueness(draw(), left + width / 2, top + 1);
    // A pulse still running would change the pixel within this time; the comparison with the
    // strongest sample then rules out a line frozen halfway through a fade.
    queue().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(blueness(draw(), left + width / 2, top + 1), steady);
    EXPECT_GE(steady, strongest - 10);
}

TEST_F(CameraSheetDesktopTest, WithAnimationsOffTheAcquiringGuideIsDashedInstead)
{
    // Switched off before the state is set, so the guide enters acquiring with animations already
    // off.
    setAnimations(false);
    sheet->setGuideState(GuideState::Acquiring, false);
    const std::vector<int> box = outlineBox();
    ASSERT_EQ(box.size(), 4U);
    const platform::test_desktop::DrawnPicture drawn = draw();
    const int grey = blueness(drawn, box[0] + box[2] / 2, box[1] + 20);
    int dashes = 0;
    bool inDash = false;
    for (int x = box[0] + 10; x < box[0] + box[2] - 10; ++x) {
        const bool stroke = blueness(drawn, x, box[1] + 1) > grey + 40;
        // Counts only the step from gap to stroke, so a dash several pixels long counts once and a
        // solid line gives 1 in total.
        dashes += stroke && !inDash ? 1 : 0;
        inDash = stroke;
    }
    // 8 on, 4 off along more than 200 points of edge.
    EXPECT_GE(dashes, 10);
    // One dash and gap take 12 pixels, and the 2 allows for partial dashes at the ends: an edge
    // 240 wide may show at most 240 / 12 + 2 = 22.
    EXPECT_LE(dashes, (box[2] / 12) + 2);

    sheet->setGuideState(GuideState::Searching, false);
    const platform::test_desktop::DrawnPicture solid = draw();
    for (int x = box[0] + 10; x < box[0] + box[2] - 10; ++x) {
        // A gap left over from the dashes would be close to the reference grey and fail here.
        ASSERT_GT(blueness(solid, x, box[1] + 1), grey + 20) << "leaving acquiring removes the dashes, at " << x;
    }
}

TEST_F(CameraSheetDesktopTest, TheSheetIsItsContentSizeWhateverTheNoteSaysAndEscapeCancelsTheScan)
{
    GtkWidget* root = mirror(*sheet->sheet()).root();
    // The size is checked again after each text, so a note that stretched the sheet or squeezed
    // the preview would show up under its own trace.
    for (const char* note : {CameraTexts::kCamerasFound, CameraTexts::kIntro, CameraTexts::kDisagree}) {
        SCOPED_TRACE(note);
        sheet->setNote(note, false);
        settle();
        EXPECT_EQ(gtk_widget_get_width(root), 600);
        EXPECT_EQ(gtk_widget_get_height(root), 460);
        EXPECT_EQ(sheet->preview().frame().height(), 300);
        // y grows upwards here, so the preview's lower edge must leave at least 30 points beneath
        // it.
        EXPECT_GE(sheet->preview().frame().minY(), 18 + 12) << "the buttons below the preview show";
    }

    const std::string id = std::to_string(platform::test_desktop::xWindowId(gtkWindow(*parent)));
    // The key goes to the parent's X window, in which the sheet is drawn; --sync waits for the
    // focus to arrive, as a key sent earlier could be lost.
    ASSERT_TRUE(platform::test_desktop::xdotool({"windowfocus", "--sync", id, "key", "Escape"}));
    const auto ended = [this] {
        for (const std::string& line : journalLines()) {
            // Both fragments must be on one line, because the sheet's opening is journalled as a
            // sheet event too.
            if (line.find("\"event\":\"sheet\"") != std::string::npos &&
                line.find("\"action\":\"ended\"") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(runUntil([&] {
        workers.runAll();
        return ended();
    }));
}

} // namespace
} // namespace cvii::camera
