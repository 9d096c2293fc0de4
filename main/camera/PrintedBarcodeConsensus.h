// Confirms a code read from printed digits alone: the same article in at least three frames spanning at least
// 0.6 seconds, counting reads at least 0.18 seconds apart, with no pause above 2.5 seconds.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace cvii::camera {

struct PrintedBarcodeConsensus {
    std::optional<std::string> identity; // identity key of the number being confirmed
    double first = 0; // monotonic seconds of the read that started the run
    double last = 0; // monotonic seconds of the last counted read
    int count = 0; // counted reads in the run

    // Feeds the printed numbers of one frame read at `now`; answers the confirmed code (its shortest form) once the
    // run is long enough. Times are compared as given, without tolerance.
    std::optional<std::string> observe(const std::set<std::string>& numbers, double now);

    friend bool operator==(const PrintedBarcodeConsensus&, const PrintedBarcodeConsensus&) = default;
};

} // namespace cvii::camera
