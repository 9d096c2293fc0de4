// The updater's download and digest of a package from a loopback server, side by side with the pair of programs a
// person would use for the same job, in one run against the same server:
//   - "client": UpdateHTTPClient::request into "update.zip" (the digest computed as the bytes arrive), then
//     updateSHA256 of the file, as the pipeline does;
//   - "curl+sha256sum": curl -s -o FILE URL, then sha256sum FILE, each as a child process.
// The client must take at most the time of the pair. Wall time per run.
//
//   cmake --build <build> --target bench_updater && <build>/bin/bench_updater
//
// The package is a 256 MiB stand-in, or with CVII_BENCH_PACKAGE naming a package folder (scripts/package.sh's
// output, build/package) the update archive its feed.json names, served at the feed's download path and fetched with
// the feed's size as the limit; its digest must then equal the feed's.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/Json.h"
#include "common/Process.h"
#include "tests/support/LoopbackHttpServer.h"
#include "updater/UpdateHTTPClient.h"
#include "updater/UpdateSpace.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPackageBytes = 256U * 1024U * 1024U;
constexpr std::size_t kFeedMaxBytes = 64U * 1024U;

// What the server serves and the client expects of it.
struct Served {
    std::string path; // the request path
    std::string body;
    std::string sha256; // the feed's digest; empty for the stand-in
};

[[noreturn]] void refuse(const std::string& why)
{
    std::fprintf(stderr, "bench_updater: %s\n", why.c_str());
    std::abort();
}

Served standIn()
{
    Served served{"/package.zip", std::string(kPackageBytes, '\0'), ""};
    std::uint32_t value = 2026;
    for (char& byte : served.body) {
        value = value * 1103515245U + 12345U;
        byte = static_cast<char>(value >> 24);
    }
    return served;
}

// The update archive the package folder's feed names, checked against the feed's size.
Served fromPackage(const fs::path& folder)
{
    const auto feedText = cvii::readRegularFile(folder / "feed.json", kFeedMaxBytes, cvii::Links::Follow);
    if (!feedText) {
        refuse("no readable feed.json in " + folder.string());
    }
    const auto feed = cvii::parseJsonObject(*feedText);
    const cvii::Json* update = feed ? cvii::getObject(*feed, "automatic_update") : nullptr;
    const auto url = update != nullptr ? cvii::getString(*update, "download_url") : std::nullopt;
    const auto bytes = update != nullptr ? cvii::getInt64(*update, "bytes") : std::nullopt;
    const auto sha256 = update != nullptr ? cvii::getString(*update, "sha256") : std::nullopt;
    if (!url || !bytes || !sha256 || *bytes <= 0 || url->find("/downloads/") == std::string::npos) {
        refuse("no readable feed.json in " + folder.string());
    }
    const std::string name = url->substr(url->rfind('/') + 1);
    auto archive = cvii::readRegularFile(folder / name, static_cast<std::size_t>(*bytes), cvii::Links::Follow);
    if (!archive || archive->size() != static_cast<std::size_t>(*bytes)) {
        refuse("the archive " + name + " is missing or not of the feed's size");
    }
    std::fprintf(stderr, "package: %s (%lld bytes)\n", (folder / name).c_str(), static_cast<long long>(*bytes));
    return Served{"/downloads/" + name, std::move(*archive), *sha256};
}

Served chosenPackage()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread starts.
    const char* package = std::getenv("CVII_BENCH_PACKAGE");
    return package != nullptr && *package != '\0' ? fromPackage(package) : standIn();
}

struct Fixture {
    Fixture()
        : folder(fs::temp_directory_path() / ("bench_updater-" + std::to_string(::getpid())))
        , served(chosenPackage())
    {
        fs::create_directories(folder);
        server.handle("GET", served.path, [this](const cvii::test::HttpRequest&) {
            cvii::test::HttpResponse response;
            response.headers = {{"Content-Type", "application/zip"}};
            response.body = served.body;
            return response;
        });
        if (!server.start()) {
            refuse("the loopback server did not start");
        }
    }
    ~Fixture()
    {
        server.stop();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    fs::path folder;
    Served served;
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
            f.server.url(f.served.path), static_cast<std::int64_t>(f.served.body.size()), target, std::nullopt);
        const auto digest = cvii::updater::updateSHA256(target);
        const auto end = std::chrono::steady_clock::now();
        if (!response || !digest || *digest != response->sha256 ||
            (!f.served.sha256.empty() && *digest != f.served.sha256)) {
            state.SkipWithError("the download failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.served.body.size()));
}

void BM_CurlThenSha256sum(benchmark::State& state)
{
    Fixture& f = fixture();
    const fs::path target = f.folder / "curl.zip";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runChild("/usr/bin/curl", {"-s", "-o", target.string(), f.server.url(f.served.path)});
        runChild("/usr/bin/sha256sum", {target.string()});
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.served.body.size()));
}

BENCHMARK(BM_UpdateClientThenDigest)->Name("client")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlThenSha256sum)->Name("curl+sha256sum")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
