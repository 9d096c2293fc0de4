/*
 * Checks a drive backend whose drives, trays and media are described by one JSON file instead of
 * hardware. The tests write that file into a sandbox, build a DriveWorld on its path and compare
 * what it reports with the entries. Tray commands work in the other direction: they append to a
 * log and rewrite the file, so the file is the state that several backends share. Entries with
 * wrong types are read as missing values, whereas a bad top level leaves a world with no drives at
 * all.
 */
#include "platform/drive/DriveWorld.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform {
namespace {

class DriveWorldTest : public test::SandboxedTest {
protected:
    // A world file whose "dev" and "log" are in the sandbox, with `drives` (JSON text) as its drives.
    std::filesystem::path writeWorld(const std::string& drives)
    {
        sandbox().makeFolder("dev");
        // The drives go in as raw text, not as built JSON, so a test can give values of the wrong
        // type. The log's path is set here but the file is not created; the first tray command
        // does that.
        return sandbox().writeFile(
            "world.json",
            R"({"dev":")" + sandbox().path("dev").string() + R"(","log":")" + sandbox().path("tray.log").string() +
                R"(","drives":)" + drives + "}");
    }

    std::string log() { return test::Sandbox::readFile(sandbox().path("tray.log")); }

    // Reads the file itself and not a backend's answer, so a test sees what a command really
    // wrote. The index is the entry's place in the file, with unlisted drives counted.
    Json worldDrive(std::size_t index)
    {
        return (*parseJson(test::Sandbox::readFile(sandbox().path("world.json"))))["drives"][index];
    }
};

TEST_F(DriveWorldTest, DrivesInTheFilesOrderWithTheirIdentities)
{
    DriveWorld world(writeWorld(R"([
        {"name":"sr1","vendor":"HL-DT-ST","product":"BD-RE BU40N","firmware":"1.03","serial":"HL KLMN1234",
         "connection":"USB"},
        {"name":"disk4","product":"not a drive's name"},
        {"product":"no name"},
        {"name":"sr0","vendor":{"hex":"c3ff41"},"product":{"hex":"zz"},"firmware":7,"serial":null},
        {"name":"sr7","listed":false,"product":"hidden","media":"present"}
    ])"));

    // Two of the five entries are listed, in file order and not by name, so sr1 stays before sr0.
    // The others drop out because disk4 is no drive name, one entry has no name and sr7 is marked
    // as unlisted. For sr0 the hex c3ff41 becomes the bytes C3 FF 41, the last being "A"; the
    // expected literal is split because "\xFFA" would be read as one escape.
    const std::vector<OpticalDrive> drives = world.drives();
    ASSERT_EQ(drives.size(), 2U);
    EXPECT_EQ(drives[0], (OpticalDrive{"sr1", "HL-DT-ST", "BD-RE BU40N", "1.03", "HL KLMN1234", "USB"}));
    // Raw bytes from hex; bad hex, numbers and null read as missing.
    EXPECT_EQ(
        drives[1],
        (OpticalDrive{
            "sr0",
            "\xC3\xFF"
            "A",
            "",
            "",
            "",
            ""}));
    // An unlisted drive is still reached through its medium's device; a drive without a disc is not.
    ASSERT_TRUE(world.driveForDevice("sr7").has_value());
    EXPECT_EQ(world.driveForDevice("sr7")->product, "hidden");
    EXPECT_FALSE(world.driveForDevice("sr1").has_value());
    // The lookup also gives nothing for a name the file doesn't have and for an entry whose name
    // is not a drive's.
    EXPECT_FALSE(world.driveForDevice("sr9").has_value());
    EXPECT_FALSE(world.driveForDevice("disk4").has_value());
}

