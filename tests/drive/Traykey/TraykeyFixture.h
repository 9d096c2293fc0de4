// A runtime folder, a drive world and a fake launchctl for Traykey, in-process or as the built tool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/Json.h"
#include "tests/support/Sandbox.h"

namespace cvii::test {

class TraykeyFixture : public SandboxedTest {
protected:
    TraykeyFixture()
    {
        root_ = sandbox().makeFolder("home/Library/Application Support/Corvane II/Runtime");
        sandbox().writeFile("launchctl.log", "");
        setLaunchctl("exit 0\n");
    }

    const std::filesystem::path& root() const { return root_; }

    // The fake launchctl logs its arguments, one run a line, then runs `rest`.
    void setLaunchctl(const std::string& rest)
    {
        sandbox().writeScript(
            "system/bin/launchctl", "echo \"$*\" >> '" + sandbox().path("launchctl.log").string() + "'\n" + rest);
    }
    std::filesystem::path launchctl() { return sandbox().path("system/bin/launchctl"); }

    void configure(const std::string& json) { sandbox().writeFile(root_.string() + "/config.json", json); }
    void makeControlLock() { sandbox().writeFile(root_.string() + "/watcher.lock", ""); }

    // A world whose drives are `drives` (JSON text), with "sr0" to "sr3" in its device folder.
    std::filesystem::path world(const std::string& drives)
    {
        for (const char* name : {"sr0", "sr1", "sr2", "sr3"}) {
            sandbox().writeFile(std::string("dev/") + name, "");
        }
        world_ = sandbox().writeFile(
            "world.json",
            R"({"dev":")" + sandbox().path("dev").string() + R"(","log":")" + sandbox().path("tray.log").string() +
                R"(","drives":)" + drives + "}");
        return world_;
    }
    const std::filesystem::path& worldFile() const { return world_; }

    std::string trayLog()
    {
        const auto path = sandbox().path("tray.log");
        return std::filesystem::exists(path) ? Sandbox::readFile(path) : std::string();
    }
    std::string launchctlLog() { return Sandbox::readFile(sandbox().path("launchctl.log")); }
    bool exists(std::string_view name) const { return std::filesystem::exists(root_ / name); }
    std::string runtimeFile(std::string_view name) const { return Sandbox::readFile(root_ / name); }

private:
    std::filesystem::path root_;
    std::filesystem::path world_;
};

} // namespace cvii::test
