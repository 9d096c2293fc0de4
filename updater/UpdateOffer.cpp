/*
 * Turns the parsed feed into an offer, or into the sentence of the first check that fails. The
 * functions that build channel, package kind and download path also supply the values the feed is
 * compared with, so a change to one of them changes what is accepted. The shorter fromFeed adds
 * the running system's version and the built-in origin and leaves all checking to the longer one.
 * What passes is copied into the offer, which keeps no reference to the feed.
 */
#include "updater/UpdateOffer.h"

#include <vector>

#include "cvii/BuildSettings.h"
#include "platform/http/Url.h"
#include "updater/UpdateError.h"
#include "updater/UpdateValues.h"

namespace cvii::updater {

namespace {

// The first sentence serves checks 1 to 7; the other three belong to checks 8, 9 and 10.
constexpr const char* kNotVerified = "The update could not be verified. Check for updates again.";
constexpr const char* kAddressNotVerified = "The update download address could not be verified.";
constexpr const char* kRequirementsNotVerified = "The update requirements could not be verified.";
constexpr const char* kVersionNotVerified = "The update version could not be verified.";

// A missing member and one of another type both read as nothing. Nothing never equals a text, so
// fromFeed can compare the answer directly without testing for presence.
std::optional<std::string> stringMember(const Json& object, std::string_view key)
{
    const Json* value = updateMember(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// `text` split at "." keeping empty parts, each part 1 to `maxDigits` ASCII digits; nothing otherwise.
std::optional<std::vector<int>> dottedNumbers(std::string_view text, std::size_t maxDigits)
{
    // "14.2" gives {14, 2}. An empty text, "14." and "14..2" each contain an empty part and give
    // nothing, while leading zeros are accepted, "02" reading as 2.
    std::vector<int> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty() || part.size() > maxDigits) {
            return std::nullopt;
        }
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            // maxDigits is what keeps this within int: nine digits reach at most 999999999, but
            // ten could overflow. Callers must not pass more than 9.
            value = value * 10 + (c - '0');
        }
        numbers.push_back(value);
        // The part without a following dot is the last one; this is the only way out with a
        // result.
        if (dot == std::string_view::npos) {
            return numbers;
        }
        start = dot + 1;
    }
}

// An empty text passes, so the caller must test the length itself. Capitals are refused because
// the digest is later compared as plain text.
bool isLowerHex(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The authority of an absolute address (between "//" and the next "/", "?" or "#"), or nothing.
std::optional<std::string_view> authorityOf(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(colon + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

} // namespace

std::string updateChannel(std::string_view edition)
{
    return edition == "developer" ? "developer-beta" : "consumer-beta";
}

std::string updatePackageKind(std::string_view edition)
{
    return edition == "developer" ? "application" : "installer";
}

std::string updateFeedURL(std::string_view origin, std::string_view edition)
{
    return std::string(origin) + "/api/updates/macos?channel=" + updateChannel(edition);
}

std::string updateDownloadPath(std::string_view edition, std::int64_t build)
{
    // The consumer file name carries a fixed version text, not the feed's "version"; build 42 ends
    // in "beta.1-42-mac.zip". fromFeed compares the whole address, so this name and the server's
    // must change together.
    if (edition == "developer") {
        return "/api/updates/macos/download?channel=developer-beta&build=" + std::to_string(build);
    }
    return "/downloads/Corvane-II-1.0.0-beta.1-" + std::to_string(build) + "-mac.zip";
}

SystemVersion runningSystemVersion()
{
    // A setting that cannot be read leaves 0.0.0, which is below any real minimum, so offers are
    // then refused instead of accepted unchecked. Parts after the third are dropped.
    SystemVersion version{0, 0, 0};
    const std::optional<std::vector<int>> parts = dottedNumbers(build::kSystemVersion, 9);
    if (parts) {
        for (std::size_t i = 0; i < parts->size() && i < version.size(); ++i) {
            version[i] = (*parts)[i];
        }
    }
    return version;
}

Result<UpdateOffer> UpdateOffer::fromFeed(
    const Json& feed,
    std::string_view edition,
    std::int64_t requested,
    std::int64_t installed,
    const std::optional<std::string>& fixtureOrigin)
{
    return fromFeed(feed, edition, requested, installed, fixtureOrigin, runningSystemVersion(), build::kUpdateOrigin);
}

Result<UpdateOffer> UpdateOffer::fromFeed(
    const Json& feed,
    std::string_view edition,
    std::int64_t requested,
    std::int64_t installed,
    const std::optional<std::string>& fixtureOrigin,
    const SystemVersion& system,
    std::string_view configuredOrigin)
{
    // 1 to 5: edition, schema, platform, channel, notarization.
    if (edition != "consumer" && edition != "developer") {
        return updateFailure(kNotVerified);
    }
    // The edition had to be tested before this call, since updateChannel would treat an unknown
    // one as consumer.
    const std::string channel = updateChannel(edition);
    if (updateInteger(updateMember(feed, "schema"), 1) != 1 || stringMember(feed, "platform") != "macos" ||
        stringMember(feed, "channel") != channel || !updateTrue(updateMember(feed, "notarized"))) {
        return updateFailure(kNotVerified);
    }
    // 6: never older than requested, always newer than installed.
    const std::optional<std::int64_t> build = updateInteger(updateMember(feed, "build"), kUpdateMaxBuild);
    // With 118 installed and 120 requested, a feed build of 119 is refused while 120 and 125 pass.
    // With 120 installed and 120 requested, even 125 is refused, because the request itself must
    // be above the installed build.
    if (!build || *build < requested || installed >= *build || installed >= requested) {
        return updateFailure(kNotVerified);
    }
    // 7: the package description.
    const Json* package = updateMember(feed, "automatic_update");
    if (package == nullptr || !package->is_object() || updateInteger(updateMember(*package, "schema"), 1) != 1) {
        return updateFailure(kNotVerified);
    }
    const std::optional<std::int64_t> bytes = updateInteger(updateMember(*package, "bytes"), kUpdateMaxDownloadBytes);
    const std::optional<std::string> sha256 = stringMember(*package, "sha256");
    // The length test is needed beside isLowerHex, which looks only at the characters present.
    if (!bytes || !sha256 || sha256->size() != 64 || !isLowerHex(*sha256)) {
        return updateFailure(kNotVerified);
    }
    const std::optional<std::string> downloadURL = stringMember(*package, "download_url");
    if (!downloadURL) {
        return updateFailure(kNotVerified);
    }
    const std::optional<platform::Url> address = platform::parseUrl(*downloadURL);
    const std::optional<std::string_view> authority = authorityOf(*downloadURL);
    // Both signs are looked for in the raw text, independent of what the parser keeps. An "@"
    // counts only inside the authority.
    if (!address || downloadURL->find('#') != std::string::npos ||
        (authority && authority->find('@') != std::string_view::npos)) {
        return updateFailure(kNotVerified);
    }
    // The kind must fit the edition because it later selects the root folder expected in the
    // archive.
    if (stringMember(*package, "kind") != updatePackageKind(edition)) {
        return updateFailure(kNotVerified);
    }
    // 8: the one address this offer may name.
    const std::string origin = fixtureOrigin ? *fixtureOrigin : std::string(configuredOrigin);
    const std::optional<platform::Url> originAddress = platform::parseUrl(origin);
    // The text comparison also fixes path and query: for developer build 42, an address ending in
    // "build=41" is refused even on the right host.
    if (!originAddress || originAddress->scheme != address->scheme || originAddress->host != address->host ||
        originAddress->port != address->port || *downloadURL != origin + updateDownloadPath(edition, *build)) {
        return updateFailure(kAddressNotVerified);
    }
    // 9: the system it needs.
    const std::optional<std::string> minimum = stringMember(feed, "minimum_macos");
    const std::optional<std::vector<int>> required = minimum ? dottedNumbers(*minimum, 2) : std::nullopt;
    // "14" alone is refused; "14.2" and "14.2.1" pass. A value here also means `minimum` is set,
    // so it can be used in the sentence below.
    if (!required || required->size() < 2 || required->size() > 3) {
        return updateFailure(kRequirementsNotVerified);
    }
    // A missing third number counts as 0, so "14.2" becomes 14.2.0. A system at 14.1.9 is then too
    // old, and one at exactly 14.2.0 is accepted.
    const SystemVersion needed{(*required)[0], (*required)[1], required->size() == 3 ? (*required)[2] : 0};
    if (system < needed) {
        return updateFailure("This update needs macOS " + *minimum + " or later.");
    }
    // 10: the announced version.
    const std::optional<std::string> version = stringMember(feed, "version");
    // Exactly three numbers are required, so "1.0" and "1.0.0-beta" fail. The numbers serve only
    // this check; the offer keeps the text, which the unpacked application is later checked with.
    const std::optional<std::vector<int>> versionParts = version ? dottedNumbers(*version, 5) : std::nullopt;
    if (!versionParts || versionParts->size() != 3) {
        return updateFailure(kVersionNotVerified);
    }
    // The default constructor is private, so code outside the class can only obtain an offer that
    // went through these checks.
    UpdateOffer offer;
    offer.build_ = *build;
    offer.bytes_ = *bytes;
    offer.url_ = *downloadURL;
    offer.sha256_ = *sha256;
    offer.kind_ = updatePackageKind(edition);
    offer.version_ = *version;
    return offer;
}

} // namespace cvii::updater
