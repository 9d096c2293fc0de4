#include "platform/linux/Workspace.h"

#include <string>
#include <thread>

#include "common/Process.h"
#include "platform/linux/SystemPrograms.h"

namespace cvii::platform {

bool openURL(std::string_view url, UiJournal& journal)
{
    journal.record(ui_event::kWorkspaceOpen, OrderedJson{{"url", std::string(url)}});
    ProcessSpec spec;
    spec.executable = systemProgramPath(SystemProgram::XdgOpen);
    spec.arguments = {std::string(url)};
    auto child = ChildProcess::start(spec);
    if (!child) {
        return false;
    }
    // The waiter owns the child from here on, so it never stays a zombie.
    std::thread([child = std::move(child).value()]() mutable {
        static_cast<void>(child.waitUntil(std::nullopt));
    }).detach();
    return true;
}

} // namespace cvii::platform
