/*
 * Chooses the backend behind the OpticalDrives interface and holds the small helpers that backends
 * share. systemOpticalDrives asks the environment for a drive world first and falls back to the
 * Linux drives.
 */
#include "platform/drive/OpticalDrives.h"

#include <cstdlib>

#include "platform/drive/DriveWorld.h"
#include "platform/drive/LinuxOpticalDrives.h"

namespace cvii::platform {

std::string_view mediaStateName(MediaState state)
{
    switch (state) {
    case MediaState::Present:
        return "present";
    case MediaState::Loading:
        return "loading";
    case MediaState::Empty:
        return "empty";
    case MediaState::Unknown:
        return "unknown";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

bool isWholeDiskName(std::string_view name)
{
    // The length test demands at least one digit: "sr" fails, "sr0" and "sr12" pass, and "sr0p1"
    // fails in the loop.
    if (name.size() < 3 || !name.starts_with("sr")) {
        return false;
    }
    for (const char c : name.substr(2)) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::optional<std::filesystem::path> driveWorldFromEnvironment()
{
#ifdef CORVANE_TEST_SEAMS
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is not changed while the program runs.
    const char* value = std::getenv("CORVANE_DRIVE_WORLD");
    // An empty or relative value counts as unset.
    if (value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
#endif
    return std::nullopt;
}

std::unique_ptr<OpticalDrives> systemOpticalDrives(MediumUnmount unmount)
{
    if (auto world = driveWorldFromEnvironment()) {
        // The unmount operation is dropped here, as a drive world only records ejects.
        return std::make_unique<DriveWorld>(std::move(*world));
    }
    return std::make_unique<LinuxOpticalDrives>(std::move(unmount));
}

} // namespace cvii::platform
