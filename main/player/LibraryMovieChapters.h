// Chapter starts of a movie, in movie seconds: read from a file played directly, or taken from the streaming
// process's offer, and cleaned against the movie's length.
#pragma once

#include <optional>
#include <vector>

namespace cvii::player {

struct LibraryMovieChapters {
    // The cleaned list of `starts` for a movie of `duration` seconds (none: unknown).
    static std::vector<double> normalized(const std::vector<double>& starts, std::optional<double> duration);
};

} // namespace cvii::player
