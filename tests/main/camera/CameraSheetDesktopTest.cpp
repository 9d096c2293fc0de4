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
#include "platform/desktop/internal/DesktopSnapshots.h"
#include "platform/testing/ManualWorkerPool.h"
#include "tests/main/camera/NoDigits.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/XWindows.h"

namespace cvii::camera {
namespace {

class NoBars : public BarcodeReader {
public:
    Result<std::vector<BarcodeObservation>> read(const GreyFrame& /*frame*/) override
    {
        return std::vector<BarcodeObservation>{};
    }
};

// A drawn window's pixels, red, green and blue.
struct Drawn {
    int width = 0;
    int height = 0;
    std::vector<guchar> bytes; // as GTK downloads them: blue, green, red, alpha

    int blueness(int x, int y) const
    {
        const guchar* at = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
        return static_cast<int>(at[0]) - static_cast<int>(at[2]);
    }
};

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
        if (sheet) {
            sheet->closeSheet();
        }
        settle();
        setAnimations(true);
    }

    static void setAnimations(bool on)
    {
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", on ? TRUE : FALSE, nullptr);
    }

    GtkWidget* widgetOf(const platform::View& view) { return mirror(*sheet->sheet()).widgetFor(view); }

    // The parent window as drawn now.
    Drawn draw()
    {
        settle();
        const std::filesystem::path file = sandbox().path("drawn.png");
        Drawn drawn;
        if (!platform::DesktopSnapshots::writePng(GTK_WIDGET(gtkWindow(*parent)), file)) {
            return drawn;
        }
        GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
        if (texture == nullptr) {
            return drawn;
        }
        drawn.width = gdk_texture_get_width(texture);
        drawn.height = gdk_texture_get_height(texture);
        drawn.bytes.resize(static_cast<std::size_t>(drawn.width) * drawn.height * 4);
        gdk_texture_download(texture, drawn.bytes.data(), static_cast<gsize>(drawn.width) * 4);
        g_object_unref(texture);
        return drawn;
    }

    // The outline's box in the parent window's pixels: left, top, width, height.
    std::vector<int> outlineBox()
    {
        GtkWidget* outline = widgetOf(sheet->guideOutline());
        graphene_point_t corner;
        const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
        if (outline == nullptr ||
            !gtk_widget_compute_point(outline, GTK_WIDGET(gtkWindow(*parent)), &origin, &corner)) {
            return {};
        }
        return {
            static_cast<int>(std::lround(corner.x)),
            static_cast<int>(std::lround(corner.y)),
            gtk_widget_get_width(outline),
            gtk_widget_get_height(outline)};
    }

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
    Drawn drawn = draw();
    ASSERT_GT(drawn.width, left + width);
    // Searching: a solid line along the top edge, and round corners: the corner pixel shows the grey picture.
    const int grey = drawn.blueness(left + width / 2, top + 20);
    for (int x = left + 10; x < left + width - 10; ++x) {
        ASSERT_GT(drawn.blueness(x, top + 1), grey + 40) << "the top edge is drawn at " << x;
    }
    EXPECT_LT(drawn.blueness(left, top), grey + 20) << "the corner is rounded off";
    EXPECT_LT(drawn.blueness(left + width - 1, top), grey + 20) << "the corner is rounded off";

    // Acquiring: the line's strength goes up and down, over and over.
    sheet->setGuideState(GuideState::Acquiring, false);
    int faintest = 1000;
    int strongest = -1000;
    int changes = 0;
    int last = 0;
    const bool pulsed = runUntil(
        [&] {
            const int now = draw().blueness(left + width / 2, top + 1);
            changes += now != last ? 1 : 0;
            last = now;
            faintest = std::min(faintest, now);
            strongest = std::max(strongest, now);
            return changes > 6 && strongest - faintest > 60;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(pulsed) << "the outline's strength ran from " << faintest << " to " << strongest;

    // Confirmed: steady again, at full strength.
    sheet->setGuideState(GuideState::Confirmed, false);
    const int steady = draw().blueness(left + width / 2, top + 1);
    queue().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(draw().blueness(left + width / 2, top + 1), steady);
    EXPECT_GE(steady, strongest - 10);
}

TEST_F(CameraSheetDesktopTest, WithAnimationsOffTheAcquiringGuideIsDashedInstead)
{
    setAnimations(false);
    sheet->setGuideState(GuideState::Acquiring, false);
    const std::vector<int> box = outlineBox();
    ASSERT_EQ(box.size(), 4U);
    const Drawn drawn = draw();
    const int grey = drawn.blueness(box[0] + box[2] / 2, box[1] + 20);
    int dashes = 0;
    bool inDash = false;
    for (int x = box[0] + 10; x < box[0] + box[2] - 10; ++x) {
        const bool stroke = drawn.blueness(x, box[1] + 1) > grey + 40;
        dashes += stroke && !inDash ? 1 : 0;
        inDash = stroke;
    }
    // 8 on, 4 off along more than 200 points of edge.
    EXPECT_GE(dashes, 10);
    EXPECT_LE(dashes, (box[2] / 12) + 2);

    sheet->setGuideState(GuideState::Searching, false);
    const Drawn solid = draw();
    for (int x = box[0] + 10; x < box[0] + box[2] - 10; ++x) {
        ASSERT_GT(solid.blueness(x, box[1] + 1), grey + 20) << "leaving acquiring removes the dashes, at " << x;
    }
}

TEST_F(CameraSheetDesktopTest, TheSheetIsItsContentSizeWhateverTheNoteSaysAndEscapeCancelsTheScan)
{
    GtkWidget* root = mirror(*sheet->sheet()).root();
    for (const char* note : {CameraTexts::kCamerasFound, CameraTexts::kIntro, CameraTexts::kDisagree}) {
        SCOPED_TRACE(note);
        sheet->setNote(note, false);
        settle();
        EXPECT_EQ(gtk_widget_get_width(root), 600);
        EXPECT_EQ(gtk_widget_get_height(root), 460);
        EXPECT_EQ(sheet->preview().frame().height(), 300);
        EXPECT_GE(sheet->preview().frame().minY(), 18 + 12) << "the buttons below the preview show";
    }

    const std::string id = std::to_string(platform::test_desktop::xWindowId(gtkWindow(*parent)));
    ASSERT_TRUE(platform::test_desktop::xdotool({"windowfocus", "--sync", id, "key", "Escape"}));
    const auto ended = [this] {
        for (const std::string& line : journalLines()) {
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
