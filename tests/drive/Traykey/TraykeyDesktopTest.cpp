// The built tool on the desktop backend, on a private X server: its failure alert is a real dialog that waits for a
// person, and a scripted answer presses the dialog's real button. The journal is the same as on the headless kit.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "common/Process.h"
#include "tests/drive/Traykey/TraykeyFixture.h"
#include "tests/support/DrawnWindowCheck.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::traykey {
namespace {

using namespace std::chrono_literals;

const std::string kSentence = "The configured optical drive isn’t connected. Connect and power it on, then try again.";

class TraykeyDesktopTest : public test::TraykeyFixture {
protected:
    void SetUp() override
    {
        test::TraykeyFixture::SetUp();
        display_ = test::XvfbDisplay::start();
        ASSERT_NE(display_, nullptr);
        configure(R"({"optical_drive_serial":"KLMN1234"})");
        world("[]");
    }

    // Starts `Traykey --close` on the desktop backend; it fails (no drive) and shows its alert.
    ChildProcess startTraykey(const std::vector<std::string>& more = {})
    {
        ProcessSpec spec;
        spec.executable = CVII_TRAYKEY_BIN;
        spec.arguments = {"--close"};
        std::vector<std::string> environment = {
            "PATH=/usr/bin:/bin",
            "LC_ALL=C.UTF-8",
            "TZ=UTC",
            "HOME=" + sandbox().path("home").string(),
            "CORVANE_DRIVE_WORLD=" + worldFile().string(),
            "CORVANE_TEST_ROOT=" + sandbox().path("system").string(),
            "CORVANE_UI_JOURNAL=" + sandbox().path("journal.jsonl").string(),
            "DISPLAY=" + display_->name(),
            "GDK_BACKEND=x11",
            "CORVANE_UI_BACKEND=desktop"};
        environment.insert(environment.end(), more.begin(), more.end());
        // The sanitizer builds' settings (the leak checker's suppressions of the font and toolkit libraries' caches)
        // reach the tool as they reach this test.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) { // NOLINT(concurrency-mt-unsafe): read before any thread
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        spec.environment = environment;
        spec.output = ProcessOutput{ProcessOutput::Kind::Capture, 64 * 1024};
        spec.error = ProcessOutput{ProcessOutput::Kind::Capture, 64 * 1024};
        auto child = ChildProcess::start(spec);
        EXPECT_TRUE(child) << child.error().message;
        return std::move(child).value();
    }

