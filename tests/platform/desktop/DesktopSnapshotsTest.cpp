// Pictures of the windows for tests and the demo: a PNG of each window (a dialog too) once drawn after being shown
// and of every shown window when the application terminates, of the window's size, showing what the kit's views
// draw, with the report of its drawn widgets beside it.
#include "platform/desktop/internal/DesktopSnapshots.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/ui/UiAlert.h"
#include "tests/platform/desktop/DesktopKitFixture.h"
#include "tests/platform/desktop/DialogsFixture.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform::test_desktop {
namespace {

// The folder is named before the backend starts (it reads the environment then).
class DesktopSnapshotsTest : public DesktopKitTest {
protected:
    // GoogleTest runs this once, before the first test's SetUp, so the variable is set by the time
    // a fixture starts its backend. The tests of one process share the folder.
    static void SetUpTestSuite()
    {
        // GLib fills in the X's with a unique name, creates the folder and returns a string the
        // caller must free, hence the copy before g_free.
        gchar* made = g_dir_make_tmp("cvii-snapshots-XXXXXX", nullptr);
        ASSERT_NE(made, nullptr);
        folder = made;
        g_free(made);
        g_setenv("CORVANE_TEST_SNAPSHOTS", folder.c_str(), TRUE);
    }
    static void TearDownTestSuite()
    {
        g_unsetenv("CORVANE_TEST_SNAPSHOTS");
        // With an error code, a folder that cannot be removed does not throw out of the tear-down.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static inline std::filesystem::path folder;
};

struct Picture {
    int width = 0;
    int height = 0;
    GdkTexture* texture = nullptr;
};

// Counts x and y from the picture's top-left corner; both must lie inside the texture. The whole
// texture is downloaded for each call, which is fine for a few pixels.
GdkRGBA pixelAt(GdkTexture* texture, int x, int y)
{
    const int width = gdk_texture_get_width(texture);
    // Four bytes a pixel and no padding between rows, so the row length given to the download is
    // width * 4. In a picture 320 wide, pixel (5, 195) begins at byte (195 * 320 + 5) * 4 =
    // 249620.
    std::vector<guchar> pixels(static_cast<std::size_t>(width) * gdk_texture_get_height(texture) * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    // Cairo's ARGB32, premultiplied, in the machine's byte order (blue first here).
    const guchar* at = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return GdkRGBA{at[2] / 255.0F, at[1] / 255.0F, at[0] / 255.0F, at[3] / 255.0F};
}

TEST_F(DesktopSnapshotsTest, AShownWindowIsPicturedOnceDrawnAndAgainWhenTheApplicationEnds)
{
    ASSERT_TRUE(ready());
    Window window(kit(), Rect(0, 0, 320, 200), {WindowStyle::Titled});
    window.setTitle("Movies — Corvane II");
    auto red = std::make_shared<View>(Rect(0, 0, 40, 30)); // the bottom-left corner
    red->setWantsLayer(true);
    red->layer()->backgroundColor = Color::sRGB(1, 0, 0, 1);
    window.contentView().addSubview(red);
    window.makeKeyAndOrderFront();

    const std::filesystem::path shown = folder / "001-Movies — Corvane II.png";
    // The picture is written some time after the window is shown, so the test iterates until the
    // file is there.
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(shown); }));
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(shown.c_str(), &error);
    ASSERT_NE(texture, nullptr) << (error != nullptr ? error->message : "");
    // The size is that of the rectangle given to the window, so a title bar adds nothing to the
    // height.
    EXPECT_EQ(gdk_texture_get_width(texture), 320);
    EXPECT_EQ(gdk_texture_get_height(texture), 200);
    // The kit counts y upwards and the picture downwards: row 195 of 200 is about 5 points above
    // the bottom edge, inside the 40 x 30 red view.
    const GdkRGBA corner = pixelAt(texture, 5, 195);
    EXPECT_GT(corner.red, 0.9F);
    EXPECT_LT(corner.green, 0.1F);
    // Far outside the red view, whose own green is 0, so a green above a half can only come from
    // what lies behind.
    const GdkRGBA elsewhere = pixelAt(texture, 200, 50);
    EXPECT_GT(elsewhere.green, 0.5F) << "the window's own background, not the red view";
    g_object_unref(texture);

