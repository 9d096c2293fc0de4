// Running the current test again, by itself, in a new process of the same test program: for libraries that read
// the environment once per process (GIO reads its data and configuration folders when first asked), so that each
// test gets the folders it sets up.
//
//     TEST_F(Suite, Name) {
//         const auto root = test::freshProcessRoot();
//         if (!root) {
//             ...write fixtures below sandbox().root(), set the environment...
//             EXPECT_TRUE(test::passesInFreshProcess(sandbox().root()));
//             return;
//         }
//         ...the work and its checks, with the fixtures below *root...
//     }
#pragma once

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

namespace cvii::test {

// In the new process: the folder the first process named. In the first process: nothing.
std::optional<std::filesystem::path> freshProcessRoot();

// Runs the current test alone in a new process of this program with this process's environment and `root`
// (freshProcessRoot() there); succeeds when it passed there. A failure carries the new process's output.
::testing::AssertionResult passesInFreshProcess(const std::filesystem::path& root);

} // namespace cvii::test
