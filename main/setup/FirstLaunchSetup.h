// First-launch setup: proving the bundle intact, finding its First Launch resources, and running the engine's
// bootstrap tool with the shipped interpreter for a home folder that needs it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Process.h"
#include "common/Result.h"
#include "platform/system/Bundle.h"

namespace cvii::setup {

// The programs setup runs and where it unpacks. The application passes the system programs' built-in paths.
struct FirstLaunchTools {
    std::filesystem::path codesign; // run as "<codesign> --verify --deep --strict <bundle>"
    std::filesystem::path unpacker; // run as "<unpacker> -x -k <archive> <folder>"
    std::filesystem::path temporaryFolder; // where "CVII-setup-<UUID>" is made for a zipped copy
    // When requested, the unpacker or bootstrap tool still running is ended with everything in its process group,
    // and nothing more is started (the setup then fails with the start error ECANCELED or the tool's status).
    std::shared_ptr<ProcessStop> stop = nullptr;
};

// The bundle's "First Launch.zip", or failing that its "First Launch" folder, once the signature check of the
// whole bundle has exited with 0 (waited for without a limit; its output goes to the null device). Errors,
// domain "CVII.Setup": 1 the bundle has no resources folder, 2 the check exited with another status (or was
// ended by a signal), 3 neither resource exists; or the check's start error. Writes nothing.
Result<std::filesystem::path> verifiedBootstrapResources(const platform::Bundle& bundle, const FirstLaunchTools& tools);

// The bootstrap tool's arguments after the interpreter, for the "First Launch" folder `root`.
std::vector<std::string> bootstrapToolArguments(
    const std::filesystem::path& root, const std::filesystem::path& home, const std::filesystem::path& bundle);

// Nothing when `home` needs no setup. Otherwise verifies the resources, unpacks a zipped copy into a private
// temporary folder (removed again whatever happens), and runs the bootstrap tool with the shipped interpreter,
// waiting for it without a limit. Errors, domain "CVII.Setup": those of the verification; 3 the interpreter is not
// an executable file or the bootstrap tool is missing; 4 the tool exited with a status other than 0, 20 and 21;
// 5 the unpacker exited with a non-zero status; 20 and 21 the tool's own statuses (storage ran out; the account
// cannot write the setup files). A program that cannot be started gives its start error, a temporary folder
// that cannot be made the file system's.
Status initializeFirstLaunch(
    const platform::Bundle& bundle, const std::filesystem::path& home, const FirstLaunchTools& tools);

} // namespace cvii::setup
