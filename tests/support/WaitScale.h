// How long a test waits for what it expects.
//
// A test waits up to a limit for something it expects to happen (a reply, a frame, a window, a process's end); the
// limits are set for a developer's machine with a plain build. A sanitizer build with more test processes than the
// machine has cores runs many times slower, so the sanitizer test presets set CVII_TEST_WAIT_SCALE (a whole number
// from 1 to 20; anything else counts as 1) and every such wait stretches its limit by it. A wait that ends as soon as
// its condition holds costs nothing more on a fast machine. Waits that check that something does NOT happen keep their
// own limit: stretching them would only make the test longer.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace cvii::test {

// The scale a CVII_TEST_WAIT_SCALE value asks for: a whole number from 1 to 20, and 1 for anything else (no value,
// an empty one, zero, a sign, a fraction, more than 20).
inline int parseWaitScale(const char* text)
{
    const std::string_view digits{text == nullptr ? "" : text};
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return 1;
    }
    const int value = digits.size() == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + (digits[1] - '0');
    return value >= 1 && value <= 20 ? value : 1;
}

// The scale this run's waits take, read once.
inline int waitScale()
{
    static const int scale = parseWaitScale(std::getenv("CVII_TEST_WAIT_SCALE"));
    return scale;
}

// `limit` stretched by this run's scale.
inline std::chrono::milliseconds patience(std::chrono::milliseconds limit)
{
    return limit * waitScale();
}

// The moment a wait for something expected gives up: now plus `limit` stretched by this run's scale.
inline std::chrono::steady_clock::time_point deadlineIn(std::chrono::milliseconds limit)
{
    return std::chrono::steady_clock::now() + patience(limit);
}

} // namespace cvii::test