    // The X windows the process `pid` has on the screen, once it has one (xdotool reads _NET_WM_PID).
    std::vector<std::string> visibleWindowsOf(pid_t pid)
    {
        const auto deadline = test::deadlineIn(30s);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto found = test::runBinary(
                "/usr/bin/xdotool",
                {"search", "--onlyvisible", "--pid", std::to_string(pid)},
                {"DISPLAY=" + display_->name()});
            if (found.status == 0 && !found.out.empty()) {
                std::vector<std::string> ids;
                std::size_t start = 0;
                while (start < found.out.size()) {
                    const std::size_t end = found.out.find('\n', start);
                    ids.push_back(found.out.substr(start, end - start));
                    start = end == std::string::npos ? found.out.size() : end + 1;
                }
                return ids;
            }
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    Json lastJournalLine()
    {
        const std::string text = test::Sandbox::readFile(sandbox().path("journal.jsonl"));
        const std::size_t end = text.find_last_not_of('\n');
        const std::size_t start = text.rfind('\n', end);
        return *parseJson(text.substr(start == std::string::npos ? 0 : start + 1, end - start));
    }

    std::unique_ptr<test::XvfbDisplay> display_;
};

TEST_F(TraykeyDesktopTest, TheAlertWaitsForAPersonAndReturnPressesOk)
{
    ChildProcess traykey = startTraykey();
    const auto windows = visibleWindowsOf(traykey.pid());
    ASSERT_FALSE(windows.empty()) << "no dialog appeared";
    // The dialog is up and nothing answers it: the tool is still waiting a second later.
    EXPECT_FALSE(traykey.waitUntil(std::chrono::steady_clock::now() + 1s).has_value());

    const auto focused =
        test::runBinary("/usr/bin/xdotool", {"windowfocus", "--sync", windows.back()}, {"DISPLAY=" + display_->name()});
    ASSERT_EQ(focused.status, 0) << focused.err;
    const auto pressed = test::runBinary("/usr/bin/xdotool", {"key", "Return"}, {"DISPLAY=" + display_->name()});
    ASSERT_EQ(pressed.status, 0) << pressed.err;

    const auto outcome = traykey.waitUntil(test::deadlineIn(30s));
    ASSERT_TRUE(outcome.has_value()) << "Return did not answer the alert";
    EXPECT_EQ(outcome->status(), 1);
    EXPECT_EQ(outcome->error, kSentence + "\n");
    const Json alert = lastJournalLine();
    EXPECT_EQ(alert["event"], "alert");
    EXPECT_EQ(alert["message"], "Traykey");
    EXPECT_EQ(alert["informative"], kSentence);
    EXPECT_EQ(alert["answer"], "OK");
}

TEST_F(TraykeyDesktopTest, AScriptedAnswerPressesTheRealButton)
{
    const auto answers = sandbox().writeFile("answers.json", R"([{"alert":"OK"}])");
    const auto pictures = sandbox().makeFolder("pictures");
    ChildProcess traykey =
        startTraykey({"CORVANE_UI_ANSWERS=" + answers.string(), "CORVANE_TEST_SNAPSHOTS=" + pictures.string()});
    const auto outcome = traykey.waitUntil(test::deadlineIn(60s));
    ASSERT_TRUE(outcome.has_value()) << "the scripted answer did not press the dialog's button";
    EXPECT_EQ(outcome->status(), 1);
    EXPECT_EQ(lastJournalLine()["answer"], "OK");
    // The dialog was drawn before it was answered: its picture was taken.
    bool drawn = false;
    for (const auto& entry : std::filesystem::directory_iterator(pictures)) {
        drawn = drawn || (entry.path().extension() == ".png" && entry.file_size() > 0);
    }
    EXPECT_TRUE(drawn);
}

// The alert as a person sees it, in the light and the dark appearance: readable text, whole words, real symbols.
TEST_F(TraykeyDesktopTest, TheAlertReadsInBothAppearances)
{
    std::vector<test::DrawnFault> faults;
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        // Each run its own answers: a run notes in its file the answers it took.
        const auto answers = sandbox().writeFile("answers-" + appearance + ".json", R"([{"alert":"OK"}])");
        const auto pictures = sandbox().makeFolder("pictures-" + appearance);
        std::vector<std::string> settings = test::appearanceSettings(sandbox().root(), appearance);
        settings.push_back("CORVANE_UI_ANSWERS=" + answers.string());
        settings.push_back("CORVANE_TEST_SNAPSHOTS=" + pictures.string());
        ChildProcess traykey = startTraykey(settings);
        ASSERT_TRUE(traykey.waitUntil(test::deadlineIn(60s)).has_value());
        ASSERT_FALSE(test::folderEntries(pictures).empty());
        const auto found = test::lookAtPictures(pictures, appearance);
        faults.insert(faults.end(), found.begin(), found.end());
    }
    test::expectNoFaults(faults);
}

TEST_F(TraykeyDesktopTest, ADisplayLostUnderTheAlertEndsTheToolWithOneSentence)
{
    ChildProcess traykey = startTraykey();
    ASSERT_FALSE(visibleWindowsOf(traykey.pid()).empty()) << "no dialog appeared";

    const std::string name = display_->name();
    display_->kill();

    const auto outcome = traykey.waitUntil(test::deadlineIn(30s));
    ASSERT_TRUE(outcome.has_value()) << "the tool went on without its display";
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::Exited) << "ended by a signal: " << outcome->error;
    EXPECT_EQ(outcome->status(), 1);
    // The tool's own sentence came before its alert; the lost display adds one sentence, and nothing else.
    EXPECT_EQ(
        outcome->error,
        kSentence + "\nThe desktop UI cannot go on: the connection to the display " + name + " was lost.\n");
}

} // namespace
} // namespace cvii::traykey
