/*
 * Tests what happens around an update run: the argument and channel file checks that let a launch
 * through, the lock that keeps a second run out, the result file, and the removal of old work
 * folders. A second group covers the stricter argument check for an isolated self-test. Each
 * fixture lays out its folders in a sandbox during SetUp and hands them to the checked functions
 * as parameters. A test then starts from an accepted layout and breaks one detail, so a refusal
 * points at that detail.
 */
#include "updater/UpdateLaunch.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "common/Json.h"
#include "tests/support/Sandbox.h"
#include "updater/UpdateError.h"

namespace cvii::updater {
namespace {

namespace fs = std::filesystem;

// Well-formed on its own, but not enough to be accepted: the launch check also wants a folder of
// this name, which SetUp creates.
constexpr const char* kLaunchUuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

class UpdateLaunchTest : public test::SandboxedTest {
protected:
    // The work folder has to sit directly under what updatesFolder() returns for this home, since
    // the refusal cases rely on that parent being the accepted one.
    void SetUp() override
    {
        home = sandbox().makeFolder("home");
        updates = updatesFolder(home);
        fs::create_directories(updates / kLaunchUuid);
        bundle = sandbox().path("Update CVII.app");
        writeChannel(R"({"flavor":"developer","download_key":"k"})");
    }

    // Replaces the channel file, so a test can call it again to override the one from SetUp. The
    // path repeats the bundle name set there; both have to change together.
    void writeChannel(const std::string& text)
    {
        sandbox().writeFile("Update CVII.app/Contents/Resources/UpdateChannel.json", text);
    }

    // Takes the arguments without the program name in front, unlike the isolated test arguments
    // further down, where entry 0 is the program.
    std::optional<UpdateLaunch> launch(const std::vector<std::string>& arguments)
    {
        return checkUpdateLaunch(arguments, home, bundle);
    }

    std::string work() const { return (updates / kLaunchUuid).string(); }

    fs::path home;
    fs::path updates;
    fs::path bundle;
};

TEST_F(UpdateLaunchTest, AcceptsTheFourArguments)
{
    // The trailing "/." names the same folder. The path comparison below goes element by element,
    // so it passes only if the check returns the folder without that last element.
    const auto checked = launch({"--build", "123", "--work", work() + "/."});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->requested, 123);
    EXPECT_EQ(checked->work, updates / kLaunchUuid);
    EXPECT_EQ(checked->edition, "developer");
    EXPECT_EQ(checked->accessKey, "k");
}

TEST_F(UpdateLaunchTest, RefusesOtherArguments)
{
    // This folder exists and has a valid name, so its row fails for its parent and not for being
    // missing.
    fs::create_directories(sandbox().path("elsewhere/Updates.noindex") / kLaunchUuid);
    fs::create_directories(updates / "not-a-uuid");
    // Both the link's name and its target would pass as a work folder, which leaves being a link
    // as the reason for refusal.
    fs::create_symlink(updates / kLaunchUuid, updates / "0A000000-0000-0000-0000-000000000000");
    // The first rows cover the form of the arguments: a build with a leading zero, a build of ten
    // digits, the two options swapped, one argument too many and one too few. The others cover the
    // work folder.
    const std::vector<std::vector<std::string>> refused = {
        {"--build", "0123", "--work", work()},
        {"--build", "1234567890", "--work", work()},
        {"--work", work(), "--build", "1"},
        {"--build", "1", "--work", work(), "extra"},
        {"--build", "1", "--work"},
        {"--build", "1", "--work", (sandbox().path("elsewhere/Updates.noindex") / kLaunchUuid).string()},
        {"--build", "1", "--work", (updates / "not-a-uuid").string()},
        {"--build", "1", "--work", (updates / "0A000000-0000-0000-0000-000000000000").string()},
        {"--build", "1", "--work", (updates / "11111111-2222-3333-4444-555555555555").string()}, // missing
    };
    for (const auto& arguments : refused) {
        EXPECT_FALSE(launch(arguments)) << ::testing::PrintToString(arguments);
    }
}

TEST_F(UpdateLaunchTest, RefusesAWrongChannelFile)
{
    // The flavor is matched by case and by type, and text that is no JSON object, or no JSON,
    // gives an ordinary refusal.
    for (const char* channel : {R"({"flavor":"Consumer"})", R"({"flavor":1})", R"({})", "[]", "broken"}) {
        writeChannel(channel);
        EXPECT_FALSE(launch({"--build", "1", "--work", work()})) << channel;
    }
    // A download key of the wrong type counts as no key and does not refuse the launch, unlike a
    // wrong flavor.
    writeChannel(R"({"flavor":"consumer","download_key":5})");
    const auto checked = launch({"--build", "1", "--work", work()});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->accessKey, std::nullopt);
}

