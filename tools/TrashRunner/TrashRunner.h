// TrashRunner: moves one library folder or one movie file to the user's Trash for the capture engine.
//
//   TrashRunner --trash <folder>
//   TrashRunner --trash-file <movie file>
//
// On success it prints {"location":"<path in the trash>","trashed":true} (compact, no trailing newline); when that
// cannot be written (a full disk, a reader that has gone) the status is 1, though the item is in the trash.
// It never deletes anything: a move that cannot be made leaves the item in place.
#pragma once

#include <string>
#include <vector>

#include "common/Streams.h"

namespace cvii::trash_runner {

enum class ExitStatus : int {
    Moved = 0,
    MoveFailed = 1,
    BadArguments = 2,
    Refused = 3,
};

// Runs the tool with `arguments` (without the program name) and prints its outcome; returns the exit status. A
// result that cannot be written whole is status 1 with nothing more said.
int run(const std::vector<std::string>& arguments, Streams& streams);

} // namespace cvii::trash_runner
