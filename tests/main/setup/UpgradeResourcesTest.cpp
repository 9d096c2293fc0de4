// The verified resources for one job: used in place as a folder, or unpacked into a private temporary folder
// that is gone again afterwards.
#include "main/setup/UpgradeResources.h"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "main/setup/UpgradeToolRun.h"
#include "platform/testing/RecordingLog.h"
#include "tests/support/Sandbox.h"

namespace cvii::setup {
namespace {

namespace fs = std::filesystem;

// withUpgradeResources is given a folder, an archive or an error as its verified path, with a
// shell script in the unpacker's place. The script writes its arguments to unpacker.args and then
// runs unpack.sh, which setUnpack rewrites to choose what is unpacked and how the unpacker ends.
// The tests follow the path handed to the job, whether the job is called at all, and
// temporaryEntries, which must be empty again after each call that could make a temporary folder.
class UpgradeResourcesTest : public test::SandboxedTest {
protected:
    UpgradeResourcesTest()
    {
        temporary_ = sandbox().makeFolder("tmp");
        // The script never opens this file, so its content does not matter.
        archive_ = sandbox().writeFile("Corvane II.app/Contents/Resources/First Launch.zip", "PK");
        // The unpacker notes its arguments and makes what the scenario says in the destination ($4).
        unpacker_ = sandbox().writeScript(
            "bin/ditto",
            "printf '%s\\n' \"$@\" > '" + sandbox().path("unpacker.args").string() + "'\n. '" +
                sandbox().path("unpack.sh").string() + "'\n");
        setUnpack("mkdir \"$4/First Launch\" && printf engine > \"$4/First Launch/marker\"");
    }

    void setUnpack(std::string_view body) { sandbox().writeFile("unpack.sh", body); }

    UpgradeResourceSource source(Result<fs::path> verified)
    {
        // The lambda keeps its own copy of the result, because it is called after this function
        // has returned. temporary_ is read now, so a test that changes it must do so before
        // calling source.
        return UpgradeResourceSource{[verified] { return verified; }, unpacker_, temporary_, log_};
    }

    std::vector<fs::path> temporaryEntries() const
    {
        std::vector<fs::path> entries;
        // Lists direct children only: one unpack folder counts as one entry, however much it
        // contains.
        for (const auto& entry : fs::directory_iterator(temporary_)) {
            entries.push_back(entry.path());
        }
        return entries;
    }

