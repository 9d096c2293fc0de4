// The applications registry on desktop entries and MIME-applications lists of the test's own, each test in a
// process of its own (GIO reads the XDG folders once per process): the type guessed from the name and the first
// bytes, the default and every registered application, and the launch of one with a file.
#include "platform/apps/DesktopApplications.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DesktopWorld.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform {
namespace {

std::vector<std::string> ids(const std::vector<DesktopApplication>& applications)
{
    std::vector<std::string> found;
    for (const auto& application : applications) {
        found.push_back(application.id);
    }
    std::sort(found.begin(), found.end());
    return found;
}

class DesktopApplicationsTest : public test::SandboxedTest {
protected:
    // Made in the first process only: the new one must keep the folders the first one set. Its movie types, and a
    // player that notes each file it is started with.
    test::DesktopWorld& world()
    {
        if (!world_) {
            world_.emplace(sandbox(), environment_);
            sandbox().writeScript(
                "bin/player", "printf '%s\\n' \"$@\" >> \"" + sandbox().path("launched").string() + "\"\n");
            world_->addGlob("video/x-matroska", "*.mkv");
            world_->addGlob("video/mp4", "*.mp4");
        }
        return *world_;
    }
    std::string player() { return "\"" + sandbox().path("bin/player").string() + "\" %f"; }

    test::ScopedEnvironment environment_;
    std::optional<test::DesktopWorld> world_;
};

TEST_F(DesktopApplicationsTest, TheDefaultAndEveryApplicationOfTheFilesType)
{
    const auto root = test::freshProcessRoot();
    if (!root) {
        world().addApplication("zeta.desktop", "Zeta Player", {"video/x-matroska"}, player());
        world().addApplication("alpha.desktop", "alpha viewer", {"video/x-matroska", "video/mp4"}, player());
        world().addApplication("house.desktop", "House Player", {"video/x-matroska"}, player());
        world().addApplication("text.desktop", "Notes", {"text/plain"}, player());
        world().setDefault("video/x-matroska", "house.desktop");
        EXPECT_TRUE(test::passesInFreshProcess(sandbox().root()));
        return;
    }
    const auto found = applicationsForFile(*root / "Film.mkv");
    EXPECT_EQ(found.contentType, "video/x-matroska");
    ASSERT_TRUE(found.defaultApplication);
    EXPECT_EQ(*found.defaultApplication, (DesktopApplication{"house.desktop", "House Player"}));
    EXPECT_EQ(ids(found.applications), (std::vector<std::string>{"alpha.desktop", "house.desktop", "zeta.desktop"}));

    const auto mp4 = applicationsForFile(*root / "Clip.mp4");
    EXPECT_EQ(mp4.contentType, "video/mp4");
    EXPECT_FALSE(mp4.defaultApplication && mp4.defaultApplication->id != "alpha.desktop");
    EXPECT_EQ(ids(mp4.applications), std::vector<std::string>{"alpha.desktop"});

    // No registered type by name: the first bytes decide.
    std::FILE* notes = std::fopen((*root / "notes").c_str(), "w");
    ASSERT_NE(notes, nullptr);
    std::fputs("plain words\n", notes);
    std::fclose(notes);
    const auto text = applicationsForFile(*root / "notes");
    EXPECT_EQ(text.contentType, "text/plain");
    EXPECT_EQ(ids(text.applications), std::vector<std::string>{"text.desktop"});

    const auto unknown = applicationsForFile(*root / "Film.unknownkind");
    EXPECT_FALSE(unknown.defaultApplication);
    EXPECT_TRUE(unknown.applications.empty());
}

TEST_F(DesktopApplicationsTest, TheChosenApplicationStartsWithTheFile)
{
    const auto root = test::freshProcessRoot();
    if (!root) {
        world().addApplication("player.desktop", "Player", {"video/x-matroska"}, player());
        world().addApplication(
            "vanishing.desktop",
            "Vanishing",
            {"video/x-matroska"},
            "\"" + sandbox().writeScript("bin/vanishing", "exit 0").string() + "\" %f");
        EXPECT_TRUE(test::passesInFreshProcess(sandbox().root()));
        return;
    }
    const auto movie = *root / "My Film.mkv";
    ASSERT_TRUE(launchDesktopApplication("player.desktop", movie));
    EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(*root / "launched"); }));
    EXPECT_TRUE(test::waitFor([&] { return test::Sandbox::readFile(*root / "launched") == movie.string() + "\n"; }));

    const auto missing = launchDesktopApplication("nobody.desktop", movie);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 1);

    // An application whose program was removed since it was listed cannot be started.
    EXPECT_EQ(
        ids(applicationsForFile(movie).applications),
        (std::vector<std::string>{"player.desktop", "vanishing.desktop"}));
    std::filesystem::remove(*root / "bin/vanishing");
    const auto gone = launchDesktopApplication("vanishing.desktop", movie);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, 1);
}

} // namespace
} // namespace cvii::platform
