// A resources folder in the sandbox whose interpreter is a shell script: it notes every run's arguments and then
// does what the test's scenario says (exit statuses, lines on standard error, waits, ignored signals).
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "main/setup/UpgradeToolRun.h"
#include "platform/testing/RecordingLog.h"
#include "tests/support/Sandbox.h"

namespace cvii::test {

class FakeUpgradeToolTest : public SandboxedTest {
protected:
    FakeUpgradeToolTest()
    {
        resources_ = sandbox().makeFolder("resources/First Launch");
        home_ = sandbox().makeFolder("home");
        app_ = sandbox().path("Corvane II.app");
        runs_ = sandbox().path("runs.log");
        scenario_ = sandbox().path("scenario.sh");
        setScenario("exit 0");
        // One line per run: every argument followed by the unit separator (so blanks inside paths survive).
        sandbox().writeScript(
            "resources/First Launch/Engines/x86_64/python/bin/python3.12",
            "printf '%s\\037' \"$@\" >> '" + runs_.string() + "'\nprintf '\\n' >> '" + runs_.string() + "'\n. '" +
                scenario_.string() + "'\n");
    }

    // The shell text the fake tool runs after noting its arguments (in the same shell: `exit N` ends the tool).
    void setScenario(std::string_view body) { sandbox().writeFile("scenario.sh", body); }
    // A scenario step that copies `bytes` to the tool's standard error, exactly.
    std::string errorBytes(std::string_view bytes)
    {
        const auto file = sandbox().writeFile("stderr-" + std::to_string(++files_) + ".bin", bytes);
        return "cat '" + file.string() + "' >&2\n";
    }

    // The arguments of every run so far, oldest first.
    std::vector<std::vector<std::string>> runs() const
    {
        std::vector<std::vector<std::string>> result;
        if (!std::filesystem::exists(runs_)) {
            return result;
        }
        std::istringstream lines(Sandbox::readFile(runs_));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> arguments;
            std::string argument;
            for (const char c : line) {
                if (c == '\037') {
                    arguments.push_back(argument);
                    argument.clear();
                } else {
                    argument.push_back(c);
                }
            }
            result.push_back(arguments);
        }
        return result;
    }

    setup::UpgradeToolSettings settings(bool reportSpace)
    {
        return setup::UpgradeToolSettings{app_, reportSpace, log_, relay_};
    }

    // The fixed part of every run's arguments for `mode`.
    std::vector<std::string> baseArguments(std::string_view mode) const
    {
        return {
            "-E",
            "-s",
            "-B",
            (resources_ / "Bootstrap/upgrade_cli.py").string(),
            "--home",
            home_.string(),
            "--resources",
            resources_.string(),
            "--app",
            app_.string(),
            "--architecture",
            "x86_64",
            "--mode",
            std::string(mode),
        };
    }

    std::filesystem::path resources_;
    std::filesystem::path home_;
    std::filesystem::path app_;
    platform::RecordingLog log_{"corvanesuite.mac", "Upgrade"};
    std::ostringstream relay_;

private:
    std::filesystem::path runs_;
    std::filesystem::path scenario_;
    int files_ = 0;
};

} // namespace cvii::test
