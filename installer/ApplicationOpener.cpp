/*
 * Starts a bundle's executable as a detached child. The request is journaled first, so an open
 * that then fails is recorded too; the name comes from Info.plist or the bundle, and the started
 * child goes to the background reaper.
 */
#include "installer/ApplicationOpener.h"

#include <map>
#include <string>
#include <utility>

#include "common/Files.h"
#include "common/Json.h"
#include "common/Process.h"
#include "common/PropertyList.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/Workspace.h"

namespace cvii::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInfoPlistMaxBytes = 1 << 20;

std::string executableName(const fs::path& bundle)
{
    // The fallback when Info.plist cannot be read or lacks the key: "Corvane II.app" gives
    // "Corvane II".
    std::string name = bundle.stem().string();
    const auto bytes = readRegularFile(bundle / "Contents/Info.plist", kInfoPlistMaxBytes, Links::Refuse);
    if (bytes) {
        const auto values = decodeDictionaryStrings(*bytes, {"CFBundleExecutable"}, kInfoPlistMaxBytes);
        if (values) {
            if (const auto found = values->find("CFBundleExecutable"); found != values->end()) {
                name = found->second;
            }
        }
    }
    return name;
}

} // namespace

bool openApplication(const fs::path& bundle, platform::UiJournal& journal)
{
    journal.record(platform::ui_event::kWorkspaceOpen, OrderedJson{{"url", platform::fileURL(bundle)}});
    const std::string name = executableName(bundle);
    // The name must be a single path component, or the joined path could lead out of
    // "Contents/MacOS".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return false;
    }
    ProcessSpec spec;
    spec.executable = bundle / "Contents/MacOS" / name;
    spec.input.kind = ProcessInput::Kind::Null;
    spec.output.kind = ProcessOutput::Kind::Null;
    spec.error.kind = ProcessOutput::Kind::Null;
    spec.ownProcessGroup = true;
    auto child = ChildProcess::start(spec);
    if (!child) {
        return false;
    }
    // Nobody waits for the child here; reaping it keeps it from staying a zombie after it exits.
    reapInBackground(std::move(child).value());
    return true;
}

} // namespace cvii::installer