    fs::path temporary_;
    fs::path archive_;
    fs::path unpacker_;
    platform::RecordingLog log_{"corvanesuite.mac", "Upgrade"};
};

TEST_F(UpgradeResourcesTest, FolderIsUsedInPlace)
{
    const fs::path folder = sandbox().makeFolder("Corvane II.app/Contents/Resources/First Launch");
    fs::path seen;
    const auto result = withUpgradeResources<int>(source(folder), [&](const fs::path& resources) -> Result<int> {
        seen = resources;
        // Checked while the job runs, since a temporary folder removed afterwards would not be
        // noticed later.
        EXPECT_TRUE(temporaryEntries().empty());
        return 7;
    });
    EXPECT_EQ(result.value_or(-1), 7);
    EXPECT_EQ(seen, folder);
    // The script writes this file whenever it runs, so its absence shows that nothing was
    // unpacked.
    EXPECT_FALSE(fs::exists(sandbox().path("unpacker.args")));
}

TEST_F(UpgradeResourcesTest, ArchiveIsUnpackedIntoAPrivateFolderRemovedAfterTheJob)
{
    struct Case {
        std::string name;
        Result<int> jobResult;
    };
    const std::vector<Case> cases = {
        {"the job succeeds", 24},
        {"the job fails", Error{"POSIX", 2, "No such file or directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path seen;
        const auto result = withUpgradeResources<int>(source(archive_), [&](const fs::path& resources) {
            seen = resources;
            const auto entries = temporaryEntries();
            EXPECT_EQ(entries.size(), 1U);
            // The job gets the "First Launch" folder made by the unpacker; the private folder is
            // its parent, so that one's permissions are checked.
            struct stat info{};
            EXPECT_EQ(::stat(resources.parent_path().c_str(), &info), 0);
            // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly
            // 0700.
            EXPECT_EQ(info.st_mode & 07777, 0700U);
            EXPECT_EQ(test::Sandbox::readFile(resources / "marker"), "engine");
            return c.jobResult;
        });
        ASSERT_EQ(result.has_value(), c.jobResult.has_value());
        if (result) {
            EXPECT_EQ(*result, 24);
        } else {
            EXPECT_EQ(result.error(), c.jobResult.error());
        }
        EXPECT_EQ(seen.filename(), "First Launch");
        EXPECT_EQ(seen.parent_path().parent_path(), temporary_);
        // The suffix has the form of a random UUID in capitals: the third group starts with 4, the
        // fourth with 8, 9, A or B.
        EXPECT_TRUE(std::regex_match(
            seen.parent_path().filename().string(),
            std::regex("CVII-upgrade-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
        // The destination is the private folder itself, not "First Launch" within it. The script
        // overwrites its notes, so each round sees only its own arguments.
        EXPECT_EQ(
            test::Sandbox::readFile(sandbox().path("unpacker.args")),
            "-x\n-k\n" + archive_.string() + "\n" + seen.parent_path().string() + "\n");
        EXPECT_TRUE(temporaryEntries().empty());
    }
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(UpgradeResourcesTest, UnpackingFailuresLeaveNothingBehindAndNeverCallTheJob)
{
    struct Case {
        std::string name;
        std::string unpack;
        bool removeUnpacker;
        std::string domain;
        int code;
        std::vector<std::string> log;
    };
    // The first case makes the expected folder and still fails, so the exit status decides and not
    // what was unpacked. Death by SIGKILL reads as 128 + 9 = 137. An unpacker that cannot start
    // keeps its system error and logs nothing. That case has to stay last, because the script it
    // removes is not put back.
    const std::vector<Case> cases = {
        {"the unpacker exits 3",
         "mkdir \"$4/First Launch\"; exit 3",
         false,
         "CVII.Upgrade",
         1,
         {"Update resources failed to unpack. Exit status 3."}},
        {"the unpacker dies of a signal",
         "kill -s KILL $$",
         false,
         "CVII.Upgrade",
         1,
         {"Update resources failed to unpack. Exit status 137."}},
        {"the unpacker cannot start", "", true, "POSIX", ENOENT, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        setUnpack(c.unpack);
        if (c.removeUnpacker) {
            fs::remove(unpacker_);
        }
        bool called = false;
        // The job would return a value, so a wrong call would also break the check that the result
        // is an error.
        const auto result = withUpgradeResources<int>(source(archive_), [&](const fs::path&) -> Result<int> {
            called = true;
            return 0;
        });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().domain, c.domain);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_FALSE(called);
        EXPECT_EQ(log_.messages(), c.log);
        EXPECT_TRUE(temporaryEntries().empty());
    }
}

TEST_F(UpgradeResourcesTest, VerificationAndFolderErrorsAreReturnedUnchanged)
{
    bool called = false;
    const auto job = [&](const fs::path&) -> Result<int> {
        called = true;
        return 0;
    };
    // Verification fails before anything is unpacked, and the whole error, message included, must
    // come through.
    const Error refused{"CVII.Setup", 2, "The application's signature is not valid."};
    auto result = withUpgradeResources<int>(source(refused), job);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), refused);

    // No intermediate folders are made for the unpack folder.
    temporary_ = sandbox().path("missing/tmp");
    // The parent "missing" does not exist, so making the unpack folder fails with ENOENT before
    // the unpacker starts.
    result = withUpgradeResources<int>(source(archive_), job);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().domain, "POSIX");
    EXPECT_EQ(result.error().code, ENOENT);
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(sandbox().path("unpacker.args")));
}

TEST_F(UpgradeResourcesTest, ArchiveWithoutTheFolderReachesTheJobAndReadOnlyFoldersAreRemoved)
{
    // Removing an entry needs write permission on the folder that holds it. Mode 500 takes that
    // away from "Other", so an ordinary user can delete "locked" only after the permissions are
    // changed back.
    setUnpack("mkdir -p \"$4/Other/locked\" && chmod 500 \"$4/Other/locked\" \"$4/Other\"");
    std::ostringstream relay;
    const UpgradeToolSettings settings{sandbox().path("Corvane II.app"), false, log_, relay};
    const auto result = withUpgradeResources<int>(source(archive_), [&](const fs::path& resources) {
        EXPECT_FALSE(fs::exists(resources));
        // The path does not exist, so the interpreter below it cannot be started. That ENOENT
        // becomes the job's result, and the folder is still cleared away.
        return runUpgradeTool(settings, resources, sandbox().path("home"), "check", TestMode::Off, {}, false);
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().domain, "POSIX");
    EXPECT_EQ(result.error().code, ENOENT);
    EXPECT_TRUE(temporaryEntries().empty());
}

} // namespace
} // namespace cvii::setup
