/*
 * Runs built programs as child processes, headless or on a private X display, and watches and
 * drives their windows by running xdotool for each question or action. The environment is put
 * together first and handed to the child at its start; later calls work from the child's pid and
 * the window ids that xdotool prints. No window state is kept between calls, so an id can be out
 * of date by the time it is used. A program that does not start or end is recorded as a test
 * failure, while questions about windows answer with an empty value or false. The journal
 * functions at the end make the text of two runs comparable.
 */
#include "tests/support/DesktopProgram.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WaitScale.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kXdotool = "/usr/bin/xdotool";
// windowFrame asks for all of these before it builds a frame, because reading a missing key from
// its map would quietly give 0.
constexpr std::array<const char*, 4> kFrameKeys = {"X", "Y", "WIDTH", "HEIGHT"};

// A final line feed adds no empty line, but an empty line in the middle is kept: "12\n\n34\n"
// gives "12", "" and "34". For a last line without a line feed, `end` is npos and substr cuts the
// oversized count to what is left.
std::vector<std::string> linesIn(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The settings of `launch` on its backend, with its answers file written.
std::vector<std::string> launchEnvironment(const Sandbox& sandbox, ProgramLaunch& launch)
{
    const bool desktop = launch.display != nullptr;
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TZ=UTC"};
    environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
    // The file name depends on the backend, so a headless and a desktop run in one sandbox keep
    // their answers apart.
    if (launch.answers) {
        // A new file each run: the note of answers taken belongs to the one before.
        const fs::path file = sandbox.writeFile(desktop ? "desktop-answers.json" : "answers.json", *launch.answers);
        environment.push_back("CORVANE_UI_ANSWERS=" + file.string());
    }
    // A headless launch ends here, so its `pictures` and `desktopEnvironment` have no effect and
    // its picture folder is not emptied.
    if (!desktop) {
        environment.emplace_back("CORVANE_UI_BACKEND=headless");
        return environment;
    }
    if (launch.pictures) {
        // Pictures of an earlier run would otherwise be counted by picturesOf. Everything under
        // this path is deleted, so it must be a folder kept for pictures alone.
        fs::remove_all(*launch.pictures);
        fs::create_directories(*launch.pictures);
        environment.push_back("CORVANE_TEST_SNAPSHOTS=" + launch.pictures->string());
    }
    environment.insert(environment.end(), launch.desktopEnvironment.begin(), launch.desktopEnvironment.end());
    return desktopSettings(*launch.display, sandbox.root(), std::move(environment));
}

// Where the threads of a program that did not end are, to say why (where gdb is installed; a test machine may lack it).
void printThreads(pid_t pid, const std::string& what)
{
    if (!fs::exists("/usr/bin/gdb")) {
        return;
    }
    ProcessSpec spec;
    spec.executable = "/usr/bin/gdb";
    // With -batch gdb leaves after its command instead of waiting for input, -nx keeps the user's
    // gdb settings out, and 30 limits the frames shown for each thread.
    spec.arguments = {"-p", std::to_string(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"};
    spec.output = ProcessOutput{ProcessOutput::Kind::Capture, 256 * 1024};
    spec.error = ProcessOutput{ProcessOutput::Kind::Null};
    spec.timeLimit = std::chrono::seconds(60);
    const auto traced = runProcess(spec);
    if (traced) {
        // The stacks are added as a non-fatal failure so that they appear in the test's own
        // report. When gdb could not be run, nothing is added here.
        ADD_FAILURE() << what << "'s threads when it did not end:\n" << traced->output;
    }
}

} // namespace

ToolResult xdotool(const XvfbDisplay& display, const std::vector<std::string>& arguments)
{
    // DISPLAY names the test's own X server, so keys and clicks go there and not to the screen of
    // the person running the tests.
    return runBinary(kXdotool, arguments, {"DISPLAY=" + display.name()});
}

ChildProcess startProgram(const Sandbox& sandbox, ProgramLaunch launch)
{
    ProcessSpec spec;
    spec.executable = launch.executable;
    spec.arguments = launch.arguments;
    // launchEnvironment also writes the answers file and empties the picture folder, so this has
    // to come before the child starts.
    spec.environment = withSanitizerEnvironment(launchEnvironment(sandbox, launch));
    spec.output = ProcessOutput{ProcessOutput::Kind::Capture, 64 * 1024};
    spec.error = ProcessOutput{ProcessOutput::Kind::Capture, 64 * 1024};
    auto child = ChildProcess::start(spec);
    // EXPECT_TRUE does not leave the function, so value() is reached after a failed start too. The
    // message is built only on failure, so error() is not asked of a child that started.
    EXPECT_TRUE(child) << launch.executable << ": " << child.error().message;
    return std::move(child).value();
}

std::optional<ProcessOutcome> waitForEnd(ChildProcess& child, const std::string& what, std::chrono::milliseconds limit)
{
    auto ended = child.waitUntil(test::deadlineIn(limit));
    EXPECT_TRUE(ended.has_value()) << what << " did not end";
    return ended;
}

ProgramRun finishProgram(
    ChildProcess& child, const std::string& what, const fs::path& journal, const std::vector<std::string>& leftOut)
{
    // The journal is read only after the child has ended, so the lines it writes on its way out
    // are included.
    const auto ended = waitForEnd(child, what);
    if (!ended) {
        return {}; // the child's destructor ends its group and reaps it
    }
    // All of the standard output comes first and then all of the error output, whatever order the
    // program wrote them in.
    return {ended->status(), ended->output + ended->error, journalWithout(journal, leftOut)};
}

std::optional<ProcessOutcome> stopProgram(ChildProcess& child, const std::string& what, std::chrono::milliseconds limit)
{
    // A signal that could not be sent is recorded as a failure, and the wait below still takes
    // place.
    const Status sent = child.sendSignal(SIGTERM);
    EXPECT_TRUE(sent) << what << ": " << sent.error().message;
    auto ended = waitForEnd(child, what, limit);
    if (!ended) {
        // The stacks have to be taken here, while the child still exists: once the caller drops
        // it, its destructor ends it.
        printThreads(child.pid(), what);
    }
    return ended;
}

std::vector<std::string> desktopSettings(
    const XvfbDisplay& display, const fs::path& scratch, std::vector<std::string> environment)
{
    const fs::path runtime = scratch / "xdg-runtime";
    fs::create_directories(runtime);
    // `replace` sets exactly the owner's rights and removes those of group and others, as the XDG
    // rules ask of a runtime folder. A folder left by an earlier run in the same scratch is reused
    // and gets the same rights.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    environment.insert(
        environment.end(),
        {"DISPLAY=" + display.name(),
         "GDK_BACKEND=x11",
         "GTK_A11Y=none",
         "CORVANE_UI_BACKEND=desktop",
         "XDG_RUNTIME_DIR=" + runtime.string()});
    return environment;
}

std::vector<std::string> visibleWindows(const XvfbDisplay& display, pid_t pid)
{
    const ToolResult found = xdotool(display, {"search", "--onlyvisible", "--pid", std::to_string(pid)});
    // Any other status gives an empty list, so a caller cannot tell a failed xdotool from a
    // process that shows no window.
    return found.status == 0 ? linesIn(found.out) : std::vector<std::string>{};
}

std::string windowName(const XvfbDisplay& display, const std::string& window)
{
    const ToolResult named = xdotool(display, {"getwindowname", window});
    if (named.status != 0) {
        return {};
    }
    std::string name = named.out;
    // Only the one line feed that xdotool adds is taken off; spaces that belong to the name stay,
    // since findWindow compares names exactly.
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::optional<WindowFrame> windowFrame(const XvfbDisplay& display, const std::string& window)
{
    // "WINDOW=123\nX=0\nY=0\nWIDTH=1180\nHEIGHT=960\nSCREEN=0\n"
    const ToolResult read = xdotool(display, {"getwindowgeometry", "--shell", window});
    std::map<std::string, int> values;
    for (const std::string& line : linesIn(read.out)) {
        if (const std::size_t equals = line.find('='); equals != std::string::npos) {
            // For "WIDTH=1180" `equals` is 5, so the key is "WIDTH" and the number is read from
            // position 6. A window partly off the screen can give "X=-20", which atoi reads as
            // -20. The WINDOW and SCREEN lines are stored too but not used.
            values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        }
    }
    const bool complete =
        std::all_of(kFrameKeys.begin(), kFrameKeys.end(), [&](const char* key) { return values.contains(key); });
    if (read.status != 0 || !complete) {
        return std::nullopt;
    }
    return WindowFrame{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

bool raiseWindow(const XvfbDisplay& display, const std::string& window)
{
    return xdotool(display, {"windowraise", window}).status == 0;
}

std::optional<std::string> findWindow(const XvfbDisplay& display, pid_t pid, const std::string& name)
{
    // Each window costs one more xdotool run for its name. When several have the same name, the
    // first in xdotool's order is taken. A window that closes in between gives an empty name and
    // so does not match a real title.
    for (const std::string& window : visibleWindows(display, pid)) {
        if (windowName(display, window) == name) {
            return window;
        }
    }
    return std::nullopt;
}

std::optional<std::string> waitForWindow(
    const XvfbDisplay& display, pid_t pid, const std::string& name, std::chrono::milliseconds limit)
{
    const auto deadline = test::deadlineIn(limit);
    // The time is checked before each look, so no last look is taken once the deadline has passed,
    // but a look already begun is finished and its answer counts.
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto window = findWindow(display, pid, name)) {
            return window;
        }
        // The pause keeps the loop from starting xdotool processes without a break.
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

std::optional<std::string> waitForNewWindow(
    const XvfbDisplay& display, pid_t pid, const std::vector<std::string>& known, std::chrono::milliseconds limit)
{
    const auto deadline = test::deadlineIn(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& window : visibleWindows(display, pid)) {
            // Ids are compared as text, so `known` should come from visibleWindows, taken before
            // the action that opens the new window.
            if (std::find(known.begin(), known.end(), window) == known.end()) {
                return window;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

bool pressKeys(const XvfbDisplay& display, const std::string& window, const std::vector<std::string>& keys)
{
    // The key command below names no window and types into whichever has the focus, so --sync
    // waits until the focus has really moved.
    if (xdotool(display, {"windowfocus", "--sync", window}).status != 0) {
        return false;
    }
    // Each key is a separate xdotool run, and the first that fails stops the rest from being sent.
    // With no keys the window is only focused and the answer is true.
    return std::all_of(
        keys.begin(), keys.end(), [&](const std::string& key) { return xdotool(display, {"key", key}).status == 0; });
}

bool clickInWindow(const XvfbDisplay& display, const std::string& window, int x, int y)
{
    // Move and click are one xdotool run, and --sync holds the click back until the pointer has
    // arrived. --window makes the coordinates count from the window's corner.
    return xdotool(
               display, {"mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y), "click", "1"})
               .status == 0;
}

std::optional<ScreenPicture> grabScreen(
    const XvfbDisplay& display, const fs::path& scratch, int x, int y, int width, int height)
{
    // On a display named ":99", the area at 10,20 is asked for as ":99+10,20". Raw rgb24 output
    // has no header, so the file holds nothing but pixels.
    const ToolResult grabbed = runBinary(
        "/usr/bin/ffmpeg",
        {"-y",
         "-hide_banner",
         "-loglevel",
         "error",
         "-f",
         "x11grab",
         "-video_size",
         std::to_string(width) + "x" + std::to_string(height),
         "-i",
         display.name() + "+" + std::to_string(x) + "," + std::to_string(y),
         "-frames:v",
         "1",
         "-f",
         "rawvideo",
         "-pix_fmt",
         "rgb24",
         scratch.string()});
    if (grabbed.status != 0) {
        return std::nullopt;
    }
    ScreenPicture picture{width, height, Sandbox::readFile(scratch)};
    // A 640 × 480 picture must have 640 * 480 * 3 = 921600 bytes. ScreenPicture::pixel does no
    // check of its own and relies on this size.
    if (picture.rgb.size() != std::size_t(width) * std::size_t(height) * 3) {
        return std::nullopt;
    }
    return picture;
}

std::vector<fs::path> picturesOf(const fs::path& folder, const std::string& title, bool atEnd)
{
    const std::string prefix = atEnd ? "end-" : "";
    const std::string suffix = "-" + title + ".png";
    const auto named = [&](const std::string& name) {
        // The length leaves exactly three characters for the number: "003-Corvane II.png" has 0 +
        // 3 + 15 = 18. That keeps "end-003-Corvane II.png" out when `atEnd` is false, and keeps
        // "003-A-B.png" from passing as a picture of "B". It also keeps the digit check below
        // inside the name.
        if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() != prefix.size() + 3 + suffix.size()) {
            return false;
        }
        return std::all_of(
            name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
            name.begin() + static_cast<std::ptrdiff_t>(prefix.size() + 3),
            [](char c) { return c >= '0' && c <= '9'; });
    };
    std::vector<fs::path> pictures;
    std::error_code error;
    // With an error code, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (named(entry.path().filename().string()) && entry.file_size(error) > 0) {
            pictures.push_back(entry.path());
        }
    }
    // The numbers all have three digits, so text order is number order and the last entry has the
    // highest number.
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

std::string journalWithout(const fs::path& file, const std::vector<std::string>& leftOut)
{
    std::ifstream in(file);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        const bool dropped = std::any_of(leftOut.begin(), leftOut.end(), [&](const std::string& kind) {
            // The closing quote is part of the text compared, so leaving out "script" does not
            // drop a kind such as "scripted". The event has to be the first member of the line,
            // written without spaces.
            return line.rfind(R"({"event":")" + kind + "\"", 0) == 0;
        });
        if (!dropped) {
            kept += line + "\n";
        }
    }
    // A journal that cannot be opened gives an empty text, the same as an empty journal.
    return kept;
}

std::string asOnTheDesktop(std::string journal, const std::vector<BackendDifference>& differences)
{
    // Each difference works on the text the earlier ones left, so the order of the list can
    // matter.
    for (const BackendDifference& difference : differences) {
        std::size_t at = journal.find(difference.headless);
        EXPECT_NE(at, std::string::npos) << "the headless journal has no " << difference.headless << " ("
                                         << difference.why << ")";
        // The search goes on behind the text just put in, so a desktop text that contains the
        // headless one is not replaced again. With "x" to become "xx", "x,x" turns into "xx,x",
        // the search resumes at 2, and the result is "xx,xx".
        for (; at != std::string::npos; at = journal.find(difference.headless, at + difference.desktop.size())) {
            journal.replace(at, difference.headless.size(), difference.desktop);
        }
    }
    return journal;
}

} // namespace cvii::test
