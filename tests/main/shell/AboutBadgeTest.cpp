// The About item's update badge: the rules at fixed times, and the item of a real menu bar on real files.
#include "main/shell/AboutBadge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"
#include "tests/support/Sandbox.h"

namespace cvii::shell {
namespace {

// Tests the update badge at two levels. The rule tests call aboutBadgeShown with the check result,
// configuration, bundle versions and time as plain arguments, so they need no files. The fixture
// tests drive AboutBadge on a real menu: the fixture is the badge's Host, supplying the menu and a
// fixed clock, while the check result and Info.plist are files in the sandbox. A badge changes its
// item when update() is called, so these tests write the file first. The last test covers reading
// the bundle versions alone.
constexpr double kNow = 1'767'225'600; // 2026-01-01T00:00:00Z
const platform::BundleVersions kApplication{"412", "2.4.1"};

// A result that matches kApplication and the channel used when no flavor is configured. Cases
// change one field of it, so a failure points at that field.
Json updateCheck(double checkedAt)
{
    return Json{
        {"update_status", "update-available"},
        {"build", "412"},
        {"version", "2.4.1"},
        {"update_channel", "consumer-beta"},
        {"checked_at", checkedAt}};
}

TEST(AboutBadgeRuleTest, AFreshResultForThisBuildOnThisChannelShowsTheBadge)
{
    // 23 hours is 82,800 seconds, inside the day's 86,400; an age of zero counts as fresh too.
    EXPECT_TRUE(aboutBadgeShown(updateCheck(kNow - 23 * 3600), Json::object(), kApplication, kNow));
    EXPECT_TRUE(aboutBadgeShown(updateCheck(kNow), Json::object(), kApplication, kNow));

    // The configured flavor decides which channel must match, so a mismatch is tried in both
    // directions.
    auto developer = updateCheck(kNow - 60);
    developer["update_channel"] = "developer-beta";
    EXPECT_TRUE(aboutBadgeShown(developer, Json{{"flavor", "developer"}}, kApplication, kNow));
    EXPECT_FALSE(aboutBadgeShown(developer, Json::object(), kApplication, kNow));
    EXPECT_FALSE(aboutBadgeShown(updateCheck(kNow - 60), Json{{"flavor", "developer"}}, kApplication, kNow));

    // Without build and version in the bundle, a result without them matches.
    auto bare = updateCheck(kNow - 60);
    bare.erase("build");
    bare.erase("version");
    EXPECT_TRUE(aboutBadgeShown(bare, Json::object(), {}, kNow));
    // A missing field is no wildcard: once the bundle has versions, the result must carry them.
    EXPECT_FALSE(aboutBadgeShown(bare, Json::object(), kApplication, kNow));
}

TEST(AboutBadgeRuleTest, EveryOtherResultHidesIt)
{
    std::vector<std::pair<std::string, Json>> cases;
    cases.emplace_back("25 hours old", updateCheck(kNow - 25 * 3600));
    // The limit itself is outside: an age of 86,400 seconds hides the badge.
    cases.emplace_back("exactly a day old", updateCheck(kNow - 86'400));
    // Here the age is -5 seconds, which a plain "less than a day" test would let through.
    cases.emplace_back("in the future", updateCheck(kNow + 5));
    // The 0 is overwritten at once by the current time as text, so only the type is wrong, not the
    // moment.
    auto stringTime = updateCheck(0);
    stringTime["checked_at"] = std::to_string(kNow);
    cases.emplace_back("checked_at a string", stringTime);
    auto otherBuild = updateCheck(kNow);
    otherBuild["build"] = "411";
    cases.emplace_back("another build", otherBuild);
    auto otherVersion = updateCheck(kNow);
    otherVersion["version"] = 2.41;
    cases.emplace_back("a version that is not a string", otherVersion);
    auto current = updateCheck(kNow);
    current["update_status"] = "current";
    cases.emplace_back("no update", current);
    auto noChannel = updateCheck(kNow);
    noChannel.erase("update_channel");
    cases.emplace_back("no channel", noChannel);
    cases.emplace_back("empty", Json::object());
    for (const auto& [name, check] : cases) {
        EXPECT_FALSE(aboutBadgeShown(check, Json::object(), kApplication, kNow)) << name;
    }
}

// Tests pass the fixture itself as the host, and each badge is a local of the test body, so the
// host outlives it.
class AboutBadgeTest
    : public test::SandboxedTest
    , public AboutBadge::Host {
protected:
    AboutBadgeTest()
    {
        menu = std::make_unique<platform::Menu>();
        auto& top = menu->addItem("Corvane II", "");
        auto& application = top.setSubmenu(std::make_unique<platform::Menu>("Corvane II"));
        application.addItem("Preferences…", "preferences");
        // The menu owns this item; the pointer is valid only as long as the menu lives.
        about = &application.addItem("About", "about");
        sandbox().writeFile(
            "Corvane II.app/Contents/Info.plist",
            R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleVersion</key><string>412</string>
<key>CFBundleShortVersionString</key><string>2.4.1</string>
</dict></plist>
)");
        // No executable is written at this path; the bundle is found from the path alone.
        bundle = platform::Bundle::forExecutable(sandbox().path("Corvane II.app/Contents/MacOS/CorvaneII"));
    }
    platform::Menu* mainMenu() override { return menu.get(); }
    double now() const override { return kNow; }
    void writeCheck(const Json& check) { sandbox().writeFile("runtime/update-check.json", check.dump()); }

    std::unique_ptr<platform::Menu> menu;
    platform::MenuItem* about = nullptr;
    platform::Bundle bundle;
};

TEST_F(AboutBadgeTest, TheAboutItemGetsItsBadgeAndLosesItAgain)
{
    AboutBadge badge(sandbox().path("runtime"), bundle, *this);
    writeCheck(updateCheck(kNow - 60));
    badge.update();
    ASSERT_TRUE(about->attributedTitle());
    EXPECT_EQ(
        *about->attributedTitle(),
        (platform::AttributedTitle{
            {"About", false, 14, "labelColor"}, {"  Update available", true, 12, "secondaryLabelColor"}}));
    // The shown title is the runs joined; the gap comes from the two spaces that start the second
    // run.
    EXPECT_EQ(about->shownTitle(), "About  Update available");

    // The same badge object must read the file again: the result is now 90,000 seconds old, and
    // the earlier title has to be removed.
    writeCheck(updateCheck(kNow - 25 * 3600));
    badge.update();
    EXPECT_FALSE(about->attributedTitle());
    EXPECT_EQ(about->shownTitle(), "About");
}

TEST_F(AboutBadgeTest, OutsideABundleOnlyAResultWithoutBuildAndVersionMatches)
{
    // This path lies in no .app folder, so there are no versions to match the result's 412 and
    // 2.4.1.
    AboutBadge badge(sandbox().path("runtime"), platform::Bundle::forExecutable("/usr/bin/CorvaneII"), *this);
    writeCheck(updateCheck(kNow - 60));
    badge.update();
    EXPECT_FALSE(about->attributedTitle());
}

TEST_F(AboutBadgeTest, AMenuWithoutAnAboutItemIsLeftAlone)
{
    // The title remains "About", so this shows that the item is found by its action.
    about->setAction("showHelp");
    AboutBadge badge(sandbox().path("runtime"), bundle, *this);
    writeCheck(updateCheck(kNow - 60));
    badge.update();
    EXPECT_FALSE(about->attributedTitle());
    // From here about dangles and must not be read; the check is that update() copes with a null
    // menu.
    menu.reset();
    badge.update(); // no main menu at all
}

TEST(BundleVersionsTest, BuildAndVersionAreReadOnlyWhenTheyAreStrings)
{
    test::Sandbox sandbox;
    const auto bundle = platform::Bundle::forExecutable(sandbox.path("A.app/Contents/MacOS/A"));
    EXPECT_FALSE(platform::readBundleVersions(bundle).build); // no Info.plist
    sandbox.writeFile(
        "A.app/Contents/Info.plist",
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        R"(<key>CFBundleVersion</key><integer>412</integer>)"
        R"(<key>CFBundleShortVersionString</key><string>2.4.1</string></dict></plist>)");
    // The bundle object was made before the file existed, so the versions must be read at the time
    // of the call.
    const auto versions = platform::readBundleVersions(bundle);
    // The integer 412 is not converted to text, and its rejection does not stop the version from
    // being read.
    EXPECT_EQ(versions.build, std::nullopt);
    EXPECT_EQ(versions.version, "2.4.1");

    sandbox.writeFile("A.app/Contents/Info.plist", "not a property list");
    EXPECT_FALSE(platform::readBundleVersions(bundle).version);
}

} // namespace
} // namespace cvii::shell
