// ditto -x -k ARCHIVE FOLDER: unpacks a ZIP archive into FOLDER (made when missing).
//
// The unpacker guards what code lands on disk, so it refuses rather than guesses:
//   - every entry is checked before anything is written: a name that is absolute, holds "..", ".", an empty piece,
//     a backslash or a control character; a duplicate; a symbolic link or any special file (no link is ever made:
//     the update archives carry none, and a link inside the tree could later redirect a write or a check);
//   - below FOLDER every step is opened with O_NOFOLLOW beneath the folder's descriptor, so an existing link on
//     the way is refused, never followed; an existing file at a target is never replaced (RENAME_NOREPLACE);
//   - each file is written to a temporary name, its size and CRC enforced by the reader, then renamed into place:
//     a failed entry leaves no file under its own name;
//   - modes keep their permission bits (setuid, setgid and sticky are dropped); folder modes are applied last, so
//     that a read-only folder can still be filled.
// Any refusal: one line on standard error and exit status 1. Nothing is printed on success.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/Result.h"
#include "common/Streams.h"

namespace cvii::ditto {

// Unpacks the ZIP archive at `source` into the folder `destination` (made when missing) under the rules above.
// Errors, domain "ditto": the refusal, in one sentence.
Status unpack(const std::filesystem::path& source, const std::filesystem::path& destination);

// Runs the unpacker with `arguments` (without the program name) and prints its outcome; returns the exit status.
int run(const std::vector<std::string>& arguments, Streams& streams);

} // namespace cvii::ditto
