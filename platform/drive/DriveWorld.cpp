/*
 * Answers the optical-drive queries and tray commands from a JSON file instead of hardware. Every
 * query and command starts with loadWorld, which parses the file and turns its entries into
 * WorldDrive records; nothing is cached, so the only state an object holds between calls is the
 * file's path. Queries then look a drive up by name and report its fields, while the three tray
 * commands meet in perform, which logs the attempt, decides the outcome and, when the tray moves,
 * writes the changed document back. A world that does not load yields empty answers and failed
 * commands.
 */
#include "platform/drive/DriveWorld.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/Hex.h"
#include "common/Json.h"
#include "common/UniqueFd.h"

namespace cvii::platform {

namespace {

constexpr std::size_t kMaxWorldBytes = 1024 * 1024;

// One accepted entry of the "drives" array. The record's position in World::drives can differ from
// index, because entries with unusable names are skipped: if the first entry is named "disk0" and
// the second "sr0", sr0 is record 0 with index 1. Writing back must go through index.
struct WorldDrive {
    OpticalDrive identity;
    std::size_t index = 0; // its place in the file's "drives" array
    bool listed = true;
    bool trayOpen = false;
    MediaState media = MediaState::Unknown;
    bool openOk = true;
    bool ejectOk = true;
    bool closeOk = true;
    bool moves = true;
    std::optional<MountedVolume> volume; // a present medium's "mount", with "fs_type"
};

// One reading of the file. The parsed document is kept whole beside the records drawn from it, so
// that perform can change a single member and write everything else back.
struct World {
    Json document;
    std::filesystem::path dev;
    std::filesystem::path log;
    std::vector<WorldDrive> drives;

