// Opened playback notifications: the file's content rules at a fixed time, and what a poll does with real files.
#include "main/shell/PlaybackNotifications.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "tests/support/Sandbox.h"

namespace cvii::shell {
namespace {

// Ages count back from here: 1767225570 is 30 seconds old, and 1767139201.5 is 86398.5 seconds
// old, just inside a day of 86400.
constexpr double kNotificationsNow = 1'767'225'600; // 2026-01-01T00:00:00Z
const std::string kSession(64, 'a');

// Both arguments go into the JSON as they are, so a caller can pass a number, an array or
// malformed text, and must add the quotes itself where it wants a string.
std::string notification(std::string_view created, std::string_view route)
{
    return R"({"created":)" + std::string(created) + R"(,"route":)" + std::string(route) + "}";
}

TEST(PlaybackNotificationRouteTest, AcceptsAFreshPlaybackActivityRoute)
{
    EXPECT_EQ(
        playbackNotificationRoute(notification("1767225570", R"({"feature":"playback-activity"})"), kNotificationsNow),
        (PlaybackRoute{{"feature", "playback-activity"}}));
    EXPECT_EQ(
        playbackNotificationRoute(
            notification("1767139201.5", R"({"feature":"playback-activity","session":")" + kSession + R"("})"),
            kNotificationsNow),
        (PlaybackRoute{{"feature", "playback-activity"}, {"session", kSession}}));
}

TEST(PlaybackNotificationRouteTest, RefusesEverythingElse)
{
    const std::string route = R"({"feature":"playback-activity"})";
    // For the session, 64 lower-case characters pass above, while upper case, 63 characters and an
    // escaped newline after the 64th are refused here. The last entry is still valid JSON, since
    // trailing spaces are allowed, so only its length of more than 4096 bytes can refuse it.
    const std::vector<std::string> refused{
        notification("1767225630", route), // 30 seconds in the future
        notification("1767139200", route), // exactly a day old
        notification(R"("1767225570")", route),
        notification("true", route),
        notification("1e400", route),
        notification("1767225570", R"({"feature":"playback-activity","extra":"x"})"),
        notification("1767225570", R"({"feature":"library"})"),
        notification("1767225570", R"({"session":")" + kSession + R"("})"),
        notification("1767225570", R"({"feature":"playback-activity","session":")" + std::string(64, 'A') + R"("})"),
        notification("1767225570", R"({"feature":"playback-activity","session":")" + std::string(63, 'a') + R"("})"),
        notification("1767225570", R"({"feature":"playback-activity","session":")" + kSession + "\\n" + R"("})"),
        notification("1767225570", R"({"feature":"playback-activity","session":7})"),
        notification("1767225570", R"(["playback-activity"])"),
        R"({"created":1767225570})",
        "[1]",
        "{",
        notification("1767225570", route) + std::string(4096, ' '),
    };
    for (const auto& bytes : refused) {
        EXPECT_EQ(playbackNotificationRoute(bytes, kNotificationsNow), std::nullopt) << bytes.substr(0, 200);
    }
}

// Keeps the opened routes in order for the tests to inspect; the fixed clock gives a file the same
// age on each run.
class NotificationsHost final : public PlaybackNotifications::Host {
public:
    void openPlaybackRoute(PlaybackRoute route) override { routes.push_back(std::move(route)); }
    double now() const override { return kNotificationsNow; }
    std::vector<PlaybackRoute> routes;
};

class PlaybackNotificationsTest : public test::SandboxedTest {
protected:
    std::filesystem::path file() { return sandbox().path("runtime/notification-open.json"); }
    void write(const std::string& bytes) { sandbox().writeFile("runtime/notification-open.json", bytes); }
    NotificationsHost host;
    // Declared after host, because members are built in declaration order and this one is given
    // host.
    PlaybackNotifications notifications{sandbox().path("runtime"), host};
};

TEST_F(PlaybackNotificationsTest, AValidFileIsConsumedAndItsRouteOpened)
{
    write(notification("1767225570", R"({"feature":"playback-activity","session":")" + kSession + R"("})"));
    notifications.consume();
    ASSERT_EQ(host.routes.size(), 1U);
    EXPECT_EQ(host.routes[0].at("session"), kSession);
    EXPECT_FALSE(std::filesystem::exists(file()));

    notifications.consume(); // nothing waits any more
    EXPECT_EQ(host.routes.size(), 1U);
}

TEST_F(PlaybackNotificationsTest, ARefusedContentIsDeletedAndOpensNothing)
{
    // Created 30 seconds after the host's now, so the content is refused, yet the file has to go
    // or later polls would meet it again.
    write(notification("1767225630", R"({"feature":"playback-activity"})"));
    notifications.consume();
    EXPECT_TRUE(host.routes.empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(PlaybackNotificationsTest, FilesThatCannotBeTakenStayWhereTheyAre)
{
    const std::string valid = notification("1767225570", R"({"feature":"playback-activity"})");
    // Pads to exactly 4097 bytes with spaces that leave the JSON valid, so size alone makes the
    // poll pass over it. Unlike a refused content, an oversized file is not deleted.
    write(valid + std::string(4097 - valid.size(), ' '));
    notifications.consume();
    EXPECT_TRUE(std::filesystem::exists(file()));
    std::filesystem::remove(file());

    sandbox().makeFolder("runtime/notification-open.json");
    notifications.consume();
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    std::filesystem::remove(file());

    // The target holds a valid notification, so a poll that followed the link would open a route
    // and fail the last check.
    sandbox().writeFile("elsewhere.json", valid);
    sandbox().makeSymlink("runtime/notification-open.json", sandbox().path("elsewhere.json"));
    notifications.consume();
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    std::filesystem::remove(file());

    // A FIFO never hangs the poll.
    sandbox().makeFifo("runtime/notification-open.json");
    notifications.consume();
    EXPECT_TRUE(std::filesystem::is_fifo(file()));
    EXPECT_TRUE(host.routes.empty());
}

// Makes the folder's entries impossible to remove for as long as it lives (read-only for a user, immutable for
// root), or reports that it cannot.
class UndeletableFolder {
public:
    explicit UndeletableFolder(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        // Removing an entry needs write permission on its folder, which mode 0500 takes from a
        // plain user. Root is not bound by those bits, so it needs the immutable flag, which some
        // file systems lack.
        if (::geteuid() != 0) {
            ok_ = ::fchmod(fd_.get(), 0500) == 0;
            return;
        }
        int flags = 0;
        if (::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
            // Saved before the immutable bit is added, so the destructor puts back the flags as
            // they were.
            flags_ = flags;
            flags |= FS_IMMUTABLE_FL;
            ok_ = ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    // Until this has run, nothing can remove the folder's entries, neither a later poll nor a
    // cleanup.
    ~UndeletableFolder()
    {
        if (::geteuid() != 0) {
            ::fchmod(fd_.get(), 0700);
        } else if (ok_) {
            ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags_);
        }
    }
    bool ok() const { return ok_; }

private:
    UniqueFd fd_;
    int flags_ = 0;
    bool ok_ = false;
};

TEST_F(PlaybackNotificationsTest, AFileThatCannotBeDeletedOpensNothing)
{
    write(notification("1767225570", R"({"feature":"playback-activity"})"));
    {
        UndeletableFolder folder(sandbox().path("runtime"));
        if (!folder.ok()) {
            GTEST_SKIP() << "this file system cannot keep a file from being deleted";
        }
        // The file has to be gone before its route opens; otherwise these two polls would open the
        // same route twice.
        notifications.consume();
        notifications.consume();
        EXPECT_TRUE(std::filesystem::exists(file()));
        EXPECT_TRUE(host.routes.empty());
    }
    // The folder is writable again, so the file that outlived both polls is now taken and its
    // route opens once.
    notifications.consume();
    EXPECT_EQ(host.routes.size(), 1U);
}

} // namespace
} // namespace cvii::shell
