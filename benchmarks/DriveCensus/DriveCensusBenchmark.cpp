// DriveCensus runs on every status poll, so a census should cost about what the system's own block-device listing
// costs. Goal: the median DriveCensus run on the real backend within 1.5 times the median run of
// `lsblk -J -d -o NAME,VENDOR,MODEL,REV,SERIAL,TRAN`, 50 runs each, taken in turn in one run of this program.
//
//   cmake --build <build> --target bench_DriveCensus && <build>/bin/bench_DriveCensus [runs]
//
// Prints both medians, their ratio and whether the goal is met; exits 1 when it is not (or a program failed).
// CORVANE_DRIVE_WORLD is removed from the census's environment, so it always reads the system.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/support/Median.h"
#include "common/Process.h"

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace {

using Clock = std::chrono::steady_clock;
using cvii::bench::median;

constexpr double kGoal = 1.5;

std::vector<std::string> environmentWithoutWorld()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!text.starts_with("CORVANE_DRIVE_WORLD=")) {
            entries.push_back(text);
        }
    }
    return entries;
}

// One run's wall time in microseconds; negative when the program could not run or failed.
double timedRun(const cvii::ProcessSpec& spec)
{
    const auto started = Clock::now();
    const auto outcome = cvii::runProcess(spec);
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    return outcome && outcome->succeeded() ? took : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50; // NOLINT(cert-err34-c): a count typed by hand
    cvii::ProcessSpec census;
    census.executable = CVII_DRIVECENSUS_BIN;
    census.environment = environmentWithoutWorld();
    cvii::ProcessSpec lsblk;
    lsblk.executable = "/usr/bin/lsblk";
    lsblk.arguments = {"-J", "-d", "-o", "NAME,VENDOR,MODEL,REV,SERIAL,TRAN"};

    std::vector<double> censusTimes;
    std::vector<double> lsblkTimes;
    static_cast<void>(timedRun(census)); // warm the page cache for both
    static_cast<void>(timedRun(lsblk));
    for (int run = 0; run < runs; ++run) {
        censusTimes.push_back(timedRun(census));
        lsblkTimes.push_back(timedRun(lsblk));
    }
    if (std::any_of(censusTimes.begin(), censusTimes.end(), [](double t) { return t < 0; }) ||
        std::any_of(lsblkTimes.begin(), lsblkTimes.end(), [](double t) { return t < 0; })) {
        std::fprintf(stderr, "A run of DriveCensus or lsblk failed.\n");
        return 1;
    }
    const double censusMedian = median(censusTimes);
    const double lsblkMedian = median(lsblkTimes);
    const double ratio = censusMedian / lsblkMedian;
    std::printf("DriveCensus  median of %d runs: %8.0f us\n", runs, censusMedian);
    std::printf("lsblk        median of %d runs: %8.0f us\n", runs, lsblkMedian);
    std::printf("ratio %.2f (goal: at most %.1f): %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
    return ratio <= kGoal ? 0 : 1;
}
