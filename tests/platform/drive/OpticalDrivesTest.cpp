/*
 * Checks the parts around optical drives that need no disc: name and text helpers, the choice of
 * backend, the Linux backend on a machine without drives, mount and file system lookups, and the
 * change monitor. An environment variable picks between a described world and the system backend,
 * but only in builds with CORVANE_TEST_SEAMS, so two tests take another course without it. The
 * monitor tests follow one cycle: open, wait until the descriptor is readable, then drain to learn
 * whether the drives may have changed.
 */
#include "platform/drive/OpticalDrives.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drive/DriveMonitor.h"
#include "platform/drive/DriveWorld.h"
#include "platform/drive/LinuxOpticalDrives.h"
#include "platform/drive/UdisksUnmount.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform {
namespace {

TEST(OpticalDrives, WholeDiskNames)
{
    struct Case {
        std::string_view name;
        bool whole;
    };
    // A whole drive is "sr" in lower case followed by digits up to the very end, so a
    // partition-like suffix, a sign and even a trailing newline are refused.
    const auto cases = std::to_array<Case>({
        {"sr0", true},
        {"sr12", true},
        {"sr", false},
        {"sr0p1", false},
        {"sr0\n", false},
        {"Sr0", false},
        {"disk4", false},
        {"sr-1", false},
        {"", false},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWholeDiskName(c.name), c.whole);
    }
}

TEST(OpticalDrives, MediaStateNames)
{
    EXPECT_EQ(mediaStateName(MediaState::Present), "present");
    EXPECT_EQ(mediaStateName(MediaState::Loading), "loading");
    EXPECT_EQ(mediaStateName(MediaState::Empty), "empty");
    EXPECT_EQ(mediaStateName(MediaState::Unknown), "unknown");
}

TEST(OpticalDrives, UdevEscapesDecodeToBytes)
{
    struct Case {
        std::string_view encoded;
        std::string_view bytes;
    };
    // Each escape is a backslash, "x" and two hex digits in either case, and becomes one byte:
    // \x20 is a space, and trailing spaces are kept. An escape that is cut short or has a bad
    // digit stays as it was written. The decoded bytes need not be valid UTF-8, as the lone FF
    // shows.
    const auto cases = std::to_array<Case>({
        {"DVDRAM\\x20GP65NB60\\x20\\x20", "DVDRAM GP65NB60  "},
        {"\\xff\\xC3\\xa9", "\xFF\xC3\xA9"},
        {"plain", "plain"},
        {"\\x2", "\\x2"},
        {"\\xg0", "\\xg0"},
        {"end\\", "end\\"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(decodeUdevString(c.encoded), c.bytes);
    }
}

TEST(OpticalDrives, TheWorldIsChosenOnlyByAnAbsolutePath)
{
    test::ScopedEnvironment environment;
    environment.set("CORVANE_DRIVE_WORLD", "/tmp/some-world.json");
#ifndef CORVANE_TEST_SEAMS
    // Without the test seams the variable is never read.
    EXPECT_FALSE(driveWorldFromEnvironment().has_value());
    // The factory returns the interface, so the cast is what tells which backend was chosen; it
    // gives null for any other type.
    EXPECT_NE(dynamic_cast<LinuxOpticalDrives*>(systemOpticalDrives().get()), nullptr);
    return;
#endif
    auto drives = systemOpticalDrives();
    // The test does not create this file, so the choice rests on the form of the path and not on
    // whether it can be read.
    const auto* world = dynamic_cast<DriveWorld*>(drives.get());
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->file(), "/tmp/some-world.json");

    for (const char* value : {"relative/world.json", ""}) {
        environment.set("CORVANE_DRIVE_WORLD", value);
        // An unusable value falls back to the system's drives instead of failing, so a mistyped
        // path gives real hardware.
        EXPECT_FALSE(driveWorldFromEnvironment().has_value());
        EXPECT_NE(dynamic_cast<LinuxOpticalDrives*>(systemOpticalDrives().get()), nullptr);
    }
    environment.set("CORVANE_DRIVE_WORLD", std::nullopt);
    EXPECT_NE(dynamic_cast<LinuxOpticalDrives*>(systemOpticalDrives().get()), nullptr);
}

// The machines the tests run on have no optical drive: the system backend finds none and touches no tray.
TEST(OpticalDrives, TheSystemBackendFindsNoDriveHere)
{
    LinuxOpticalDrives drives;
    EXPECT_TRUE(drives.drives().empty());
    EXPECT_FALSE(drives.driveForDevice("vda").has_value());
    EXPECT_FALSE(drives.driveForDevice("loop0").has_value());
    EXPECT_FALSE(drives.driveForDevice("sr0").has_value());
    EXPECT_EQ(drives.status("sr0"), DriveStatus{});
    EXPECT_EQ(drives.devicePath("sr0"), "/dev/sr0");
    const std::vector<std::string> listing = drives.deviceListing();
    EXPECT_TRUE(std::is_sorted(listing.begin(), listing.end()));
    // Finding "null" shows that the listing covers the whole device folder and is not limited to
    // drives.
    EXPECT_NE(std::find(listing.begin(), listing.end(), "null"), listing.end());
    // Names that are not a drive's are refused before any device is opened.
    EXPECT_FALSE(drives.openTray("null"));
    EXPECT_FALSE(drives.ejectMedia("../null"));
    EXPECT_FALSE(drives.closeTray("null"));
}

TEST(OpticalDrives, TheSystemBackendHasNoVolumeWithoutADrive)
{
    LinuxOpticalDrives drives;
    EXPECT_EQ(drives.mountedVolume("sr0"), std::nullopt);
    // Only a drive's name is looked up, however mounted the device is.
    EXPECT_EQ(drives.mountedVolume("vda"), std::nullopt);
    EXPECT_EQ(drives.mountedVolume("../vda"), std::nullopt);
}

TEST(OpticalDrives, TheMountTableGivesTheMountPointOfADeviceNumber)
{
    struct stat root{};
    ASSERT_EQ(::stat("/", &root), 0);
    // st_dev is the number of the file system that holds "/", which is the number the mount table
    // is searched for.
    EXPECT_EQ(mountPointOfDevice(root.st_dev), std::filesystem::path("/"));
    // No file system is mounted from this number (the null device's).
    struct stat null{};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    // st_rdev is the number of the device node itself. st_dev would be wrong here: it names the
    // mounted file system that holds /dev/null, and so would find a mount point.
    EXPECT_EQ(mountPointOfDevice(null.st_rdev), std::nullopt);
}

TEST(OpticalDrives, FileSystemTypeNamesComeFromStatfs)
{
    const int proc = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
    ASSERT_GE(proc, 0);
    // A type without a known name is given as its number in hex, so a caller gets some text for it
    // instead of an error.
    EXPECT_EQ(fileSystemTypeName(proc).value_or(""), "0x9fa0");
    ::close(proc);
    const int dev = ::open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
    ASSERT_GE(dev, 0);
    // udev's /dev is a devtmpfs, which is a tmpfs.
    EXPECT_EQ(fileSystemTypeName(dev).value_or(""), "tmpfs");
    ::close(dev);
    // A failed call is passed on with its errno as the code, not turned into a type name.
    const auto closed = fileSystemTypeName(-1);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().code, EBADF);
}

TEST(OpticalDrives, EjectUnmountsFirstAndOnlyADrivesName)
{
    std::vector<std::string> unmounted;
    // The unmount step is passed in, so the test records the names instead of reaching a system
    // service. The lambda holds a reference to the list, which is declared first and so outlives
    // the backend.
    LinuxOpticalDrives drives([&](std::string_view name) { unmounted.emplace_back(name); });
    // sr90 does not exist here: the unmount is asked for, the eject then finds no device.
    EXPECT_FALSE(drives.ejectMedia("sr90"));
    EXPECT_FALSE(drives.ejectMedia("null"));
    // Just one name was recorded: "null" was refused before the unmount step, so a name that is no
    // drive's can't unmount anything.
    EXPECT_EQ(unmounted, std::vector<std::string>{"sr90"});
}

// Without a system bus (or without udisks2, or without the device) the unmount gives up quietly.
TEST(OpticalDrives, TheUdisksUnmountOfAMissingDeviceReturns)
{
    // The test looks at the elapsed time alone, because the outcome depends on the machine. The
    // steady clock keeps a change of the system time from upsetting the limit.
    const auto started = std::chrono::steady_clock::now();
    unmountWithUdisks("sr90");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(11));
}

