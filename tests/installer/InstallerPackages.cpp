/*
 * Builds throwaway installer bundles on disk for tests and reads back what running them leaves
 * behind. writePackage lays out an outer installer app with a payload folder holding a manifest,
 * an inner application and the placeholder files that the chosen layout calls for. Sealing is a
 * separate step, done once the tree is complete, so a test can alter files between the two. The
 * inner application is a shell script that records its launch under HOME, and linesOf turns those
 * records into lines to compare.
 */
#include "tests/installer/InstallerPackages.h"

#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/ToolRun.h"

namespace cvii::installer::test {

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = CVII_SIGNING_FIXTURES;

// Arguments are written one per line, so a launch with none still leaves a single blank line. The
// environment comes from /proc, where entries are NUL-separated, hence the tr. A test picks the
// outcome beforehand through packaged-status: no file exits 0, "3" exits 3, and "kill" makes the
// shell end by SIGKILL, so the parent sees a signal instead of an exit code.
const char* const kPackagedExecutable = R"(printf '%s\n' "$@" > "$HOME/packaged-arguments"
tr '\0' '\n' < /proc/$$/environ > "$HOME/packaged-environment"
status=0
if [ -f "$HOME/packaged-status" ]; then status=$(cat "$HOME/packaged-status"); fi
if [ "$status" = kill ]; then kill -9 $$; fi
exit "$status"
)";

std::string plist(const std::string& executable, const std::string& identifier)
{
    return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n<key>CFBundleExecutable</key><string>" +
        executable + "</string>\n<key>CFBundleIdentifier</key><string>" + identifier +
        "</string>\n<key>CFBundleVersion</key><string>120</string>\n</dict></plist>\n";
}

const std::vector<std::string> kFirstLaunchItems = {
    "Bootstrap/bootstrap_cli.py",
    "Bootstrap/install_fresh.py",
    "bootstrap-manifest.json",
    "aarch64-manifest.json",
    "x86_64-manifest.json",
    "Engines/aarch64/python/bin/python3.12",
    "Engines/x86_64/python/bin/python3.12",
    "Payload/Runtime/Tools/ffmpeg",
    "Payload/Runtime/Tools/ffprobe",
    "Payload/Runtime/Tools/ddrescue",
    "Third Party Notices/README.txt",
};

} // namespace

// Paths are relative to the payload folder. The application executable is in every layout; Archive
// adds two entries, Folder adds the first-launch list, and Both takes both branches, giving 1 + 2
// + 11 = 14 items.
std::vector<std::string> requiredItems(Layout layout)
{
    std::vector<std::string> items = {"Corvane II.app/Contents/MacOS/CorvaneII"};
    if (layout == Layout::Archive || layout == Layout::Both) {
        items.emplace_back("Corvane II.app/Contents/Resources/First Launch.zip");
        items.emplace_back("Corvane II.app/Contents/Resources/Open Source Notices/README.txt");
    }
    if (layout == Layout::Folder || layout == Layout::Both) {
        for (const std::string& item : kFirstLaunchItems) {
            items.push_back("Corvane II.app/Contents/Resources/First Launch/" + item);
        }
    }
    if (layout == Layout::Legacy) {
        for (const char* item :
             {"install_fresh.py", "Runtime/autorip.py", "Runtime/first_run.py", "Base Theme/build-profile.json"}) {
            items.emplace_back(item);
        }
    }
    return items;
}

fs::path writePackage(
    const cvii::test::Sandbox& sandbox,
    const std::string& relative,
    Layout layout,
    std::string_view manifest,
    const fs::path& executable)
{
    const std::string root = relative + "/Install Corvane II Beta.app";
    sandbox.writeFile(root + "/Contents/Info.plist", plist("Install Corvane II Beta", "corvanesuite.beta-installer"));
    const fs::path installerExecutable = sandbox.path(root + "/Contents/MacOS/Install Corvane II Beta");
    if (executable.empty()) {
        sandbox.writeScript(root + "/Contents/MacOS/Install Corvane II Beta", "exit 0\n");
    } else {
        fs::create_directories(installerExecutable.parent_path());
        std::error_code linked;
        // A hard link avoids duplicating the binary, but cannot span filesystems, so any link
        // error falls back to a real copy.
        fs::create_hard_link(executable, installerExecutable, linked);
        if (linked) {
            fs::copy_file(executable, installerExecutable);
        }
    }
    const std::string payload = root + "/Contents/Resources/Beta Payload";
    sandbox.writeFile(payload + "/preview-information.json", manifest);
    const std::string application = payload + "/Corvane II.app";
    sandbox.writeFile(application + "/Contents/Info.plist", plist("CorvaneII", "corvanesuite.mac"));
    sandbox.writeScript(application + "/Contents/MacOS/CorvaneII", kPackagedExecutable);
    for (const std::string& item : requiredItems(layout)) {
        const fs::path path = sandbox.path(payload + "/" + item);
        // The application executable also appears in the required items; without this check its
        // script would be overwritten by placeholder text.
        if (!fs::exists(path)) {
            sandbox.writeFile(payload + "/" + item, "# " + item + "\n");
        }
    }
    return sandbox.path(root);
}

fs::path payloadOf(const fs::path& installer)
{
    return installer / "Contents/Resources/Beta Payload";
}

fs::path packagedApplication(const fs::path& installer)
{
    return payloadOf(installer) / "Corvane II.app";
}

void seal(const fs::path& bundle, const std::string& identifier)
{
    const cvii::test::ToolResult sealed = cvii::test::runBinary(
        CVII_CODESIGN_TOOL,
        {"--sign", (kFixtures / "test-key.pem").string(), "--identifier", identifier, bundle.string()});
    // A fatal assertion returns from this function only, so callers carry on after a failed seal.
    ASSERT_EQ(sealed.status, 0) << sealed.err;
}

void sealPackage(const fs::path& installer)
{
    // The application lies inside the installer, so it goes first and the outer seal is made over
    // its final contents.
    seal(packagedApplication(installer), "corvanesuite.mac");
    seal(installer, "corvanesuite.beta-installer");
}

std::vector<std::string> linesOf(const fs::path& file)
{
    std::vector<std::string> lines;
    // A file that cannot be opened yields an empty list, the same as an empty file.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<fs::path> stagingFoldersIn(const fs::path& folder)
{
    std::vector<fs::path> found;
    // With the error code, a folder that cannot be opened gives no entries instead of throwing.
    // Subfolders are not searched, and the order of results is unspecified.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(".CVII-install-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

} // namespace cvii::installer::test
