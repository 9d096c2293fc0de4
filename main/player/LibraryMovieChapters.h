// Chapter starts of a movie, in movie seconds: read from a file played directly, or taken from the streaming
// process's offer, and cleaned against the movie's length.
#pragma once

#include <optional>
#include <vector>

namespace cvii::player {

struct LibraryMovieChapters {
    // The cleaned list of `starts` for a movie of `duration` seconds (none, not finite or not above 0: unknown):
    // the finite starts at or after 0 and before the end, each once, ascending.
    static std::vector<double> normalized(const std::vector<double>& starts, std::optional<double> duration);

    // Where the next (`forward`) or previous chapter button takes a movie of `duration` seconds that is at
    // `position`, over the cleaned `chapters`; none disables the button. Next skips starts within 0.15 s of the
    // position or of the end; previous goes to the start of the current chapter when more than 3 s into it,
    // else to the one before, and to 0 before the first.
    static std::optional<double> destination(
        const std::vector<double>& chapters, std::optional<double> duration, double position, bool forward);
};

} // namespace cvii::player
