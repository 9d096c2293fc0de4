// Notifications that a drive changed: appeared, went away, or its tray or medium changed.
#pragma once

#include <memory>

#include "common/Result.h"

namespace cvii::platform {

// A descriptor that becomes readable when drives change, for the owner's run loop to watch, and the drain that
// tells whether what arrived concerns drives. One thread at a time.
//
// The system's notifications are udev's events for block disks. With a drive world (see OpticalDrives.h) they are
// the replacements of the world's file instead, so a test that moves a world's tray notifies as a drive would.
class DriveMonitor {
public:
    // Starts listening. Errors, domain "POSIX": the udev monitor or the file watch could not be set up.
    static Result<DriveMonitor> open();

    DriveMonitor(DriveMonitor&&) noexcept;
    DriveMonitor& operator=(DriveMonitor&&) noexcept;
    DriveMonitor(const DriveMonitor&) = delete;
    DriveMonitor& operator=(const DriveMonitor&) = delete;
    ~DriveMonitor();

    // Non-blocking and close-on-exec; readable while notifications wait. Owned by the monitor.
    int descriptor() const;

    // Takes every notification waiting now, without blocking. Returns whether any of them concerned a drive.
    bool drainChanges();

private:
    struct State;
    explicit DriveMonitor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