TEST_F(DriveWorldTest, TrayAndMediaWithAMediumOnlyWhenPresent)
{
    DriveWorld world(writeWorld(R"([
        {"name":"sr0","tray_open":true,"media":"empty"},
        {"name":"sr1","media":"present"},
        {"name":"sr2","media":"loading","tray_open":1},
        {"name":"sr3","media":"spinning"},
        {"name":"sr4"}
    ])"));
    // The third value is the medium's device, which has the drive's own name and is there only in
    // the Present state: sr1 has it, while the empty sr0 and the loading sr2 do not.
    EXPECT_EQ(world.status("sr0"), (DriveStatus{true, MediaState::Empty, std::nullopt}));
    EXPECT_EQ(world.status("sr1"), (DriveStatus{false, MediaState::Present, "sr1"}));
    // The 1 in "tray_open" is a number and not a boolean, so it reads as a closed tray.
    EXPECT_EQ(world.status("sr2"), (DriveStatus{false, MediaState::Loading, std::nullopt}));
    // A state word that isn't known and a missing one both give Unknown; neither is taken for an
    // empty drive.
    EXPECT_EQ(world.status("sr3"), (DriveStatus{false, MediaState::Unknown, std::nullopt}));
    EXPECT_EQ(world.status("sr4"), (DriveStatus{false, MediaState::Unknown, std::nullopt}));
    EXPECT_EQ(world.status("sr5"), DriveStatus{});
}

TEST_F(DriveWorldTest, TheDeviceFolderListsInByteOrderAndGivesThePaths)
{
    DriveWorld world(writeWorld("[]"));
    for (const char* name : {"sr2", "sr10", "Sr1", "sr1p1", "\xC3\xA9", "a"}) {
        sandbox().writeFile(std::string("dev/") + name, "");
    }
    // Names compare byte by byte as unsigned values: "S" (53 hex) comes before "a" (61), "sr10"
    // before "sr1p1" because "0" is below "p", and "sr10" before "sr2". C3 is last; compared as a
    // signed char it would be first. The listing keeps names that are no drive's, such as "a".
    EXPECT_EQ(world.deviceListing(), (std::vector<std::string>{"Sr1", "a", "sr10", "sr1p1", "sr2", "\xC3\xA9"}));
    EXPECT_EQ(world.devicePath("sr2"), sandbox().path("dev").string() + "/sr2");
}

