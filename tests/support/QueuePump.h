// Waiting for real sockets while the main queue is a manual one: the test's thread runs everything the queue
// holds, checks its condition, and sleeps a little, until the condition holds or real time runs out.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/Json.h"
#include "common/Result.h"
#include "platform/testing/ManualMainQueue.h"
#include "tests/support/WaitScale.h"

namespace cvii::test {

inline bool pumpUntil(
    platform::ManualMainQueue& queue,
    const std::function<bool()>& done,
    std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = test::deadlineIn(limit);
    while (true) {
        queue.runUntilIdle();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs `script` in `view`'s page and waits for its result; nothing when it failed or did not come in time.
template <class View>
std::optional<Json> evaluateAndWait(platform::ManualMainQueue& queue, View& view, const std::string& script)
{
    std::optional<Result<std::optional<Json>>> result;
    view.evaluateJavaScript(script, [&](Result<std::optional<Json>> value) { result = std::move(value); });
    if (!pumpUntil(queue, [&] { return result.has_value(); }) || !*result) {
        return std::nullopt;
    }
    return result->value();
}

} // namespace cvii::test