    // The pointer leads into this World's vector, so it is valid only while the World lives and
    // drives is not changed. With duplicate names the first entry wins. Unlisted drives are found
    // too; only drives() filters on listed.
    const WorldDrive* find(std::string_view name) const
    {
        const auto found =
            std::find_if(drives.begin(), drives.end(), [&](const WorldDrive& d) { return d.identity.name == name; });
        return found == drives.end() ? nullptr : &*found;
    }
};

// Two digits make one byte, the first being the upper half: "4a" gives (4 << 4) | 10 = 74, the
// letter J. An odd length or a character that is no hex digit rejects the whole text rather than
// giving part of it; an empty text gives an empty string.
std::optional<std::string> fromHex(std::string_view hex)
{
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigitValue(hex[i]);
        const int low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    return bytes;
}

// A string member, or the bytes of {"hex": "..."}; "" for anything else.
std::string worldString(const Json& drive, std::string_view key)
{
    if (auto text = getString(drive, key)) {
        return std::move(*text);
    }
    if (const Json* object = getObject(drive, key)) {
        if (auto hex = getString(*object, "hex")) {
            // Malformed hex reads as a missing value and does not reject the drive.
            return fromHex(*hex).value_or(std::string());
        }
    }
    return {};
}

MediaState worldMedia(const Json& drive)
{
    // An absent member leaves the optional empty, which equals none of the literals below, so it
    // ends up as Unknown like an unrecognised word.
    const auto media = getString(drive, "media");
    if (media == "present") {
        return MediaState::Present;
    }
    if (media == "loading") {
        return MediaState::Loading;
    }
    if (media == "empty") {
        return MediaState::Empty;
    }
    return MediaState::Unknown;
}

// True unless the member is exactly false.
bool unlessFalse(const Json& drive, std::string_view key)
{
    // An empty optional is unequal to one that holds false, so a missing member counts as true
    // here.
    return getBool(drive, key) != std::optional<bool>(false);
}

// Fails as a whole only when the file, its JSON object, "dev" or "log" is unusable. A bad entry in
// "drives" costs just that entry, and a missing array leaves a valid world with no drives.
std::optional<World> loadWorld(const std::filesystem::path& file)
{
    auto bytes = readRegularFile(file, kMaxWorldBytes, Links::Follow);
    if (!bytes) {
        return std::nullopt;
    }
    auto document = parseJsonObject(*bytes);
    if (!document) {
        return std::nullopt;
    }
    auto dev = getString(*document, "dev");
    auto log = getString(*document, "log");
    if (!dev || !log) {
        return std::nullopt;
    }
    // "dev" and "log" are taken out before the document is moved. From here on the entries must be
    // read from world.document, since the local one has been moved from.
    World world{std::move(*document), std::move(*dev), std::move(*log), {}};
    if (const Json* drives = getArray(world.document, "drives")) {
        for (std::size_t index = 0; index < drives->size(); ++index) {
            const Json& entry = (*drives)[index];
            auto name = getString(entry, "name");
            if (!name || !isWholeDiskName(*name)) {
                // The loop counter still advances, which keeps the index of later entries true to
                // the file.
                continue;
            }
            WorldDrive drive;
            drive.identity = OpticalDrive{
                std::move(*name),
                worldString(entry, "vendor"),
                worldString(entry, "product"),
                worldString(entry, "firmware"),
                worldString(entry, "serial"),
                worldString(entry, "connection"),
            };
            drive.index = index;
            drive.listed = unlessFalse(entry, "listed");
            drive.trayOpen = getBool(entry, "tray_open").value_or(false);
            drive.media = worldMedia(entry);
            drive.openOk = unlessFalse(entry, "open_ok");
            drive.ejectOk = unlessFalse(entry, "eject_ok");
            drive.closeOk = unlessFalse(entry, "close_ok");
            drive.moves = unlessFalse(entry, "moves");
            // The emptiness test must come before front(), which is undefined on an empty string.
            // A relative path leaves volume empty, so the medium reads as not mounted.
            if (auto mount = getString(entry, "mount"); mount && !mount->empty() && mount->front() == '/') {
                drive.volume = MountedVolume{std::move(*mount), getString(entry, "fs_type")};
            }
            world.drives.push_back(std::move(drive));
        }
    }
    return world;
}

// Creates the log when it does not exist. True means that the whole line was written.
bool appendLine(const std::filesystem::path& log, const std::string& line)
{
    int fd = -1;
    do {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    const UniqueFd owned(fd);
    // One write of the whole line, so that lines of processes writing at once never interleave.
    ssize_t written = -1;
    // Only a write that failed with EINTR is repeated, and such a write has put nothing in the
    // file. A short write counts as failure and is not continued, because another process's line
    // could land between the two pieces.
    do {
        written = ::write(owned.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(line.size());
}

} // namespace

DriveWorld::DriveWorld(std::filesystem::path file)
    : file_(std::move(file))
{
}

std::vector<OpticalDrive> DriveWorld::drives()
{
    std::vector<OpticalDrive> listed;
    if (auto world = loadWorld(file_)) {
        for (const WorldDrive& drive : world->drives) {
            if (drive.listed) {
                listed.push_back(drive.identity);
            }
        }
    }
    return listed;
}

DriveStatus DriveWorld::status(std::string_view name)
{
    const auto world = loadWorld(file_);
    // The pointer refers into world, so that local has to stay alive until the status is built.
    const WorldDrive* drive = world ? world->find(name) : nullptr;
    if (drive == nullptr) {
        return {};
    }
    DriveStatus status{drive->trayOpen, drive->media, std::nullopt};
    if (drive->media == MediaState::Present) {
        status.mediumDevice = drive->identity.name;
    }
    return status;
}

std::vector<std::string> DriveWorld::deviceListing()
{
    const auto world = loadWorld(file_);
    std::vector<std::string> names;
    if (!world) {
        return names;
    }
    std::error_code error;
    std::filesystem::directory_iterator entries(world->dev, error);
    // A folder that cannot be opened sets error and ends the loop at once; an error part way
    // through keeps the names gathered so far. The error_code overloads are used so that neither
    // case throws.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        names.push_back(entries->path().filename().string());
    }
    // Directory iteration has no defined order. Sorting is by bytes, not by number, so "sr10"
    // comes before "sr2".
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path DriveWorld::devicePath(std::string_view name) const
{
    const auto world = loadWorld(file_);
    const std::string folder = world ? world->dev.string() : std::string("/dev");
    // Joined as text because the path operator / would drop the folder if name began with a slash.
    return std::filesystem::path(folder + "/" + std::string(name));
}

std::optional<OpticalDrive> DriveWorld::driveForDevice(std::string_view name)
{
    const auto world = loadWorld(file_);
    const WorldDrive* drive = world ? world->find(name) : nullptr;
    if (drive == nullptr || drive->media != MediaState::Present) {
        return std::nullopt;
    }
    return drive->identity;
}

std::optional<MountedVolume> DriveWorld::mountedVolume(std::string_view name)
{
    const auto world = loadWorld(file_);
    const WorldDrive* drive = world ? world->find(name) : nullptr;
    if (drive == nullptr || drive->media != MediaState::Present) {
        return std::nullopt;
    }
    return drive->volume;
}

bool DriveWorld::openTray(std::string_view name)
{
    return perform(Command::Open, name);
}

bool DriveWorld::ejectMedia(std::string_view name)
{
    return perform(Command::Eject, name);
}

bool DriveWorld::closeTray(std::string_view name)
{
    return perform(Command::Close, name);
}

// The order of steps matters: the attempt is logged before the drive is looked up, so a command
// for an unknown or refusing drive still leaves its line, and a log that cannot be written stops
// the command before anything changes.
bool DriveWorld::perform(Command command, std::string_view name)
{
    auto world = loadWorld(file_);
    if (!world) {
        return false;
    }
    const char* verb = command == Command::Open ? "open" : command == Command::Eject ? "eject" : "close";
    if (!appendLine(world->log, std::string(verb) + " " + std::string(name) + "\n")) {
        return false;
    }
    const WorldDrive* drive = world->find(name);
    if (drive == nullptr) {
        return false;
    }
    const bool accepted = command == Command::Open ? drive->openOk
        : command == Command::Eject                ? drive->ejectOk
                                                   : drive->closeOk;
    if (!accepted) {
        return false;
    }
    if (!drive->moves) {
        // Success without a rewrite: the file stays untouched, so whoever watches it for
        // replacement sees nothing.
        return true;
    }
    // The edit goes to the document at the entry's place in the file, not to the record, which is
    // const and is dropped with this World.
    Json& entry = world->document["drives"][drive->index];
    entry["tray_open"] = command != Command::Close;
    auto text = writeJson(world->document, JsonWriteOptions{.trailingNewline = true, .indent = 2});
    // If the document cannot be turned into text, the old file stays and the command fails,
    // although its log line is already written.
    return text && writeFileAtomically(file_, *text, 0644);
}

} // namespace cvii::platform
