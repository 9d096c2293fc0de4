// The built updater in application mode, as the tests that run it as a child set it up: a copy in its bundle inside
// a work folder of the updates folder of a home in the sandbox.
#pragma once

#include <filesystem>

#include "common/UniqueFd.h"
#include "tests/support/Sandbox.h"

namespace cvii::test {

class ApplicationModeTest : public SandboxedTest {
protected:
    // Copies the built updater to executable(), with the channel file of the consumer flavour beside it.
    void SetUp() override;

    std::filesystem::path home() { return sandbox().path("home"); }
    // The work folder the updater is launched with, named by its UUID in home()'s updates folder.
    std::filesystem::path work();
    std::filesystem::path journal() { return sandbox().path("journal.jsonl"); }
    std::filesystem::path executable() { return work() / "Update CVII.app/Contents/MacOS/Update CVII"; }
};

// Holds the update lock of `home` as another updater would, while the answer lives. When it cannot be taken the
// current test fails and the answer is not valid().
UniqueFd holdUpdateLock(const std::filesystem::path& home);

} // namespace cvii::test