TEST_F(UpdateLaunchTest, LockKeepsASecondRunOutAndIsNotInherited)
{
    Result<UniqueFd> first = takeUpdateLock(updates);
    ASSERT_TRUE(first) << first.error().message;
    // Without close-on-exec, a program started by the updater would inherit the descriptor and
    // could keep the lock held after the updater has closed its own.
    EXPECT_NE(::fcntl(first->get(), F_GETFD) & FD_CLOEXEC, 0);
    // Asked from the same process and still refused. Record locks taken with fcntl would not give
    // this, as they never conflict within one process.
    const Result<UniqueFd> second = takeUpdateLock(updates);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, kUpdateAlreadyRunning);
    // Overwriting the result destroys the descriptor it held, which closes the file and frees the
    // lock for the next line.
    first = Error{};
    EXPECT_TRUE(takeUpdateLock(updates));
}

TEST_F(UpdateLaunchTest, LockThroughALinkCannotBePrepared)
{
    // The link dangles on purpose: an open that followed it with permission to create would make
    // the target appear, which the last expectation rules out.
    fs::create_symlink(sandbox().path("target"), updates / "update.lock");
    const Result<UniqueFd> lock = takeUpdateLock(updates);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().domain, kUpdateErrorDomain);
    EXPECT_EQ(lock.error().message, kUpdatePrepareFailed);
    EXPECT_FALSE(fs::exists(sandbox().path("target")));
}

TEST_F(UpdateLaunchTest, ResultAndCleanUp)
{
    const fs::path folder = updates / kLaunchUuid;
    // writeFile() takes a path relative to the sandbox root, hence the conversion.
    sandbox().writeFile(fs::relative(folder / "update.zip", sandbox().root()).string(), "zip");
    fs::create_directories(folder / "Verified/Corvane II.app");
    fs::create_symlink(home, folder / "Verified/home-link");
    // The result is recorded before the clean-up and read after it, so this also shows that
    // result.json outlives clearUpdateWork().
    recordUpdateResult(folder, "failed", "It failed.", 42);
    clearUpdateWork(folder);
    EXPECT_FALSE(fs::exists(folder / "update.zip"));
    EXPECT_FALSE(fs::exists(folder / "Verified"));
    EXPECT_TRUE(fs::exists(home)); // the link was removed, not followed
    const Result<Json> result = parseJsonObject(test::Sandbox::readFile(folder / "result.json"));
    ASSERT_TRUE(result);
    // Whole objects are compared, so an extra or missing member fails as well.
    EXPECT_EQ(*result, Json({{"state", "failed"}, {"message", "It failed."}, {"build", 42}}));
}

