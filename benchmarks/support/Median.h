// The median of a benchmark's timings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace cvii::bench {

// The middle value of `values`, or the mean of the middle two when there is an even number of them; `values` must
// not be empty.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace cvii::bench
