// The one choice of the UI kit's backend (CORVANE_UI_BACKEND) as a windowed program meets it, in a process of its
// own: headless, desktop or auto, with a display present, absent or broken.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/session/UiSession.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ToolRun.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::platform {
namespace {

enum class Display {
    Present,
    Absent,
    Broken, // named, but no server answers there (Xvfb picks the lowest free numbers, never this one)
};

struct ChoiceCase {
    const char* choice; // nullptr: unset
    Display display;
    int status;
    std::string out; // what the probe says draws its windows
    std::string logged; // a part of the one log line about the choice; empty for none
    std::string error; // a part of the one sentence on standard error; empty for none
};

std::vector<std::string> lines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
        start = end + 1;
    }
    return found;
}

class UiBackendChoiceTest : public test::SandboxedTest {};

TEST_F(UiBackendChoiceTest, EachChoiceWithADisplayPresentAbsentOrBroken)
{
    auto present = test::XvfbDisplay::start();
    ASSERT_NE(present, nullptr);

    const std::vector<ChoiceCase> cases = {
        {"headless", Display::Present, 0, "headless\n", "", ""},
        {"headless", Display::Absent, 0, "headless\n", "", ""},
        {"desktop", Display::Present, 0, "desktop\n", "", ""},
        {"desktop", Display::Absent, 1, "", "", "The desktop UI cannot start: no display is available"},
        {"desktop", Display::Broken, 1, "", "", "cannot be opened by GTK"},
        {"auto", Display::Present, 0, "desktop\n", "drawn on the desktop", ""},
        {nullptr, Display::Present, 0, "desktop\n", "drawn on the desktop", ""},
        {"auto", Display::Absent, 0, "headless\n", "not drawn (headless UI): no display is available", ""},
        {"auto", Display::Broken, 0, "headless\n", "cannot be opened by GTK", ""},
        {"gtk", Display::Present, 1, "", "", "CORVANE_UI_BACKEND must be headless, desktop or auto, not \"gtk\"."},
    };
    for (const ChoiceCase& entry : cases) {
        const std::string display = entry.display == Display::Present ? present->name()
            : entry.display == Display::Broken                        ? std::string(":65534")
                                                                      : "";
        SCOPED_TRACE(std::string(entry.choice != nullptr ? entry.choice : "(unset)") + " on \"" + display + "\"");
        std::vector<std::string> environment = {
            "HOME=" + sandbox().path("home").string(),
            "XDG_RUNTIME_DIR=" + sandbox().path("").string(),
            "GDK_BACKEND=x11",
            "GTK_A11Y=none",
        };
        if (entry.choice != nullptr) {
            environment.push_back(std::string("CORVANE_UI_BACKEND=") + entry.choice);
        }
        if (!display.empty()) {
            environment.push_back("DISPLAY=" + display);
        }
        const test::ToolResult result =
            test::runBinary(CVII_SESSION_PROBE, {}, test::withSanitizerEnvironment(environment));
        EXPECT_EQ(result.status, entry.status) << result.err;
        EXPECT_EQ(result.out, entry.out);
        const std::vector<std::string> choiceLines = [&] {
            std::vector<std::string> about;
            for (const std::string& line : lines(result.err, "log: The windows are")) {
                about.push_back(line);
            }
            return about;
        }();
        if (entry.logged.empty()) {
            EXPECT_TRUE(choiceLines.empty()) << result.err;
        } else {
            ASSERT_EQ(choiceLines.size(), 1U) << result.err;
            EXPECT_NE(choiceLines[0].find(entry.logged), std::string::npos) << choiceLines[0];
        }
        if (!entry.error.empty()) {
            ASSERT_FALSE(result.err.empty());
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
            EXPECT_NE(result.err.find(entry.error), std::string::npos) << result.err;
            EXPECT_EQ(result.err.back(), '\n');
            EXPECT_EQ(result.err[result.err.size() - 2], '.');
        }
    }
}

struct ProgramCase {
    const char* program;
    std::vector<std::string> arguments;
    const char* choice;
    std::string sentence; // the last line on standard error
};

// Every windowed program whose UI cannot start (a backend that is none, a desktop without a display) ends with
// status 1 and the session's sentence as the last line on standard error, after whatever it said before (Traykey's
// failure, whose alert it could not show).
TEST_F(UiBackendChoiceTest, EachWindowedProgramEndsWithTheSessionsSentenceWhenItsUiCannotStart)
{
    const std::string noBackend = "CORVANE_UI_BACKEND must be headless, desktop or auto, not \"gtk\".";
    const std::string noDisplay =
        "The desktop UI cannot start: no display is available: neither DISPLAY nor WAYLAND_DISPLAY is set.";
    const std::vector<ProgramCase> cases = {
        {CVII_CORVANEII_BIN, {}, "gtk", noBackend},
        {CVII_CORVANEII_BIN, {"--self-test-menu"}, "desktop", noDisplay},
        {CVII_UPDATER_BIN, {}, "desktop", noDisplay},
        {CVII_INSTALLER_BIN, {}, "gtk", noBackend},
        {CVII_TRAYKEY_BIN, {"--open"}, "desktop", noDisplay},
    };
    for (const ProgramCase& entry : cases) {
        SCOPED_TRACE(std::string(entry.program) + " with " + entry.choice);
        const std::vector<std::string> environment = {
            "HOME=" + sandbox().path("home").string(),
            "XDG_RUNTIME_DIR=" + sandbox().path("").string(),
            "GDK_BACKEND=x11",
            "GTK_A11Y=none",
            std::string("CORVANE_UI_BACKEND=") + entry.choice,
        };
        const test::ToolResult result =
            test::runBinary(entry.program, entry.arguments, test::withSanitizerEnvironment(environment));
        EXPECT_EQ(result.status, 1) << result.err;
        ASSERT_FALSE(result.err.empty());
        const std::size_t lastLine = result.err.rfind('\n', result.err.size() - 2);
        EXPECT_EQ(result.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1), entry.sentence + "\n");
    }
}

} // namespace
} // namespace cvii::platform
