/*
 * Starts the updater either as an isolated test, which performs one update and reports through its
 * streams and a result file, or as a windowed application driven by a delegate. The test branch is
 * taken before any log or UI session is created, so it needs neither. Failures in the test and at
 * session start become exit codes with printed text, while a finished application run answers 0.
 */
#include "updater/UpdaterMain.h"

#include <algorithm>

#include "common/Files.h"
#include "common/Json.h"
#include "common/Paths.h"
#include "platform/core/SyslogLog.h"
#include "platform/session/UiSession.h"
#include "platform/system/Bundle.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "updater/AutomaticUpdateApp.h"
#include "updater/UpdateLaunch.h"
#include "updater/UpdateRun.h"

namespace cvii::updater {

namespace fs = std::filesystem;

int runIsolatedUpdateTest(
    const std::vector<std::string>& argv, Streams& streams, const fs::path& temporary, const fs::path& realHome)
{
    // Each failure below ends here, so the prefix, the line end and exit code 1 stay the same
    // whichever step failed.
    const auto failed = [&](const std::string& description) {
        return printOutcome(
            ToolOutcome{1, "", kIsolatedTestFailedPrefix + description + "\n"}, streams, UnwrittenResult{1, ""});
    };
    Result<IsolatedUpdateTest> test = checkIsolatedUpdateTest(argv, temporary, realHome);
    if (!test) {
        return failed(test.error().message);
    }
    // The values follow the declaration order of UpdateRun's fields; reordering those fields would
    // silently change their meaning here. The final true selects the test form of the apply run.
    const UpdateRun run{
        test->home, test->work, test->edition, test->requested, test->accessKey, test->fixtureOrigin, true};
    UpdateHTTPClient client(test->fixtureOrigin);
    Result<fs::path> reopen = run.perform(client, nullptr, nullptr);
    if (!reopen) {
        return failed(reopen.error().message);
    }
    const OrderedJson result{
        {"reopen_requested", reopen->string()}, {"build", test->requested}, {"real_home_untouched", true}};
    Result<std::string> text = writeJson(result);
    if (!text) {
        return failed(text.error().message);
    }
    // Written before the passed line is printed, so a failed write is reported as a failed test.
    // The mode lets only the owner read and write the file.
    if (Status written = writeFileAtomically(test->resultFile, *text, 0600); !written) {
        return failed(written.error().message);
    }
    return printOutcome(ToolOutcome{0, std::string(kIsolatedTestPassed) + "\n", ""}, streams, UnwrittenResult{1, ""});
}

int runUpdater(const std::vector<std::string>& argv, Streams& streams)
{
    // The flag counts at any position, not just as the first argument.
    if (std::find(argv.begin(), argv.end(), "--self-test-update") != argv.end()) {
        return runIsolatedUpdateTest(argv, streams, temporaryFolder(), homeFolder());
    }
    platform::SyslogLog log("corvanesuite.mac.updater", "Updater");
    Result<platform::UiSession> session = platform::UiSession::start("corvanesuite.mac.updater", log);
    if (!session) {
        return platform::UiSession::printStartFailure(session.error(), streams);
    }
    const Result<platform::Bundle> bundle = platform::Bundle::current();
    // Drops the program name. The empty case is separate because stepping past the beginning of an
    // empty vector is undefined.
    const std::vector<std::string> arguments(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
    // Failing to find the current bundle does not stop the start; the application then receives an
    // empty bundle path.
    AutomaticUpdateApp app(session->kit(), arguments, homeFolder(), bundle ? bundle->bundlePath : fs::path());
    platform::Application& application = session->kit().application();
    application.setDelegate(&app);
    static_cast<void>(application.run());
    // The application object belongs to the session's kit and outlives app, which is destroyed
    // first when this function returns. Clearing the delegate keeps it from holding a dangling
    // pointer in between.
    application.setDelegate(nullptr);
    return 0;
}

} // namespace cvii::updater