TEST_F(DriveWorldTest, APresentMediumHasTheVolumeOfItsMountWithTheDeclaredType)
{
    DriveWorld world(writeWorld(R"([
        {"name":"sr0","media":"present","mount":"/media/disc","fs_type":"udf"},
        {"name":"sr1","media":"present","mount":"/media/other"},
        {"name":"sr2","media":"empty","mount":"/media/disc","fs_type":"udf"},
        {"name":"sr3","media":"present"},
        {"name":"sr4","media":"present","mount":"relative/disc","fs_type":"udf"},
        {"name":"sr5","media":"present","mount":7,"fs_type":1}
    ])"));
    EXPECT_EQ(world.mountedVolume("sr0"), (MountedVolume{"/media/disc", "udf"}));
    // The type is optional: a mount without one still gives a volume, with no type set.
    EXPECT_EQ(world.mountedVolume("sr1"), (MountedVolume{"/media/other", std::nullopt}));
    // Each of these lacks something a volume needs: sr2 has no present medium, sr3 no mount, sr4 a
    // relative path, sr5 a number as its mount, and sr9 is not in the file.
    for (const char* name : {"sr2", "sr3", "sr4", "sr5", "sr9"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(world.mountedVolume(name), std::nullopt);
    }
}

TEST_F(DriveWorldTest, CommandsLogEveryAttemptAndMoveTheTrayInTheFile)
{
    // The flags script the outcome of a command. A missing one means success, as sr0 shows: it has
    // none, and both opening and closing work.
    const auto file = writeWorld(R"([
        {"name":"sr0","media":"present","extra":{"kept":[1,2]}},
        {"name":"sr1","tray_open":true,"close_ok":false},
        {"name":"sr2","moves":false},
        {"name":"sr3","listed":false,"eject_ok":true,"open_ok":false}
    ])");
    DriveWorld world(file);

    EXPECT_TRUE(world.openTray("sr0"));
    EXPECT_TRUE(world.status("sr0").trayOpen);
    // A command rewrites the whole file, so keys the backend does not use must come through
    // unchanged, and so must the medium's state.
    EXPECT_EQ(worldDrive(0)["extra"], (*parseJson(R"({"kept":[1,2]})")));
    EXPECT_EQ(getString(worldDrive(0), "media"), "present");
    EXPECT_TRUE(world.closeTray("sr0"));
    EXPECT_FALSE(world.status("sr0").trayOpen);

    // A refused command leaves the tray where it was.
    EXPECT_FALSE(world.closeTray("sr1"));
    EXPECT_TRUE(world.status("sr1").trayOpen);

    // With "moves" false the command reports success yet the tray stays shut, so a caller must ask
    // for the status to know the tray's position.
    EXPECT_TRUE(world.openTray("sr2"));
    EXPECT_FALSE(world.status("sr2").trayOpen);

    // Opening and ejecting have separate flags, so one can fail and the other succeed on the same
    // drive. An unlisted drive takes commands too.
    EXPECT_FALSE(world.openTray("sr3"));
    EXPECT_TRUE(world.ejectMedia("sr3"));
    EXPECT_TRUE(world.status("sr3").trayOpen);

    EXPECT_FALSE(world.openTray("sr9"));

    // Seven attempts give seven lines, in order: the refused ones, the one that moved nothing and
    // the one for the unknown sr9 are all there.
    EXPECT_EQ(log(), "open sr0\nclose sr0\nclose sr1\nopen sr2\nopen sr3\neject sr3\nopen sr9\n");
    // Another backend on the same file (as another process) sees the moved trays.
    EXPECT_TRUE(DriveWorld(file).status("sr3").trayOpen);
}

TEST_F(DriveWorldTest, ABrokenFileIsAWorldWithoutDrives)
{
    struct Case {
        std::string_view name;
        std::string text;
    };
    // This drive entry is good in itself, so where a case includes it, an empty result comes from
    // the text around it.
    const std::string drives = R"("drives":[{"name":"sr0","media":"present"}])";
    const std::string dev = R"("dev":")" + sandbox().path("dev").string() + R"(")";
    const std::string log = R"("log":")" + sandbox().path("tray.log").string() + R"(")";
    const auto cases = std::to_array<Case>({
        {"not JSON", "{" + dev + "," + log + "," + drives},
        {"not an object", "[" + dev + "]"},
        {"no dev", "{" + log + "," + drives + "}"},
        {"no log", "{" + dev + "," + drives + "}"},
        {"dev not a string", R"({"dev":1,)" + log + "," + drives + "}"},
    });
    // With a real entry in the device folder, an empty listing shows that the world was rejected,
    // not that the folder had nothing in it.
    sandbox().writeFile("dev/sr0", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriveWorld world(sandbox().writeFile("world.json", c.text));
        EXPECT_TRUE(world.drives().empty());
        EXPECT_TRUE(world.deviceListing().empty());
        EXPECT_FALSE(world.driveForDevice("sr0").has_value());
        EXPECT_EQ(world.status("sr0"), DriveStatus{});
        EXPECT_FALSE(world.openTray("sr0"));
        // The path falls back to /dev even in the "no log" case, where "dev" itself is valid: one
        // bad key discards the whole description.
        EXPECT_EQ(world.devicePath("sr0"), "/dev/sr0");
    }
    DriveWorld missing(sandbox().path("none.json"));
    EXPECT_TRUE(missing.drives().empty());
    EXPECT_FALSE(missing.closeTray("sr0"));
    // No command on a broken or missing world is logged, unlike one for an unknown drive in a
    // valid world.
    EXPECT_FALSE(std::filesystem::exists(sandbox().path("tray.log")));
}

} // namespace
} // namespace cvii::platform
