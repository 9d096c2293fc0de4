// A playback-history copy hashes while it copies, so it reads its source once where checking a file and then
// copying it reads it twice. Goal: a 1 GiB copy through stagePlaybackHistory (the import) and one through
// exportPlaybackHistory (the export) each take at most 1.0 times as long as `sha256sum SRC` followed by
// `cp SRC DST && sync DST`, median of the rounds, taken in turn in one run of this program; and this process's
// peak memory grows by no more than a few chunks (1 MiB each) while they run.
//
//   cmake --build <build> --target bench_PlaybackHistory && <build>/bin/bench_PlaybackHistory [folder] [MiB] [rounds]
//
// The folder (default: the temporary folder) must be on a disk, not tmpfs, to measure what users see; a
// "bench-playback-history" folder is made in it and removed afterwards. Prints the medians, the ratios, the memory
// growth and whether the goal is met; exits 1 when it is not (or a step failed).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "main/shell/PlaybackHistoryCopies.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.0;
constexpr long kMemoryGoalKiB = 8 * 1024; // a few chunks

long peakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A rollback-journal SQLite header followed by pseudo-random bytes, written in chunks and flushed.
bool writeSource(const fs::path& path, std::size_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::mt19937_64 random(7);
    std::string chunk(cvii::shell::kPlaybackHistoryChunk, '\0');
    bool ok = true;
    for (std::size_t written = 0; ok && written < bytes;) {
        for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8) {
            const auto value = random();
            std::memcpy(chunk.data() + i, &value, 8);
        }
        if (written == 0) {
            static const char header[20] = {'S', 'Q', 'L', 'i', 't', 'e',  ' ',  'f',  'o', 'r',
                                            'm', 'a', 't', ' ', '3', '\0', 0x10, 0x00, 1,   1};
            std::memcpy(chunk.data(), header, sizeof header);
        }
        const std::size_t size = std::min(chunk.size(), bytes - written);
        ok = ::write(fd, chunk.data(), size) == static_cast<ssize_t>(size);
        written += size;
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool run(const std::string& executable, std::vector<std::string> arguments)
{
    cvii::ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = std::move(arguments);
    const auto outcome = cvii::runProcess(spec);
    return outcome && outcome->succeeded();
}

// Seconds taken by `step`; negative when it failed.
double timed(const std::function<bool()>& step)
{
    const auto started = Clock::now();
    const bool ok = step();
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    return ok ? took : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path parent = argc > 1 ? fs::path(argv[1]) : cvii::temporaryFolder();
    // NOLINTNEXTLINE(cert-err34-c): numbers typed by hand
    const std::size_t mebibytes = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 1024;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3; // NOLINT(cert-err34-c)
    const std::size_t bytes = std::min<std::size_t>(mebibytes * 1024 * 1024, cvii::shell::kPlaybackHistoryMaxBytes);

    const fs::path folder = parent / "bench-playback-history";
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder / "runtime", error);
    const fs::path source = folder / "source.sqlite3";
    const fs::path staging = folder / "runtime/playback-imports";
    const fs::path exported = folder / "exported.sqlite3";
    const fs::path copied = folder / "copied.sqlite3";
    if (error || !writeSource(source, bytes)) {
        std::fprintf(stderr, "The source file could not be written in %s.\n", folder.c_str());
        return 1;
    }
    const auto sha = cvii::sha256HexOfFile(source);
    if (!sha) {
        std::fprintf(stderr, "The source file could not be read.\n");
        return 1;
    }
    const std::string id = "0123456789abcdef0123456789abcdef";

    const long peakBefore = peakKiB();
    std::vector<double> stageTimes;
    std::vector<double> exportTimes;
    std::vector<double> pairTimes;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(staging, error);
        stageTimes.push_back(
            timed([&] { return cvii::shell::stagePlaybackHistory(source, staging, id, 1.0).has_value(); }));
        exportTimes.push_back(timed([&] {
            return cvii::shell::exportPlaybackHistory(source, *sha, static_cast<std::int64_t>(bytes), exported)
                .has_value();
        }));
        fs::remove(copied, error);
        pairTimes.push_back(timed([&] {
            return run("/usr/bin/sha256sum", {source.string()}) && run("/bin/cp", {source.string(), copied.string()}) &&
                run("/bin/sync", {copied.string()});
        }));
    }
    const long growth = peakKiB() - peakBefore;
    fs::remove_all(folder, error);

    const auto failed = [](const std::vector<double>& times) {
        return std::any_of(times.begin(), times.end(), [](double t) { return t < 0; });
    };
    if (failed(stageTimes) || failed(exportTimes) || failed(pairTimes)) {
        std::fprintf(stderr, "A copy failed.\n");
        return 1;
    }
    const double pair = median(pairTimes);
    const double stageRatio = median(stageTimes) / pair;
    const double exportRatio = median(exportTimes) / pair;
    std::printf("%zu MiB, median of %d rounds\n", bytes / (1024 * 1024), rounds);
    std::printf("stagePlaybackHistory          %7.3f s  ratio %.2f\n", median(stageTimes), stageRatio);
    std::printf("exportPlaybackHistory         %7.3f s  ratio %.2f\n", median(exportTimes), exportRatio);
    std::printf("sha256sum, then cp && sync    %7.3f s\n", pair);
    std::printf("peak memory growth            %7ld KiB (goal: at most %ld)\n", growth, kMemoryGoalKiB);
    const bool met = stageRatio <= kGoal && exportRatio <= kGoal && growth <= kMemoryGoalKiB;
    std::printf("goal (each at most %.1f times the pair, memory bounded): %s\n", kGoal, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
