// DriveCensus: lists the optical drives with their identity, tray position, media state and the device of the
// inserted medium, as one JSON array on standard output. No arguments (any given are ignored), no input, no files.
//
// Each row is an object with sorted keys: "connection", "device" (only when known: the medium's whole-disk device
// path), "firmware", "media_state" ("present", "loading", "empty", "unknown"), "product", "serial" (the last word
// of the serial-number string), "tray_open" (Boolean) and "vendor". Hardware strings are bytes: each byte that is
// not part of valid UTF-8 is written as U+FFFD, so the array is always written. "/" is written as it is.
//
// Rows come from two passes. The drive pass has one row per drive in enumeration order. The device pass then
// looks, in byte order, at the device listing's whole-disk names ("sr" and digits) that lead to a drive, and
// counts the rows whose "serial" equals that drive's serial word: exactly one row gets "device" set to this
// device's path; with several, nothing changes; with none, a drive whose serial word is not empty gets a new row
// of its own, with the device.
#pragma once

#include <string>
#include <string_view>

#include "common/Json.h"
#include "common/Streams.h"
#include "platform/drive/OpticalDrives.h"

namespace cvii::drive_census {

// The rows, in output order.
Json census(platform::OpticalDrives& drives);

// `bytes` with each byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD: a stray
// continuation byte, and every byte of a truncated, overlong or surrogate sequence or of one beyond U+10FFFF, each
// by one U+FFFD of its own.
std::string replacingInvalidUtf8(std::string_view bytes);

// Prints the census as compact JSON and one line feed on standard output. Returns the exit status: 0, or 1 when
// the census could not be made or written whole.
int run(platform::OpticalDrives& drives, Streams& streams);

} // namespace cvii::drive_census