TEST_F(UpdateLaunchTest, StaleWorkIsRemovedOnlyWhenNoUpdaterHoldsTheLock)
{
    // A link with a UUID for its name counts as stale work and goes; keep.txt below has no such
    // name and stays.
    fs::create_symlink(home, updates / "0A000000-0000-0000-0000-000000000000");
    sandbox().writeFile(fs::relative(updates / "keep.txt", sandbox().root()).string(), "x");
    {
        // The inner scope sets how long the lock is held. While it is, the removal leaves
        // everything in place; after the brace the same call may delete.
        Result<UniqueFd> held = takeUpdateLock(updates);
        ASSERT_TRUE(held);
        removeStaleUpdateWork(updates);
        EXPECT_TRUE(fs::exists(updates / kLaunchUuid));
    }
    removeStaleUpdateWork(updates);
    EXPECT_FALSE(fs::exists(updates / kLaunchUuid));
    EXPECT_FALSE(fs::is_symlink(updates / "0A000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(fs::exists(home / "Library")); // the link's target was not followed
    EXPECT_TRUE(fs::exists(updates / "keep.txt"));
    EXPECT_TRUE(fs::exists(updates / "update.lock"));
}

class IsolatedUpdateTestArguments : public test::SandboxedTest {
protected:
    void SetUp() override
    {
        temporary = sandbox().makeFolder("tmp");
        realHome = sandbox().makeFolder("real-home");
        home = sandbox().makeFolder("tmp/home");
    }

    // Positions matter, because tests overwrite entries by index: 2 is the home, 3 the work
    // folder, 5 the build, 6 the origin. The "none" at 7 comes back as an absent access key.
    std::vector<std::string> arguments(const std::string& testHome, const std::string& origin)
    {
        return {
            "Update CVII",
            "--self-test-update",
            testHome,
            testHome + "/work",
            "developer",
            "7",
            origin,
            "none",
            (temporary / "result.json").string()};
    }

    Result<IsolatedUpdateTest> check(const std::vector<std::string>& args)
    {
        return checkIsolatedUpdateTest(args, temporary, realHome);
    }

    fs::path temporary;
    fs::path realHome;
    fs::path home;
};

TEST_F(IsolatedUpdateTestArguments, AcceptsAnIsolatedHomeAndLoopbackOrigin)
{
    const auto checked = check(arguments(home.string(), "http://127.0.0.1:8123"));
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(checked->home, home);
    EXPECT_EQ(checked->work, home / "work");
    EXPECT_EQ(checked->requested, 7);
    EXPECT_EQ(checked->fixtureOrigin, "http://127.0.0.1:8123");
    EXPECT_EQ(checked->accessKey, std::nullopt);
}

TEST_F(IsolatedUpdateTestArguments, RefusesAnythingNotIsolated)
{
    // The three folders and links have to exist before the check runs, since it judges where a
    // path leads and not only its text.
    fs::create_symlink(realHome, temporary / "link-to-real-home");
    fs::create_symlink(temporary, sandbox().path("tmp-link"));
    fs::create_directories(temporary / "real");
    // The home must lie below the temporary folder, so the folder itself is refused too. The
    // origin rows show that a trailing slash, https, the name localhost, a path or a user part
    // each rule an address out.
    const std::vector<std::vector<std::string>> refused = {
        // A link inside the temporary folder to the real home: its text lies inside, its target does not.
        arguments((temporary / "link-to-real-home").string(), "http://127.0.0.1:8123"),
        // The temporary folder through an unresolved link.
        arguments((sandbox().path("tmp-link") / "home").string(), "http://127.0.0.1:8123"),
        arguments(temporary.string(), "http://127.0.0.1:8123"),
        arguments(realHome.string(), "http://127.0.0.1:8123"),
        arguments(home.string(), "http://127.0.0.1:8123/"),
        arguments(home.string(), "https://127.0.0.1:8123"),
        arguments(home.string(), "http://localhost:8123"),
        arguments(home.string(), "http://127.0.0.1:8123/api"),
        arguments(home.string(), "http://user@127.0.0.1:8123"),
    };
    for (const auto& args : refused) {
        const auto checked = check(args);
        ASSERT_FALSE(checked) << ::testing::PrintToString(args);
        EXPECT_EQ(checked.error().message, kIsolatedTestNotIsolated) << ::testing::PrintToString(args);
    }
    // Still inside the temporary folder, but outside the test home, which is not enough for the
    // work folder.
    auto outsideWork = arguments(home.string(), "http://127.0.0.1:8123");
    outsideWork[3] = (temporary / "work").string();
    EXPECT_FALSE(check(outsideWork));
    auto badBuild = arguments(home.string(), "http://127.0.0.1:8123");
    badBuild[5] = "07";
    EXPECT_FALSE(check(badBuild));
    // Eight entries in place of nine: a malformed list has its own message, distinct from the one
    // for paths and origins that are not isolated.
    auto shortList = arguments(home.string(), "http://127.0.0.1:8123");
    shortList.pop_back();
    const auto checked = check(shortList);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, kIsolatedTestInvalid);
}

} // namespace
} // namespace cvii::updater
