// The private X server the desktop tests run on: GTK starts on it with the numeric locale left alone, sees one
// 1920x1080 monitor, and the server is gone once the fixture has ended it.
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/desktop/DesktopToolkit.h"
#include "tests/support/XvfbDisplay.h"

namespace cvii::platform {
namespace {

TEST(PrivateDisplayTest, GtkStartsOnItKeepingTheNumericLocaleAndTheServerEndsWithTheFixture)
{
    auto display = test::XvfbDisplay::start();
    ASSERT_NE(display, nullptr);
    const pid_t server = display->pid();

    const Status started = startToolkit();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    GdkDisplay* gdk = gdk_display_get_default();
    ASSERT_NE(gdk, nullptr);
    EXPECT_STREQ(gdk_display_get_name(gdk), display->name().c_str());
    GListModel* monitors = gdk_display_get_monitors(gdk);
    ASSERT_EQ(g_list_model_get_n_items(monitors), 1U);
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    g_object_unref(monitor);
    EXPECT_EQ(geometry.width, 1920);
    EXPECT_EQ(geometry.height, 1080);

    display.reset();
    EXPECT_EQ(::kill(server, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Two servers never share a number, and a number stays reserved, for every process on the machine whatever its
// network namespace, for as long as its server lives.
TEST(PrivateDisplayTest, ItsNumberIsReservedForAsLongAsTheServerLives)
{
    auto first = test::XvfbDisplay::start();
    auto second = test::XvfbDisplay::start();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->name(), second->name());
    const int number = std::stoi(first->name().substr(1));
    EXPECT_TRUE(std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)));

    const int lock = ::open(test::XvfbDisplay::reservationFile(number).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the reservation is free while its server lives";
    first.reset();
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the reservation outlived its server";
    ::close(lock);
}

TEST(DesktopToolkitTest, WithoutADisplayGtkIsNotStartedAndTheReasonIsOneSentence)
{
    ::unsetenv("DISPLAY"); // NOLINT(concurrency-mt-unsafe): single-threaded test in a process of its own
    ::unsetenv("WAYLAND_DISPLAY"); // NOLINT(concurrency-mt-unsafe)
    const Status started = startToolkit();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().domain, "Desktop");
    EXPECT_EQ(started.error().code, 1);
    EXPECT_EQ(startToolkit().error(), started.error());
}

} // namespace
} // namespace cvii::platform
