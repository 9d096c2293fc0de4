// poster_stamp: sets a poster picture as the Finder icon of one movie file for the capture engine.
//
//   poster_stamp <poster image> <movie file>
//
// Only the movie file's icon changes; the poster and the movie's contents are left as they are. Refusals come
// before any change and say so.
#pragma once

#include <string>
#include <vector>

#include "common/Streams.h"

namespace cvii::poster_stamp {

enum class ExitStatus : int {
    Applied = 0,
    NotApplied = 1,
    Refused = 2,
};

// Runs the tool with `arguments` (without the program name) and prints its outcome; returns the exit status. A
// sentence of success that cannot be written whole is status 1.
int run(const std::vector<std::string>& arguments, Streams& streams);

} // namespace cvii::poster_stamp
