// The updater's download and digest of a 256 MiB package from a loopback server, side by side with the pair of
// programs a person would use for the same job, in one run against the same server:
//   - "client": UpdateHTTPClient::request into "update.zip" (the digest computed as the bytes arrive), then
//     updateSHA256 of the file, as the pipeline does;
//   - "curl+sha256sum": curl -s -o FILE URL, then sha256sum FILE, each as a child process.
// The client must take at most the time of the pair. Wall time per run.
//
//   cmake --build <build> --target bench_updater && <build>/bin/bench_updater
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "common/Process.h"
#include "tests/support/LoopbackHttpServer.h"
#include "updater/UpdateHTTPClient.h"
#include "updater/UpdateSpace.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPackageBytes = 256U * 1024U * 1024U;

struct Fixture {
    Fixture()
        : folder(fs::temp_directory_path() / ("bench_updater-" + std::to_string(::getpid())))
    {
        fs::create_directories(folder);
        package.resize(kPackageBytes);
        std::uint32_t value = 2026;
        for (char& byte : package) {
            value = value * 1103515245U + 12345U;
            byte = static_cast<char>(value >> 24);
        }
        server.handle("GET", "/package.zip", [this](const cvii::test::HttpRequest&) {
            cvii::test::HttpResponse response;
            response.headers = {{"Content-Type", "application/zip"}};
            response.body = package;
            return response;
        });
        if (!server.start()) {
            std::abort();
        }
    }
    ~Fixture()
    {
        server.stop();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::string package;
    cvii::test::LoopbackHttpServer server;
};

Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

void runChild(const std::string& program, const std::vector<std::string>& arguments)
{
    cvii::ProcessSpec spec;
    spec.executable = program;
    spec.arguments = arguments;
    const auto outcome = cvii::runProcess(spec);
    if (!outcome || !outcome->succeeded()) {
        std::abort();
    }
}

void BM_UpdateClientThenDigest(benchmark::State& state)
{
    Fixture& f = fixture();
    const fs::path target = f.folder / "update.zip";
    for (auto _ : state) {
        cvii::updater::UpdateHTTPClient client(f.server.url(""));
        const auto start = std::chrono::steady_clock::now();
        const auto response = client.request(
            f.server.url("/package.zip"), static_cast<std::int64_t>(kPackageBytes), target, std::nullopt);
        const auto digest = cvii::updater::updateSHA256(target);
        const auto end = std::chrono::steady_clock::now();
        if (!response || !digest || *digest != response->sha256) {
            state.SkipWithError("the download failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

void BM_CurlThenSha256sum(benchmark::State& state)
{
    Fixture& f = fixture();
    const fs::path target = f.folder / "curl.zip";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runChild("/usr/bin/curl", {"-s", "-o", target.string(), f.server.url("/package.zip")});
        runChild("/usr/bin/sha256sum", {target.string()});
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

BENCHMARK(BM_UpdateClientThenDigest)->Name("client")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlThenSha256sum)->Name("curl+sha256sum")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
