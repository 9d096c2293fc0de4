// The installer's verified copy should cost about what copying an application and checking both copies costs by
// hand. Goal: "--self-test-install" of a package whose application holds 400 MiB in 2,000 files within 1.25 times
// `cp -a` of that application followed by `codesign --verify --deep --strict` of the source and of the copy, the
// median of 3 rounds each, taken in turn in one run of this program.
//
//   cmake --build <build> --target bench_installer && <build>/bin/bench_installer [rounds] [scratch folder]
//
// The scratch folder (default: bench-installer in the build folder, on the build's disk) holds the package and the
// copies, about 1.2 GiB at the most, and is removed at the end. The application is sealed with the committed test
// key, or with the key file CVII_BENCH_SIGNING_KEY names: a release build trusts only its own key, so a run on the
// release build names the key it was packed with. Prints both medians, their ratio and whether the goal
// is met; exits 1 when it is not (or a program failed).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchmarks/support/Median.h"
#include "common/Process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using cvii::bench::median;

constexpr double kGoal = 1.25;
constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = std::size_t{400} * 1024 * 1024 / kFiles;

bool succeeded(const fs::path& program, const std::vector<std::string>& arguments, const std::string& temporary = {})
{
    cvii::ProcessSpec spec;
    spec.executable = program;
    spec.arguments = arguments;
    if (!temporary.empty()) {
        spec.environment = std::vector<std::string>{"HOME=" + temporary, "TMPDIR=" + temporary, "PATH=/usr/bin:/bin"};
    }
    const auto outcome = cvii::runProcess(spec);
    return outcome && outcome->succeeded();
}

// The package: "Install Corvane II Beta.app" whose payload's application holds kFiles files of kFileBytes bytes in
// 40 folders, sealed with the test key.
bool writePackage(const fs::path& installer)
{
    const fs::path application = installer / "Contents/Resources/Beta Payload/Corvane II.app";
    fs::create_directories(application / "Contents/MacOS");
    fs::create_directories(installer / "Contents/MacOS");
    fs::create_hard_link(CVII_INSTALLER_BIN, installer / "Contents/MacOS/Install Corvane II Beta");
    std::ofstream(application / "Contents/Info.plist")
        << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
           "<string>CorvaneII</string></dict></plist>\n";
    std::ofstream(application / "Contents/MacOS/CorvaneII") << "#!/bin/sh\nexit 0\n";
    fs::permissions(application / "Contents/MacOS/CorvaneII", fs::perms(0755));
    std::string block(kFileBytes, '\0');
    for (int file = 0; file < kFiles; ++file) {
        for (std::size_t i = 0; i < block.size(); i += 64) {
            block[i] = static_cast<char>((file * 31 + i / 64) % 251);
        }
        const fs::path folder = application / "Contents/Resources" / ("part-" + std::to_string(file % 40));
        fs::create_directories(folder);
        std::ofstream(folder / ("item-" + std::to_string(file) + ".bin"), std::ios::binary)
            .write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread starts.
    const char* chosen = std::getenv("CVII_BENCH_SIGNING_KEY");
    const std::string key = chosen != nullptr && *chosen != '\0' ? chosen : CVII_SIGNING_KEY;
    return succeeded(CVII_CODESIGN_TOOL, {"--sign", key, "--identifier", "corvanesuite.mac", application.string()});
}

double seconds(Clock::time_point started)
{
    return std::chrono::duration<double>(Clock::now() - started).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3; // NOLINT(cert-err34-c): typed by hand
    const fs::path scratch = fs::absolute(argc > 2 ? fs::path(argv[2]) : fs::path(CVII_BENCH_SCRATCH));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const fs::path temporary = fs::canonical(scratch);
    const fs::path installer = temporary / "Install Corvane II Beta.app";
    if (!writePackage(installer)) {
        std::fprintf(stderr, "The package could not be written and sealed.\n");
        return 1;
    }
    const fs::path source = installer / "Contents/Resources/Beta Payload/Corvane II.app";
    const fs::path executable = installer / "Contents/MacOS/Install Corvane II Beta";

    std::vector<double> installerTimes;
    std::vector<double> byHandTimes;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        const fs::path home = temporary / ("home-" + std::to_string(round));
        fs::create_directories(home);
        auto started = Clock::now();
        failed = !succeeded(executable, {"--self-test-install", home.string()}, temporary.string());
        installerTimes.push_back(seconds(started));
        fs::remove_all(home);

        const fs::path copy = temporary / ("copy-" + std::to_string(round) + ".app");
        started = Clock::now();
        failed = failed || !succeeded("/usr/bin/cp", {"-a", source.string(), copy.string()}) ||
            !succeeded(CVII_CODESIGN_TOOL, {"--verify", "--deep", "--strict", source.string()}) ||
            !succeeded(CVII_CODESIGN_TOOL, {"--verify", "--deep", "--strict", copy.string()});
        byHandTimes.push_back(seconds(started));
        fs::remove_all(copy);
    }
    fs::remove_all(scratch);
    if (failed) {
        std::fprintf(stderr, "A run of the installer, cp or codesign failed.\n");
        return 1;
    }
    const double installerMedian = median(installerTimes);
    const double byHandMedian = median(byHandTimes);
    const double ratio = installerMedian / byHandMedian;
    std::printf("installer --self-test-install   median of %d: %7.3f s\n", rounds, installerMedian);
    std::printf("cp -a + codesign --verify x2    median of %d: %7.3f s\n", rounds, byHandMedian);
    std::printf("ratio %.2f (goal: at most %.2f): %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
    return ratio <= kGoal ? 0 : 1;
}
