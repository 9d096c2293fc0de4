// A whole update for the pipeline tests: an installed application in a home folder, a developer package of a newer
// build sealed at test time with the test key and zipped, and a loopback server that answers the feed and the
// package the way the update server does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/Json.h"
#include "tests/support/LoopbackHttpServer.h"

namespace cvii::test {

inline constexpr const char* kTestDownloadKey = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234"; // 43 characters

// Writes `home`/Applications/Corvane II.app with an Info.plist of `build`.
void installApplication(const std::filesystem::path& home, std::int64_t build);

// The bytes of a developer package of `build` (version 1.2.3): "Corvane II.app", sealed with the test key. Its
// executable, run as "CorvaneII --self-test-upgrade HOME", prints the lines of HOME/apply-lines (if any), then
// copies its own Info.plist over HOME's installed one and exits with the status in HOME/apply-status (0 when
// missing; with a status other than 0, or with HOME/apply-no-install, the installed application is left alone). `staging` is a folder to build in.
std::string developerPackage(const std::filesystem::path& staging, std::int64_t build);

// The feed for a developer update of `build` from `origin`, for a package of these bytes.
Json developerFeed(const std::string& origin, std::int64_t build, const std::string& package);

// A started loopback update server: the feed at the feed path, the package at the developer download path (any
// build), both as last given to serve().
class UpdateServer {
public:
    UpdateServer();
    std::string origin() const { return server_.url(""); }
    void serve(const Json& feed, const std::string& package);
    std::vector<HttpRequest> requests() const { return server_.requests(); }

private:
    mutable std::mutex mutex_;
    std::string feed_;
    std::string package_;
    LoopbackHttpServer server_; // last: stopped before the answers its handlers read go
};

} // namespace cvii::test
