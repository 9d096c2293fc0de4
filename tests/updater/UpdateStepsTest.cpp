/*
 * Covers the decisions around an update that need no network: whether the installed build is old
 * enough, whether a download key has the right form, and which sentence the user sees for a lack
 * of space or for an exit status of the apply step. The build check reads an Info.plist that the
 * fixture writes into a sandboxed home. The other functions are called with plain values, and
 * their full sentences are compared, so any change of wording shows up here.
 */
#include "updater/UpdateSteps.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "updater/UpdateError.h"

namespace cvii::updater {
namespace {

constexpr const char* kNoSpace =
    "CVII needs more free space to prepare the update and its rollback copy. Free some space on your Mac, then try "
    "Update again.";

class InstalledBuildTest : public test::SandboxedTest {
protected:
    // Writes just the property list, which is enough for reading the build. The version goes in as
    // text, so a malformed one such as 0119 can be tested, and a second call replaces the first.
    void install(const std::string& version)
    {
        sandbox().writeFile(
            "home/Applications/Corvane II.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>" + version +
                "</string></dict></plist>");
    }
};

TEST_F(InstalledBuildTest, OnlyAnOlderInstalledBuildGoesOn)
{
    install("119");
    const Result<std::int64_t> installed = installedBuildBelow(sandbox().path("home"), 120);
    ASSERT_TRUE(installed);
    EXPECT_EQ(*installed, 119);
    // The comparison is strict: with 119 installed, a request for 119 is refused just as 100 is.
    for (const std::int64_t requested : {119, 100}) {
        const Result<std::int64_t> refused = installedBuildBelow(sandbox().path("home"), requested);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, kNotNewer);
    }
    // A leading zero makes the installed build unreadable, and that refuses the update even though
    // 119 is below 120.
    install("0119");
    EXPECT_FALSE(installedBuildBelow(sandbox().path("home"), 120));
    EXPECT_FALSE(installedBuildBelow(sandbox().path("elsewhere"), 120));
}

TEST(UpdateStepsTest, DeveloperKeyForm)
{
    // 41 letters plus "-_" make the required 43 characters. The "42 plus +" case has the right
    // length too, so it is refused for its character alone.
    EXPECT_TRUE(isDeveloperDownloadKey(std::string(41, 'a') + "-_"));
    EXPECT_FALSE(isDeveloperDownloadKey(std::string(42, 'a')));
    EXPECT_FALSE(isDeveloperDownloadKey(std::string(44, 'a')));
    EXPECT_FALSE(isDeveloperDownloadKey(std::string(42, 'a') + "+"));
    EXPECT_FALSE(isDeveloperDownloadKey(""));
}

TEST(UpdateStepsTest, SpaceShortfall)
{
    EXPECT_EQ(spaceShortfall(UpdateSpace(10, 10, "for the download")), std::nullopt);
    EXPECT_EQ(
        spaceShortfall(UpdateSpace(1500000000, 2000000000, "for the download")),
        "Mac storage: 1.5 GB available \xC2\xB7 2 GB needed for the download. Free some space on your Mac, then try "
        "Update again.");
}

TEST(UpdateStepsTest, ApplyStatuses)
{
    EXPECT_EQ(applyStatusSentence(0, ""), std::nullopt);
    EXPECT_EQ(applyStatusSentence(22, ""), "Let capture, recovery and finishing complete, then try Update again.");
    EXPECT_EQ(applyStatusSentence(23, ""), "CVII could not close for the update. Quit CVII, then try again.");
    EXPECT_EQ(applyStatusSentence(24, "unrelated\n"), kNoSpace);
    // Two valid report lines with noise between them: the expected text quotes the later one,
    // 5000000 as 5 MB and 9000000 as 9 MB.
    const std::string twoLines = "CVII install space: 1000 2000\nnoise\n\nCVII install space: 5000000 9000000\n";
    EXPECT_EQ(
        applyStatusSentence(24, twoLines),
        std::string(kNoSpace) +
            "\n\nMac storage: 5 MB available \xC2\xB7 9 MB needed to install and prepare rollback.");
    // A shell reports a command ended by signal n as 128 + n. 150 and 152 must therefore get the
    // general sentence and not be taken for 22 and 24.
    for (const int status : {1, 2, 25, 128 + 22, 128 + 24}) {
        EXPECT_EQ(
            applyStatusSentence(status, ""),
            "The update did not finish. Your settings, media and recovery copies are kept.")
            << status;
    }
}

} // namespace
} // namespace cvii::updater
