/*
 * Carries one request from the socket path on the command line to the exit status. The path check,
 * connection, receive and parse come first, and a failure in any of them ends the run with 0
 * before a drive is looked at. The engine's configuration then decides the drive through
 * selectDrive. Range operations work from the drive's name and return before the raw device would
 * be opened. The other operations share one RawDevice, whose descriptor either moves into the
 * rescue or goes out with the raw-access reply.
 */
#include "drive/RecoveryReader/RecoveryReader.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/Json.h"
#include "common/Paths.h"
#include "common/SerialWord.h"
#include "common/UniqueFd.h"
#include "drive/RecoveryReader/Conversation.h"
#include "drive/RecoveryReader/RecoveryRequest.h"

namespace cvii::recovery_reader {

namespace {

constexpr std::size_t kMaxConfigurationBytes = 1024 * 1024;

// The raw device opened read-only, or the error number of the reply.
struct RawDevice {
    // Valid exactly when openRawDevice leaves `error` at 0.
    UniqueFd fd;
    int error = 0;
};

RawDevice openRawDevice(const std::string& path)
{
    RawDevice device;
    int fd = -1;
    do {
        // O_NOFOLLOW refuses a symbolic link only as the last part of the path; links among its
        // folders are still followed.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        device.error = errno;
        return device;
    }
    device.fd.reset(fd);
    struct stat node{};
    // Checked on the open descriptor, not the path, so the node examined is the one handed on. A
    // failing fstat is reported as ENODEV too.
    if (::fstat(fd, &node) != 0 || !S_ISBLK(node.st_mode)) {
        device.fd.reset();
        device.error = ENODEV;
    }
    return device;
}

void sendRawAccess(int socket, const std::string& devicePath, const RawDevice& device)
{
    Json object = Json::object();
    object["schema"] = 1;
    object["device"] = devicePath;
    object["errno"] = device.error;
    object["read_only"] = true;
    const auto text = writeJson(object);
    if (text) {
        static_cast<void>(sendWithDescriptor(socket, *text, device.fd.get()));
    }
}

} // namespace

std::filesystem::path recoveryRuntimeFolder(const std::filesystem::path& home)
{
    const auto current = currentRuntimeFolder(home);
    std::error_code error;
    // With the error code a failed lookup does not throw but reads as "does not exist", which
    // leads to the legacy folder.
    return std::filesystem::exists(current, error) ? current : legacyRuntimeFolder(home);
}

std::optional<std::string> selectDrive(platform::OpticalDrives& drives, const Json& configuration)
{
    const auto serial = getString(configuration, "optical_drive_serial");
    if (!serial || serial->empty()) {
        return std::nullopt;
    }
    std::vector<std::string> candidates;
    for (const std::string& name : drives.deviceListing()) {
        if (!platform::isWholeDiskName(name)) {
            continue;
        }
        const auto drive = drives.driveForDevice(name);
        if (drive && lastSerialWord(drive->serialNumber) == *serial) {
            candidates.push_back(name);
        }
    }
    // Two drives with the same last serial word count as no drive, so the loop above goes through
    // the whole listing instead of stopping at its first match.
    if (candidates.size() != 1) {
        return std::nullopt;
    }
    return candidates.front();
}

int serveRequest(const std::filesystem::path& socketPath, Environment& environment)
{
    if (!isAcceptableSocketPath(socketPath, environment.runtime)) {
        return 0;
    }
    const UniqueFd socket = connectToEngine(socketPath);
    if (!socket.valid()) {
        return 0;
    }
    const auto bytes = receiveOnce(socket.get());
    if (!bytes) {
        return 0;
    }
    const auto request = parseRequest(*bytes);
    if (!request) {
        return 0;
    }
    const Json configuration =
        readJsonObjectFile(environment.runtime / kEngineConfigurationFile, kMaxConfigurationBytes, Links::Follow);
    const auto drive = selectDrive(environment.drives, configuration);
    const Operation operation = operationOf(*request);

    if (isRangeOperation(operation)) {
        if (!drive) {
            Json error = Json::object();
            error["message"] = "Selected optical drive is unavailable or ambiguous";
            error["state"] = "error";
            static_cast<void>(reply(socket.get(), error));
            return 0;
        }
        RangeEnvironment range{environment.drives, environment.clock, environment.read};
        rangeProbe(socket.get(), *request, *drive, range);
        return 0;
    }

    std::string devicePath;
    RawDevice device;
    // Stands when no drive was selected: the reply then has an empty path and ENODEV. Otherwise
    // openRawDevice's result replaces it.
    device.error = ENODEV;
    if (drive) {
        devicePath = environment.drives.devicePath(*drive).string();
        device = openRawDevice(devicePath);
    }
    // A rescue whose device did not open falls through to the raw-access reply, which gives the
    // engine the error number.
    if (operation == Operation::Rescue && device.fd.valid()) {
        RescueEnvironment rescue{environment.clock, environment.sleep, environment.toolDigest, environment.timings};
        return runRescue(socket.get(), *request, configuration, devicePath, std::move(device.fd), rescue);
    }
    sendRawAccess(socket.get(), devicePath, device);
    return 0;
}

int run(const std::vector<std::string>& arguments, Environment& environment)
{
    if (arguments.size() != 1) {
        return 2;
    }
    const int signal = serveRequest(arguments.front(), environment);
    // SIGTERM (15) during a rescue gives 143.
    return signal == 0 ? 0 : 128 + signal;
}

} // namespace cvii::recovery_reader
