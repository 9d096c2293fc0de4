/*
 * Reports that the machine's disks may have changed, through one descriptor a caller can poll.
 * When the environment names a drive world, changes to that file are followed with inotify;
 * otherwise udev's block disk events are. The choice is made once, on opening, and whether the
 * inotify descriptor is valid then steers every later call. After the descriptor turns readable,
 * draining empties the queue and answers only whether something relevant came, not what.
 */
#include "platform/drive/DriveMonitor.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "platform/drive/OpticalDrives.h"

namespace cvii::platform {

// Holds either a valid watch with worldName, or context and monitor. The destructor accepts a
// half-built state, so a failed open can simply return.
struct DriveMonitor::State {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    UniqueFd watch; // the inotify descriptor of a drive world
    std::string worldName; // the world file's name in its folder

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        if (monitor != nullptr) {
            udev_monitor_unref(monitor);
        }
        if (context != nullptr) {
            udev_unref(context);
        }
    }

    // Reads until the non-blocking descriptor has nothing left or fails; stopping at the first
    // match would leave it readable.
    bool drainWorld()
    {
        bool changed = false;
        alignas(inotify_event) std::array<char, 4096> buffer{};
        while (true) {
            const ssize_t got = ::read(watch.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return changed;
            }
            std::size_t at = 0;
            while (at + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name = buffer.data() + at + sizeof(inotify_event);
                if (event.len > 0 && std::string_view(name) == worldName) {
                    changed = true;
                }
                // Records vary in length: with a 16-byte header and a len of 16, the next one
                // starts 32 bytes on. The name is null-padded within len.
                at += sizeof(inotify_event) + event.len;
            }
        }
    }

    bool drainUdev()
    {
        bool changed = false;
        while (udev_device* device = udev_monitor_receive_device(monitor)) {
            changed = true;
            udev_device_unref(device);
        }
        return changed;
    }
};

DriveMonitor::DriveMonitor(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

DriveMonitor::DriveMonitor(DriveMonitor&&) noexcept = default;
DriveMonitor& DriveMonitor::operator=(DriveMonitor&&) noexcept = default;
DriveMonitor::~DriveMonitor() = default;

Result<DriveMonitor> DriveMonitor::open()
{
    auto state = std::make_unique<State>();
    if (const auto world = driveWorldFromEnvironment()) {
        state->watch = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!state->watch.valid()) {
            return posixError(errno, "cannot watch the drive world");
        }
        const std::filesystem::path folder = world->parent_path();
        // The folder is watched because a file renamed over the world file is a new inode, which a
        // watch on the old file would miss.
        if (::inotify_add_watch(state->watch.get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
            return posixError(errno, "cannot watch the drive world's folder");
        }
        state->worldName = world->filename().string();
        return DriveMonitor(std::move(state));
    }
    state->context = udev_new();
    if (state->context == nullptr) {
        return posixError(errno != 0 ? errno : ENOMEM, "cannot start udev");
    }
    state->monitor = udev_monitor_new_from_netlink(state->context, "udev");
    if (state->monitor == nullptr) {
        return posixError(errno != 0 ? errno : EPROTONOSUPPORT, "cannot listen to udev");
    }
    // The filter has to be set before receiving is enabled. Partitions have another devtype and
    // are left out.
    int failed = udev_monitor_filter_add_match_subsystem_devtype(state->monitor, "block", "disk");
    if (failed == 0) {
        failed = udev_monitor_enable_receiving(state->monitor);
    }
    if (failed < 0) {
        return posixError(-failed, "cannot listen to udev's block disks");
    }
    return DriveMonitor(std::move(state));
}

// A moved-from monitor has no state and gives -1, which poll ignores.
int DriveMonitor::descriptor() const
{
    if (!state_) {
        return -1;
    }
    return state_->watch.valid() ? state_->watch.get() : udev_monitor_get_fd(state_->monitor);
}

bool DriveMonitor::drainChanges()
{
    if (!state_) {
        return false;
    }
    return state_->watch.valid() ? state_->drainWorld() : state_->drainUdev();
}

} // namespace cvii::platform
