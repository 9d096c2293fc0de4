/*
 * Lays out a copy of the built updater, with its channel file, in a sandboxed work folder before
 * each test, and lets a test hold the update lock itself.
 */
#include "tests/updater/ApplicationModeFixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "common/UpdateWork.h"

namespace cvii::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUuid = "0F8A3C1E-1D2B-4C3D-9E8F-0123456789AB";

} // namespace

void ApplicationModeTest::SetUp()
{
    fs::create_directories(executable().parent_path());
    fs::copy_file(CVII_UPDATER_BINARY, executable());
    sandbox().writeFile(
        (work() / "Update CVII.app/Contents/Resources/UpdateChannel.json")
            .lexically_relative(sandbox().root())
            .string(),
        R"({"flavor":"consumer"})");
}

fs::path ApplicationModeTest::work()
{
    return updatesFolder(home()) / kUuid;
}

UniqueFd holdUpdateLock(const fs::path& home)
{
    UniqueFd held(::open((updatesFolder(home) / "update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(held.valid()) << "the update lock cannot be opened";
    // LOCK_NB makes a lock held elsewhere fail the test at once instead of hanging it. The lock
    // belongs to the open descriptor, so it lasts as long as the returned UniqueFd.
    if (held.valid() && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        ADD_FAILURE() << "the update lock is taken";
        return {};
    }
    return held;
}

} // namespace cvii::test
