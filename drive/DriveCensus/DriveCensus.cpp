/*
 * Builds one JSON row per optical drive, adds device paths to the rows, and prints them as one
 * array. The census first fills a vector from the drive enumeration and then hands that same
 * vector to the device pass, which compares against the "serial" text already stored in the rows,
 * so the two steps cannot be swapped. Hardware strings pass through the UTF-8 replacement on their
 * way into a row, and the comparison relies on both sides having done so.
 */
#include "drive/DriveCensus/DriveCensus.h"

#include <cstddef>
#include <ostream>
#include <vector>

#include "common/SerialWord.h"

namespace cvii::drive_census {

namespace {

using platform::OpticalDrive;
using platform::OpticalDrives;

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when none does.
std::size_t sequenceAt(std::string_view bytes, std::size_t at)
{
    // Past the end this answers 0x100, which is above any byte value and fails every range test
    // below, so a sequence cut off by the end of the input is refused without a length check of
    // its own.
    const auto byte = [&](std::size_t i) -> unsigned {
        return at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0x100U;
    };
    const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    const unsigned first = byte(0);
    if (first < 0x80) {
        return 1;
    }
    // C0 and C1 are left out because they could only start overlong forms. Like a stray
    // continuation byte, they fall through to the final 0.
    if (first >= 0xC2 && first <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (first >= 0xE0 && first <= 0xEF) {
        // No overlong forms (E0 needs A0..BF next) and no surrogates (ED needs 80..9F next).
        const unsigned low = first == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = first == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        // No overlong forms (F0 needs 90..BF next) and nothing beyond U+10FFFF (F4 needs 80..8F next).
        const unsigned low = first == 0xF0 ? 0x90 : 0x80;
        const unsigned high = first == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

std::string text(std::string_view bytes)
{
    return replacingInvalidUtf8(bytes);
}

Json rowFor(const OpticalDrive& drive, const platform::DriveStatus& status)
{
    Json row = Json::object();
    row["vendor"] = text(drive.vendor);
    row["product"] = text(drive.product);
    row["firmware"] = text(drive.firmware);
    row["serial"] = text(lastSerialWord(drive.serialNumber));
    row["connection"] = text(drive.connection);
    row["tray_open"] = status.trayOpen;
    row["media_state"] = std::string(platform::mediaStateName(status.media));
    return row;
}

void devicePass(OpticalDrives& drives, std::vector<Json>& rows)
{
    for (const std::string& name : drives.deviceListing()) {
        if (!platform::isWholeDiskName(name)) {
            continue;
        }
        const auto drive = drives.driveForDevice(name);
        if (!drive) {
            continue;
        }
        // Prepared exactly as rowFor prepares it; a raw serial holding invalid bytes would not
        // equal its replaced form in a row.
        const std::string serial = text(lastSerialWord(drive->serialNumber));
        Json* match = nullptr;
        // Rows that this pass added for earlier devices are counted too.
        std::size_t matches = 0;
        for (Json& row : rows) {
            if (getString(row, "serial") == serial) {
                match = &row;
                ++matches;
            }
        }
        const std::string device = text(drives.devicePath(name).string());
        // The pointer into the vector is used only here, and rows are appended only when nothing
        // matched, so growth of the vector cannot leave it dangling.
        if (matches == 1) {
            (*match)["device"] = device;
        } else if (matches == 0 && !serial.empty()) {
            Json row = rowFor(*drive, drives.status(name));
            row["device"] = device;
            rows.push_back(std::move(row));
        }
    }
}

} // namespace

std::string replacingInvalidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = sequenceAt(bytes, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Stepping a single byte makes the rest of a broken sequence be judged afresh: E2 82
            // 41 becomes U+FFFD, U+FFFD, "A".
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

Json census(OpticalDrives& drives)
{
    std::vector<Json> rows;
    for (const OpticalDrive& drive : drives.drives()) {
        const platform::DriveStatus status = drives.status(drive.name);
        Json row = rowFor(drive, status);
        // Without a medium device the key stays absent, and the device pass may still supply it.
        if (status.mediumDevice) {
            row["device"] = text(drives.devicePath(*status.mediumDevice).string());
        }
        rows.push_back(std::move(row));
    }
    devicePass(drives, rows);
    Json array = Json::array();
    for (Json& row : rows) {
        array.push_back(std::move(row));
    }
    return array;
}

int run(OpticalDrives& drives, Streams& streams)
{
    ToolOutcome outcome;
    try {
        // Every string is valid UTF-8 by now, so the writer cannot refuse the array.
        outcome.out = writeJson(census(drives), JsonWriteOptions{.trailingNewline = true}).value_or("[]\n");
    } catch (...) {
        // An exception from the drive queries or from building the rows ends here, as a failure
        // with nothing to print.
        outcome = ToolOutcome{1, {}, {}};
    }
    return printOutcome(outcome, streams, UnwrittenResult{1, ""});
}

} // namespace cvii::drive_census
