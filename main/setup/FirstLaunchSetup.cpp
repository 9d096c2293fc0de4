/*
 * Carries a home folder from the decision that it needs setup to the exit status of the engine's
 * bootstrap tool. initializeFirstLaunch sets the order: a home that needs nothing returns before
 * any program is started; otherwise the bundle is verified, a zipped copy is unpacked, and
 * runBootstrapTool works on the resulting folder. The first step that fails ends the sequence with
 * its error. The unpacker and the bootstrap tool both run through runProcess with the same stop
 * handle, so one request reaches whichever is running.
 */
#include "main/setup/FirstLaunchSetup.h"

#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "common/CodeSignature.h"
#include "common/Files.h"
#include "common/Process.h"
#include "main/setup/FirstLaunchRule.h"
#include "main/setup/UpgradeResources.h"

namespace cvii::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBootstrapTool = "Bootstrap/bootstrap_cli.py";
// These two exit statuses keep their number as the error code, and other failures share code 4:
// status 20 gives error 20, while status 7 gives error 4 with the 7 only in the message.
constexpr int kToolNoStorage = 20;
constexpr int kToolCannotWrite = 21;

Error setupError(int code, std::string message)
{
    return Error{"CVII.Setup", code, std::move(message)};
}

bool hasEntry(const fs::path& path)
{
    return fileEntryAt(path) != FileEntry::Absent;
}

// A regular file (reached through any links) that this process may execute.
bool isExecutableFile(const fs::path& path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Removes the temporary unpack folder when setup leaves, whichever way.
class UnpackFolder {
public:
    explicit UnpackFolder(fs::path folder)
        : folder_(std::move(folder))
    {
    }
    // Not copyable, because the copy's destructor would remove the folder while the original is
    // still in use.
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;
    ~UnpackFolder() { removeFolderTree(folder_); }

    const fs::path& path() const { return folder_; }

private:
    fs::path folder_;
};

Status runBootstrapTool(
    const fs::path& root, const fs::path& home, const FirstLaunchTools& tools, const fs::path& bundle)
{
    // The interpreter is started directly and so must be executable; the tool is a script that the
    // interpreter reads, so its presence is enough.
    if (!isExecutableFile(root / kEngineInterpreter) || !hasEntry(root / kBootstrapTool)) {
        return setupError(3, "The first-launch resources lack the engine's interpreter or its bootstrap tool.");
    }
    ProcessSpec spec;
    spec.executable = root / kEngineInterpreter;
    spec.arguments = bootstrapToolArguments(root, home, bundle);
    // The tool leads a group of its own, so that it ends with everything it started when setup is stopped. A
    // terminal is not passed on: the tool's group would be a background job of it.
    spec.input.kind = ::isatty(STDIN_FILENO) != 0 ? ProcessInput::Kind::Null : ProcessInput::Kind::Inherit;
    // Output and errors are both discarded, which leaves the exit status as the tool's only report
    // to this code.
    spec.output.kind = ProcessOutput::Kind::Null;
    spec.error.kind = ProcessOutput::Kind::Null;
    spec.ownProcessGroup = true;
    spec.stop = tools.stop;
    auto outcome = runProcess(spec);
    if (!outcome) {
        return std::move(outcome).error();
    }
    const int status = outcome->status();
    if (status == 0) {
        return {};
    }
    if (status == kToolNoStorage) {
        return setupError(kToolNoStorage, "There is not enough storage to finish setup.");
    }
    if (status == kToolCannotWrite) {
        return setupError(kToolCannotWrite, "This account cannot write the setup files.");
    }
    return setupError(4, "The bootstrap tool failed with status " + std::to_string(status) + ".");
}

} // namespace

Result<fs::path> verifiedBootstrapResources(const platform::Bundle& bundle, const FirstLaunchTools& tools)
{
    if (!hasResourcesFolder(bundle)) {
        return setupError(1, "The application has no resources folder.");
    }
    // The whole bundle is checked, not just the resource, and before a path is returned, so a
    // caller gets one only after the check has passed.
    auto intact = isSignatureIntact(SignatureTool{tools.codesign, std::nullopt}, bundle.bundlePath);
    // Two levels of failure: no value means the check itself could not be carried out, while a
    // value of false means it ran and rejected the bundle.
    if (!intact) {
        return std::move(intact).error();
    }
    if (!*intact) {
        return setupError(2, "The application's code signature is not valid.");
    }
    for (const char* name : {"First Launch.zip", "First Launch"}) {
        if (hasEntry(bundle.resourcePath / name)) {
            return bundle.resourcePath / name;
        }
    }
    return setupError(3, "The application carries no first-launch resources.");
}

std::vector<std::string> bootstrapToolArguments(const fs::path& root, const fs::path& home, const fs::path& bundle)
{
    // To Python, -E ignores its environment variables, -s leaves out the user's site-packages and
    // -B writes no bytecode files. The last matters when the root is the folder inside the bundle,
    // where cache files would be additions to signed contents.
    return {
        "-E",
        "-s",
        "-B",
        (root / kBootstrapTool).string(),
        "--resources",
        root.string(),
        "--home",
        home.string(),
        "--app",
        bundle.string(),
        "--architecture",
        "x86_64",
    };
}

Status initializeFirstLaunch(const platform::Bundle& bundle, const fs::path& home, const FirstLaunchTools& tools)
{
    if (!isFirstLaunchNeeded(home)) {
        return {};
    }
    auto resources = verifiedBootstrapResources(bundle, tools);
    if (!resources) {
        return std::move(resources).error();
    }
    // The plain folder is used in place inside the bundle; only the archive needs a temporary
    // folder.
    if (resources->extension() != ".zip") {
        return runBootstrapTool(*resources, home, tools, bundle.bundlePath);
    }
    auto made = makePrivateFolder(tools.temporaryFolder, "CVII-setup-");
    if (!made) {
        return std::move(made).error();
    }
    // Must stay in scope to the end of the function: the final return runs the bootstrap tool from
    // this folder before the destructor removes it.
    const UnpackFolder folder(std::move(made).value());
    ProcessSpec spec;
    spec.executable = tools.unpacker;
    spec.arguments = {"-x", "-k", resources->string(), folder.path().string()};
    spec.output.kind = ProcessOutput::Kind::Null;
    spec.error.kind = ProcessOutput::Kind::Null;
    spec.stop = tools.stop;
    auto unpacked = runProcess(spec);
    if (!unpacked) {
        return std::move(unpacked).error();
    }
    if (unpacked->status() != 0) {
        return setupError(5, "The first-launch resources could not be unpacked.");
    }
    // The archive has to hold a top-level "First Launch" folder; if it does not, the check in
    // runBootstrapTool gives error 3.
    return runBootstrapTool(folder.path() / "First Launch", home, tools, bundle.bundlePath);
}

} // namespace cvii::setup
