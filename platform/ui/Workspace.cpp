#include "platform/ui/Workspace.h"

#include <cctype>
#include <string>
#include <utility>

#include "common/Json.h"
#include "common/Process.h"
#include "platform/system/SystemPrograms.h"

namespace cvii::platform {

namespace {

bool startOpener(std::string argument)
{
    ProcessSpec spec;
    spec.executable = systemProgramPath(SystemProgram::XdgOpen);
    spec.arguments = {std::move(argument)};
    auto child = ChildProcess::start(spec);
    if (!child) {
        return false;
    }
    reapInBackground(std::move(child).value());
    return true;
}

} // namespace

bool openURL(std::string_view url, UiJournal& journal)
{
    journal.record(ui_event::kWorkspaceOpen, OrderedJson{{"url", std::string(url)}});
    return startOpener(std::string(url));
}

bool openFile(const std::filesystem::path& path, UiJournal& journal)
{
    journal.record(ui_event::kWorkspaceOpen, OrderedJson{{"url", fileURL(path)}});
    return startOpener(path.string());
}

std::string fileURL(const std::filesystem::path& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path.string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

} // namespace cvii::platform