    // The last pictures are written before terminate returns, so no wait is needed. The count runs
    // on from the first picture, which makes this one 002.
    app().terminate();
    EXPECT_TRUE(std::filesystem::exists(folder / "end-002-Movies — Corvane II.png"));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.ends_with(".png") || name.ends_with(".widgets.json")) << "no partial file is left: " << name;
    }
}

TEST_F(DesktopSnapshotsTest, AnAlertsDialogIsPicturedToo)
{
    ASSERT_TRUE(ready());
    auto alert = Alert::make(kit());
    alert->setMessageText("Traykey");
    alert->addButton("OK");
    std::optional<ModalResponse> response;
    // Set up before the alert runs, because runModal returns only once the alert is answered: this
    // presses OK as soon as the message dialog has been drawn.
    WhenDrawn press(
        [](GtkWindow* shown) { return GTK_IS_MESSAGE_DIALOG(shown); },
        [](GtkWindow* shown) { gtk_widget_activate(findButton(GTK_WIDGET(shown), "OK")); });
    queue().post([&] { response = alert->runModal(); });
    ASSERT_TRUE(runUntil([&] { return response.has_value(); }, 10s));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Reports end in .json and are passed over, which leaves the pictures alone to be counted.
        if (entry.path().extension() == ".png") {
            names.push_back(entry.path().filename().string());
        }
    }
    // This counts on a folder with no picture from another test in it.
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(names[0].rfind("001-", 0), 0U) << names[0];
    GdkTexture* texture = gdk_texture_new_from_filename((folder / names[0]).c_str(), nullptr);
    ASSERT_NE(texture, nullptr);
    // The desktop decides a dialog's size, so only a plausible lower bound is checked.
    EXPECT_GT(gdk_texture_get_width(texture), 100);
    g_object_unref(texture);
    // Beside it, what a person reads in it: the message as a drawn label, inside the picture.
    std::filesystem::path report = folder / names[0];
    // Only the last extension is replaced: "001-x.png" becomes "001-x.widgets.json".
    report.replace_extension(".widgets.json");
    const auto parsed = parseJsonObject(test::Sandbox::readFile(report));
    ASSERT_TRUE(parsed) << report;
    const Json* widgets = getArray(*parsed, "widgets");
    ASSERT_NE(widgets, nullptr);
    const auto message = std::find_if(widgets->begin(), widgets->end(), [](const Json& item) {
        return getString(item, "kind") == "label" && getString(item, "text") == "Traykey";
    });
    ASSERT_NE(message, widgets->end()) << *parsed;
    // A field absent from the report counts as 0 and so fails the check.
    EXPECT_GT(getInt64(*message, "width").value_or(0), 0);
    EXPECT_GT(getInt64(*message, "longestWord").value_or(0), 0);
}

// A plain TEST, since the naming is a static function that needs no window or backend.
TEST(DesktopSnapshotsNames, TitlesBecomeFileNamesThatStayInTheFolder)
{
    EXPECT_EQ(DesktopSnapshots::fileName(1, "Corvane II", false), "001-Corvane II.png");
    // Each slash and the newline become a hyphen while the dots stay: "a/../b" and its newline
    // give "a-..-b-". With no separator left, ".." is only part of a name and cannot lead out of
    // the folder.
    EXPECT_EQ(DesktopSnapshots::fileName(12, "a/../b\n", true), "end-012-a-..-b-.png");
    // An empty title falls back to "window", so the name still says something after its number.
    EXPECT_EQ(DesktopSnapshots::fileName(3, "", false), "003-window.png");
}

} // namespace
} // namespace cvii::platform::test_desktop
