// The installer's verified copy should cost about what copying an application and checking both copies costs by
// hand. Goal: "--self-test-install" of a package whose application holds 400 MiB in 2,000 files within 1.25 times
// `cp -a` of that application followed by `codesign --verify --deep --strict` of the source and of the copy, the
// median of 3 rounds each, taken in turn in one run of this program.
//
//   cmake --build <build> --target bench_installer && <build>/bin/bench_installer [rounds] [scratch folder]
//
// The package is one of two:
//   - by default a stand-in: this build's installer in an "Install Corvane II Beta.app" whose application holds only
//     the 400 MiB, sealed for the build's team with the committed test key, or with the key file
//     CVII_BENCH_SIGNING_KEY names (a release build trusts only its own key);
//   - with CVII_BENCH_PACKAGE naming a package folder (scripts/package.sh's output, build/package): a copy of that
//     package's sealed installer, its application given the 400 MiB beside what it ships and sealed again with
//     CVII_BENCH_SIGNING_KEY, the key the package was packed with (required then). The copy is timed as the package
//     runs it: its installer, and by hand the signature tool that installer ships.
// The scratch folder (default: bench-installer in the build folder, on the build's disk) holds the package and the
// copies, about 1.2 GiB at the most, and is removed at the end. Prints both medians, their ratio and whether the goal
// is met; exits 1 when it is not (or a program failed).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "benchmarks/support/Median.h"
#include "common/Files.h"
#include "common/Json.h"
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

// What a round runs: the installer executable, the signature tool it runs and the application it copies.
struct Subject {
    fs::path executable;
    fs::path codesign;
    fs::path application;
};

// The chosen key file: CVII_BENCH_SIGNING_KEY when set, else `fallback`.
std::string signingKey(const std::string& fallback)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread starts.
    const char* chosen = std::getenv("CVII_BENCH_SIGNING_KEY");
    return chosen != nullptr && *chosen != '\0' ? chosen : fallback;
}

// The load: kFiles files of kFileBytes bytes in 40 folders below `folder`.
void writeLoad(const fs::path& folder)
{
    std::string block(kFileBytes, '\0');
    for (int file = 0; file < kFiles; ++file) {
        for (std::size_t i = 0; i < block.size(); i += 64) {
            block[i] = static_cast<char>((file * 31 + i / 64) % 251);
        }
        const fs::path part = folder / ("part-" + std::to_string(file % 40));
        fs::create_directories(part);
        std::ofstream(part / ("item-" + std::to_string(file) + ".bin"), std::ios::binary)
            .write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// The stand-in package: "Install Corvane II Beta.app" with this build's installer (and the signature tool where a
// release bundle finds it) whose payload's application holds only the load.
std::optional<Subject> writeStandInPackage(const fs::path& installer)
{
    const fs::path application = installer / "Contents/Resources/Beta Payload/Corvane II.app";
    fs::create_directories(application / "Contents/MacOS");
    fs::create_directories(installer / "Contents/MacOS");
    fs::create_directories(installer / "Contents/Helpers");
    fs::create_hard_link(CVII_INSTALLER_BIN, installer / "Contents/MacOS/Install Corvane II Beta");
    fs::create_hard_link(CVII_CODESIGN_TOOL, installer / "Contents/Helpers/codesign");
    std::ofstream(application / "Contents/Info.plist")
        << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
           "<string>CorvaneII</string></dict></plist>\n";
    std::ofstream(application / "Contents/MacOS/CorvaneII") << "#!/bin/sh\nexit 0\n";
    fs::permissions(application / "Contents/MacOS/CorvaneII", fs::perms(0755));
    writeLoad(application / "Contents/Resources");
    const std::string key = signingKey(CVII_SIGNING_KEY);
    if (!succeeded(
            CVII_CODESIGN_TOOL,
            {"--sign", key, "--identifier", "corvanesuite.mac", "--team", CVII_TEAM, application.string()})) {
        return std::nullopt;
    }
    return Subject{installer / "Contents/MacOS/Install Corvane II Beta", CVII_CODESIGN_TOOL, application};
}

// The team the application's seal names, or empty when it names none.
std::string sealedTeam(const fs::path& application)
{
    const cvii::Json manifest = cvii::readJsonObjectFile(
        application / "Contents/_CodeSignature/CodeResources", std::size_t{64} * 1024 * 1024, cvii::Links::Refuse);
    return cvii::getString(manifest, "teamIdentifier").value_or("");
}

// A copy of the package's installer at `installer`, its application given the load and sealed again with the key
// it was packed with, under the identifier and team of its seal.
std::optional<Subject> copyPackage(const fs::path& package, const fs::path& installer)
{
    const std::string key = signingKey("");
    if (key.empty()) {
        std::fprintf(stderr, "CVII_BENCH_PACKAGE needs CVII_BENCH_SIGNING_KEY, the key the package was packed with.\n");
        return std::nullopt;
    }
    if (!succeeded("/usr/bin/cp", {"-a", (package / "Install Corvane II Beta.app").string(), installer.string()})) {
        return std::nullopt;
    }
    Subject subject{
        installer / "Contents/MacOS/Install Corvane II Beta",
        installer / "Contents/Helpers/codesign",
        installer / "Contents/Resources/Beta Payload/Corvane II.app"};
    const std::string team = sealedTeam(subject.application);
    writeLoad(subject.application / "Contents/Resources/Benchmark Load");
    fs::remove_all(subject.application / "Contents/_CodeSignature");
    std::vector<std::string> seal = {"--sign", key, "--identifier", "corvanesuite.mac"};
    if (!team.empty()) {
        seal.insert(seal.end(), {"--team", team});
    }
    seal.push_back(subject.application.string());
    if (!succeeded(subject.codesign, seal)) {
        return std::nullopt;
    }
    return subject;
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
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread starts.
    const char* package = std::getenv("CVII_BENCH_PACKAGE");
    const bool packaged = package != nullptr && *package != '\0';
    const std::optional<Subject> subject =
        packaged ? copyPackage(fs::absolute(package), installer) : writeStandInPackage(installer);
    if (!subject) {
        std::fprintf(stderr, "The package could not be written and sealed.\n");
        fs::remove_all(scratch);
        return 1;
    }
    std::printf("package: %s\n", packaged ? fs::absolute(package).c_str() : "a stand-in installer bundle");
    const fs::path& source = subject->application;
    const fs::path& executable = subject->executable;
    const fs::path& codesign = subject->codesign;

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
            !succeeded(codesign, {"--verify", "--deep", "--strict", source.string()}) ||
            !succeeded(codesign, {"--verify", "--deep", "--strict", copy.string()});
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