// Waits up to two seconds for the descriptor, since a notice may come a little after the write. A
// timeout gives 0 and an error -1, and both count as not readable.
bool readable(int fd)
{
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 2000) == 1;
}

TEST(DriveMonitor, AWorldNotifiesWhenItsFileIsReplaced)
{
#ifndef CORVANE_TEST_SEAMS
    GTEST_SKIP() << "drive worlds exist only in builds with test seams";
#endif
    const test::Sandbox sandbox;
    test::ScopedEnvironment environment;
    const auto file = sandbox.writeFile("world.json", "{}");
    // The variable must be set before the monitor opens, because that is when it decides what to
    // watch. The file is written earlier still, so its creation is not reported as a change.
    environment.set("CORVANE_DRIVE_WORLD", file.string());
    auto monitor = DriveMonitor::open();
    ASSERT_TRUE(monitor) << monitor.error().message;
    EXPECT_GE(monitor->descriptor(), 0);
    EXPECT_FALSE(monitor->drainChanges());

    sandbox.writeFile("other.json", "{}");
    ASSERT_TRUE(readable(monitor->descriptor()));
    // A neighbour in the same folder wakes the descriptor but is no change to the world. A
    // readable descriptor therefore means only that something happened, and drainChanges tells
    // whether it matters.
    EXPECT_FALSE(monitor->drainChanges());

    // A tray command replaces the file by renaming a new one over it.
    sandbox.writeFile("tray.log", "");
    // The new text needs both "dev" and "log" to be a valid world; without them openTray below
    // would fail. Writing the log also touches the watched folder, and one drain takes such
    // notices together with the one for the world file.
    sandbox.makeFolder("dev");
    sandbox.writeFile(
        "world.json",
        R"({"dev":")" + sandbox.path("dev").string() + R"(","log":")" + sandbox.path("tray.log").string() +
            R"(","drives":[{"name":"sr0"}]})");
    ASSERT_TRUE(readable(monitor->descriptor()));
    EXPECT_TRUE(monitor->drainChanges());
    // The command goes through a separate backend that knows nothing of the monitor, so the news
    // can come only through the file.
    EXPECT_TRUE(DriveWorld(file).openTray("sr0"));
    ASSERT_TRUE(readable(monitor->descriptor()));
    EXPECT_TRUE(monitor->drainChanges());
    // The drain before this one consumed what was waiting, so the same change is not reported
    // twice.
    EXPECT_FALSE(monitor->drainChanges());
}

TEST(DriveMonitor, TheSystemMonitorListensWithoutNews)
{
    test::ScopedEnvironment environment;
    // Without the variable the monitor listens to the system, which works in either kind of build,
    // so this test needs no skip.
    environment.set("CORVANE_DRIVE_WORLD", std::nullopt);
    auto monitor = DriveMonitor::open();
    ASSERT_TRUE(monitor) << monitor.error().message;
    EXPECT_GE(monitor->descriptor(), 0);
    EXPECT_FALSE(monitor->drainChanges());
}

} // namespace
} // namespace cvii::platform
