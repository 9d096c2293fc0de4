/*
 * Reruns the current GoogleTest test alone in a child copy of this program and reports whether it
 * passed there. One environment variable tells the two sides apart: passesInFreshProcess sets it
 * for the child, and freshProcessRoot reads it back. A test must ask freshProcessRoot first, or
 * each child would start another.
 */
#include "tests/support/FreshProcess.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/Process.h"

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere in a header

namespace cvii::test {
namespace {

constexpr const char* kRootVariable = "CVII_TEST_FRESH_ROOT";

} // namespace

std::optional<std::filesystem::path> freshProcessRoot()
{
    const char* value = std::getenv(kRootVariable); // NOLINT(concurrency-mt-unsafe): read-only in tests
    // An empty value counts as unset.
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

::testing::AssertionResult passesInFreshProcess(const std::filesystem::path& root)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        return ::testing::AssertionFailure() << "no test is running";
    }
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return ::testing::AssertionFailure() << "this test program cannot be found: " << error.message();
    }
    ProcessSpec spec;
    spec.executable = self;
    spec.arguments = {"--gtest_filter=" + name};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Drops an inherited value, so that the child sees only the one added below. The "=" is
        // part of the comparison, which keeps variables whose names merely begin the same way.
        if (std::string_view(*entry).substr(0, std::char_traits<char>::length(kRootVariable) + 1) !=
            std::string(kRootVariable) + "=") {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(std::string(kRootVariable) + "=" + root.string());
    spec.environment = std::move(environment);
    spec.output = {ProcessOutput::Kind::Capture, 1024 * 1024};
    spec.error.kind = ProcessOutput::Kind::MergeWithOutput;
    spec.timeLimit = std::chrono::seconds(120);
    const auto run = runProcess(spec);
    if (!run) {
        return ::testing::AssertionFailure() << "the new process did not start: " << run.error().message;
    }
    // The exit status alone is not enough: a filter that matches nothing, or a skipped test, also
    // exits with 0 but does not print one passed test.
    if (!run->succeeded() || run->output.find("[  PASSED  ] 1 test.") == std::string::npos) {
        return ::testing::AssertionFailure() << name << " in a new process ended with status " << run->status() << ":\n"
                                             << run->output;
    }
    return ::testing::AssertionSuccess();
}

} // namespace cvii::test
