// The feed the update server answers, and the one offer the updater accepts from it: every field of the feed is
// checked before anything is downloaded, and the only download address accepted is the one derived from the
// origin, the edition and the offered build.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "common/Result.h"

namespace cvii::updater {

inline constexpr std::int64_t kUpdateMaxBuild = 999999999;
inline constexpr std::int64_t kUpdateMaxDownloadBytes = 536870912; // 512 MiB
inline constexpr std::size_t kUpdateFeedMaxBytes = 32768;
inline constexpr const char* kUpdateUserAgent = "CorvaneII/1.0.0 (Mac Update)";

// "developer-beta" for "developer", "consumer-beta" for anything else.
std::string updateChannel(std::string_view edition);
// "application" for "developer", "installer" for anything else.
std::string updatePackageKind(std::string_view edition);
// The feed's address behind `origin` (an origin's absolute string: scheme, host, optional port, no trailing "/").
std::string updateFeedURL(std::string_view origin, std::string_view edition);
// The path behind the origin from which `build` of `edition` is downloaded.
std::string updateDownloadPath(std::string_view edition, std::int64_t build);

// A version of three numbers, compared lexicographically.
using SystemVersion = std::array<int, 3>;
// The running system's version, from the build settings ("14.0" reads as 14.0.0).
SystemVersion runningSystemVersion();

class UpdateOffer {
public:
    // Validates `feed` for `edition`, the build the application asked for (`requested`) and the installed build.
    // `fixtureOrigin` replaces the configured origin in the isolated test run. Errors: an updateFailure with the
    // sentence of the first failing check.
    static Result<UpdateOffer> fromFeed(
        const Json& feed,
        std::string_view edition,
        std::int64_t requested,
        std::int64_t installed,
        const std::optional<std::string>& fixtureOrigin);
    // The same against a given system version and configured origin.
    static Result<UpdateOffer> fromFeed(
        const Json& feed,
        std::string_view edition,
        std::int64_t requested,
        std::int64_t installed,
        const std::optional<std::string>& fixtureOrigin,
        const SystemVersion& system,
        std::string_view configuredOrigin);

    std::int64_t build() const { return build_; }
    std::int64_t bytes() const { return bytes_; }
    const std::string& url() const { return url_; }
    const std::string& sha256() const { return sha256_; }
    const std::string& kind() const { return kind_; }
    const std::string& version() const { return version_; }

private:
    UpdateOffer() = default;

    std::int64_t build_ = 0;
    std::int64_t bytes_ = 0;
    std::string url_;
    std::string sha256_;
    std::string kind_;
    std::string version_;
};

} // namespace cvii::updater
