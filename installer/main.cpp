#include <optional>
#include <utility>

#include "common/Paths.h"
#include "common/Streams.h"
#include "cvii/BuildSettings.h"
#include "installer/Installer.h"
#include "platform/core/SyslogLog.h"
#include "platform/glib/LibraryMessages.h"
#include "platform/session/UiSession.h"
#include "platform/system/Bundle.h"
#include "platform/system/SystemPrograms.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/Workspace.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    // On the desktop backend GTK logs (a dialog without a parent window, for one): the installer's standard streams
    // carry only its own lines, as on the headless kit.
    cvii::tools::keepLibraryMessagesOffStandardStreams();
    try {
        namespace installer = cvii::installer;
        installer::InstallerSetup setup;
        if (auto bundle = cvii::platform::Bundle::current(); bundle && bundle->inBundle) {
            setup.bundle = bundle->bundlePath;
            setup.resources = bundle->resourcePath;
        }
        setup.home = cvii::homeFolder();
        setup.temporary = cvii::temporaryFolder();
        setup.codesign = cvii::platform::systemProgramPath(cvii::platform::SystemProgram::Codesign);
        setup.spctl = cvii::platform::systemProgramPath(cvii::platform::SystemProgram::Spctl);
        setup.pythonCandidates = installer::pythonCandidates();
        setup.pythonDownloadsURL = cvii::build::kPythonDownloadsURL;

        // The UI session is made only when the first dialog needs it.
        std::optional<cvii::platform::SyslogLog> log;
        std::optional<cvii::platform::UiSession> session;
        setup.interface = [&]() -> cvii::Result<cvii::platform::UiKit*> {
            if (!session) {
                log.emplace("corvanesuite.beta-installer", "Installer");
                auto started = cvii::platform::UiSession::start("corvanesuite.beta-installer", *log);
                if (!started) {
                    return std::move(started).error();
                }
                session.emplace(std::move(started).value());
            }
            return &session->kit();
        };
        // A plain open without arguments (a copy that runs already comes forward instead); the installer ends right
        // after asking, so the instance's end is not watched (the source goes at once and leaves it running). It is
        // asked only from the interactive run, whose session has started.
        setup.openApplication = [&](const std::filesystem::path& application) {
            const cvii::Result<cvii::platform::UiKit*> kit = setup.interface();
            return kit &&
                cvii::platform::openOrReopenApplication(application, (*kit)->mainQueue(), (*kit)->journal(), {})
                    .has_value();
        };
        return installer::runInstaller(cvii::argumentsOf(argc, argv), setup, streams);
    } catch (...) {
        return 1;
    }
}
