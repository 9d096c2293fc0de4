// The built tool: its alert through the UI kit's journal, its real waits, its icon file.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "common/UniqueFd.h"
#include "tests/drive/Traykey/TraykeyFixture.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"

namespace cvii::traykey {
namespace {

using namespace std::chrono_literals;

// Runs the built tool as a separate process and judges it from outside: by exit status, both
// output streams, the UI journal and the logs of tray moves and launchctl calls. Each test first
// lays out the drives, and where needed the settings and the lock file, because the tool reads
// them when it runs. The environment handed to the tool points its home, system root, drives and
// journal at the test's sandbox. The icon test decodes the PNG with the two helpers further down,
// one for pixels and one for chunk names.
class TraykeyBinaryTest : public test::TraykeyFixture {
protected:
    test::ToolResult traykey(const std::vector<std::string>& arguments)
    {
        return test::runBinary(
            CVII_TRAYKEY_BIN,
            arguments,
            {"HOME=" + sandbox().path("home").string(),
             "CORVANE_DRIVE_WORLD=" + worldFile().string(),
             "CORVANE_TEST_ROOT=" + sandbox().path("system").string(),
             "CORVANE_UI_JOURNAL=" + sandbox().path("journal.jsonl").string()});
    }

    std::vector<Json> journal()
    {
        std::vector<Json> lines;
        const auto path = sandbox().path("journal.jsonl");
        // A run that shows no UI leaves no journal file, which counts as an empty journal; the
        // tests of silent runs rely on this.
        if (!std::filesystem::exists(path)) {
            return lines;
        }
        const std::string text = test::Sandbox::readFile(path);
        std::size_t start = 0;
        while (start < text.size()) {
            // Each entry ends in a newline. For the text {"a":1} and its newline, end is 7, seven
            // characters are parsed, and start becomes 8, the text's size, which ends the loop.
            const std::size_t end = text.find('\n', start);
            lines.push_back(*parseJson(text.substr(start, end - start)));
            start = end + 1;
        }
        return lines;
    }
};

TEST_F(TraykeyBinaryTest, AFailureShowsTheTraykeyAlertAfterStandardError)
{
    configure(R"({"optical_drive_serial":"KLMN1234"})");
    world("[]");
    const auto result = traykey({"--close"});
    const std::string sentence =
        "The configured optical drive isn’t connected. Connect and power it on, then try again.";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, sentence + "\n");
    const std::vector<Json> lines = journal();
    // Must stop the test on a mismatch, since the checks below index all three entries.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], *parseJson(R"({"event":"application","action":"activation-policy","policy":"accessory"})"));
    EXPECT_EQ(lines[1], *parseJson(R"({"event":"application","action":"activated"})"));
    EXPECT_EQ(lines[2]["event"], "alert");
    EXPECT_EQ(lines[2]["message"], "Traykey");
    EXPECT_EQ(lines[2]["informative"], sentence);
    EXPECT_EQ(lines[2]["buttons"], *parseJson(R"(["OK"])"));
    EXPECT_EQ(lines[2]["presentation"], "modal");
    // No answer is scripted here, yet the alert is recorded as answered, so the headless run ends
    // without a person.
    EXPECT_EQ(lines[2]["answer"], "OK");
}

TEST_F(TraykeyBinaryTest, QuietAndStatusRunsNeverAlert)
{
    // No settings are written, so the refusal is about the missing choice of a drive, not about a
    // drive that isn't connected.
    world("[]");
    for (const auto& arguments : {std::vector<std::string>{"--quiet"}, std::vector<std::string>{"--status"}}) {
        SCOPED_TRACE(arguments[0]);
        const auto result = traykey(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(
            result.err,
            "Choose a capture drive in Settings → Capture System before operating the tray. No tray has moved.\n");
    }
    // Checked after both runs, so an entry from either one fails the test, even the activation
    // entries that precede an alert.
    EXPECT_TRUE(journal().empty());
}

TEST_F(TraykeyBinaryTest, ACloseFromTheRuntimeFolderOfHomeKickstartsThroughTheProgramTable)
{
    // The configured product is only part of the name the drive reports, "BD-RE BU40N", and must
    // still select sr1.
    configure(R"({"drive_product":"BU40N"})");
    makeControlLock();
    world(R"([{"name":"sr1","product":"BD-RE BU40N","tray_open":true}])");
    const auto result = traykey({"--quiet", "--close"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Tray closed. Corvane armed — waiting for the disc to be recognized.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(trayLog(), "close sr1\n");
    EXPECT_EQ(launchctlLog(), "kickstart gui/" + std::to_string(::getuid()) + "/local.welk.corvane-ii\n");
    EXPECT_TRUE(journal().empty());
}

TEST_F(TraykeyBinaryTest, TheSentenceIsOnStandardOutputBeforeTheKickstartBegins)
{
    configure(R"({"drive_product":"BU40N"})");
    makeControlLock();
    world(R"([{"name":"sr1","product":"BD-RE BU40N","tray_open":true}])");
    // The tool's standard output is a file; the launcher keeps a copy of what had reached it when it was started.
    const auto output = sandbox().path("traykey.out");
    const auto seen = sandbox().path("seen-at-kickstart");
    // The replacement launcher copies the tool's output file at the moment it runs. Output to a
    // file is commonly buffered until exit, so the copy holds the sentence only if the tool pushed
    // it out first.
    setLaunchctl("cat '" + output.string() + "' > '" + seen.string() + "'\n");
    const UniqueFd file(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    ProcessSpec spec;
    spec.executable = CVII_TRAYKEY_BIN;
    spec.arguments = {"--quiet", "--close"};
    spec.environment = test::withSanitizerEnvironment({
        "PATH=/usr/bin:/bin",
        "LC_ALL=C.UTF-8",
        "HOME=" + sandbox().path("home").string(),
        "CORVANE_DRIVE_WORLD=" + worldFile().string(),
        "CORVANE_TEST_ROOT=" + sandbox().path("system").string(),
        "CORVANE_UI_JOURNAL=" + sandbox().path("journal.jsonl").string(),
    });
    // The tool writes straight into the file; a captured pipe would give the launcher nothing to
    // read.
    spec.output.kind = ProcessOutput::Kind::Descriptor;
    spec.output.descriptor = file.get();
    spec.error.kind = ProcessOutput::Kind::Capture;
    spec.error.limit = 1 << 16;
    const auto outcome = runProcess(spec);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->status(), 0) << outcome->error;
    const std::string sentence = "Tray closed. Corvane armed — waiting for the disc to be recognized.\n";
    EXPECT_EQ(test::Sandbox::readFile(seen), sentence);
    // The finished file equals the early copy, so nothing was added or printed twice after the
    // kickstart.
    EXPECT_EQ(test::Sandbox::readFile(output), sentence);
}

TEST_F(TraykeyBinaryTest, TheEnginesLockRefusesAfterAboutASecond)
{
    configure(R"({"optical_drive_serial":"KLMN1234"})");
    makeControlLock();
    // The configured drive is present, so the refusal can only come from the held lock.
    world(R"([{"name":"sr0","serial":"KLMN1234"}])");
    ProcessSpec engine;
    engine.executable = "/usr/bin/flock";
    engine.arguments = {(root() / "watcher.lock").string(), "sleep", "30"};
    auto holder = ChildProcess::start(engine);
    ASSERT_TRUE(holder) << holder.error().message;
    // A started flock process may not have the lock yet. The probe with -n exits with 1 only once
    // someone else holds it; while it is free, the probe runs true and gives 0.
    ASSERT_TRUE(test::waitFor([&] {
        return test::runBinary("/usr/bin/flock", {"-n", (root() / "watcher.lock").string(), "true"}).status == 1;
    }));
    const auto started = std::chrono::steady_clock::now();
    const auto result = traykey({"--quiet", "--open"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "A disc capture is running. Let capture finish or cancel it before opening the tray.\n");
    // The lower bound shows that the tool keeps trying for the lock instead of giving up at the
    // first refusal.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, cvii::test::patience(5s));
    EXPECT_EQ(trayLog(), "");
}

// Owns the cairo surface, so copying is off: two owners would destroy it twice. A failed load
// still gives a surface, with the error in its status, so check that status and the size of 1024
// by 1024 before calling at().
struct PixelReader {
    cairo_surface_t* surface = nullptr;
    explicit PixelReader(const std::filesystem::path& png)
        : surface(cairo_image_surface_create_from_png(png.c_str()))
    {
    }
    PixelReader(const PixelReader&) = delete;
    PixelReader& operator=(const PixelReader&) = delete;
    ~PixelReader() { cairo_surface_destroy(surface); }

    // {red, green, blue, alpha} of the pixel at (x, y) counted from the lower-left corner.
    std::array<int, 4> at(int x, int y) const
    {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        std::uint32_t pixel = 0;
        // Cairo stores the top row first, so y is flipped: (512, 157) is read from row 866, 2048
        // bytes in. The stride is asked for because rows may be padded.
        std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>((1023 - y) * stride + x * 4), 4);
        // The 32-bit pixel holds alpha in its top byte, then red, green and blue: 0xFF59E0C9
        // becomes {89, 224, 201, 255}. Colours are premultiplied by alpha, so a fully transparent
        // pixel is all zeros.
        return {
            static_cast<int>((pixel >> 16) & 0xFF),
            static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF),
            static_cast<int>(pixel >> 24)};
    }
};

// The names of a PNG file's chunks, in order.
std::vector<std::string> chunks(const std::string& png)
{
    std::vector<std::string> names;
    // Skips the eight-byte PNG signature, which the caller checks beforehand.
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const auto byte = [&](std::size_t i) {
            // Goes through unsigned char so that a byte above 127 isn't sign-extended into the
            // upper bits of the length.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i]));
        };
        const std::uint32_t length = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
        names.push_back(png.substr(at + 4, 4));
        // Besides its data a chunk has 12 bytes: length, name and checksum, four each. IHDR with
        // its 13 data bytes moves the position from 8 to 33.
        at += 12 + length;
    }
    return names;
}

TEST_F(TraykeyBinaryTest, TheIconIsDrawnToThePathAndNothingElseHappens)
{
    world("[]");
    const auto path = sandbox().path("icon.png");
    // --open is passed as well to show that --icon wins: the tray log must stay empty.
    const auto result = traykey({"--icon", path.string(), "--open"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(trayLog(), "");

    const std::string png = test::Sandbox::readFile(path);
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Other chunks, such as text or a timestamp, are not allowed in the icon.
    for (const std::string& name : chunks(png)) {
        EXPECT_TRUE(name == "IHDR" || name == "IDAT" || name == "IEND") << name;
    }
    const PixelReader pixels(path);
    ASSERT_EQ(cairo_surface_status(pixels.surface), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(pixels.surface), 1024);
    ASSERT_EQ(cairo_image_surface_get_height(pixels.surface), 1024);
    EXPECT_EQ(pixels.at(20, 20), (std::array<int, 4>{0, 0, 0, 0})); // outside the rounded square
    EXPECT_EQ(pixels.at(70, 70), (std::array<int, 4>{0, 0, 0, 0})); // cut off by the corner radius
    EXPECT_EQ(pixels.at(300, 586), (std::array<int, 4>{235, 235, 235, 255})); // on the disc
    EXPECT_EQ(pixels.at(512, 280), (std::array<int, 4>{89, 224, 201, 255})); // the eject triangle
    EXPECT_EQ(pixels.at(512, 157), (std::array<int, 4>{89, 224, 201, 255})); // the bar below it
    // The gradient runs from the top down: lightest near the top, darkest near the bottom, and in the hole.
    const auto top = pixels.at(512, 955);
    const auto bottom = pixels.at(512, 70);
    // The hole lies between the two heights sampled above, so a blue value between theirs shows
    // the background gradient there, not the disc's flat 235.
    const auto hole = pixels.at(512, 586);
    EXPECT_NEAR(top[2], 168, 2);
    EXPECT_NEAR(bottom[2], 75, 2);
    EXPECT_LT(hole[2], top[2]);
    EXPECT_GT(hole[2], bottom[2]);
}

TEST_F(TraykeyBinaryTest, AnIconThatCannotBeWrittenFailsWithThePlatformsError)
{
    world("[]");
    // The parent folder doesn't exist and the tool is expected not to create it.
    const auto result = traykey({"--quiet", "--icon", sandbox().path("missing/icon.png").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
}

} // namespace
} // namespace cvii::traykey
