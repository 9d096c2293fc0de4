/*
 * Tests how a decoded feed becomes an offer or a refusal. feedFor() builds a feed that passes, a
 * table row changes one detail of it, and UpdateOffer::fromFeed() must then either succeed or
 * return the sentence expected for that detail. The feed takes its channel, path and package kind
 * from the updater's own helpers, so the table alone would not notice a change in them; the
 * separate tests at the end compare against addresses written out in full.
 */
#include "updater/UpdateOffer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "updater/UpdateError.h"

namespace cvii::updater {
namespace {

// Has no slash at the end, because download paths are appended to it directly.
constexpr const char* kOrigin = "https://updates.example.test";
// The general refusal. It covers the edition, the build order, the fixed members, the size, the
// digest, the package kind, and an address that cannot be parsed or carries a user, password or
// fragment.
constexpr const char* kNotVerified = "The update could not be verified. Check for updates again.";
// For an address that is well formed but is not, character for character, the expected one. An
// explicit ":443" or an upper-case host means the same server and is refused all the same.
constexpr const char* kAddress = "The update download address could not be verified.";
// For a minimum system that is not two or three dotted numbers of at most two digits: "13.0" and
// "13.0.0" pass, while "13", "13..0" and "130.0" do not. A readable minimum above the system gets
// a different sentence that names it.
constexpr const char* kRequirements = "The update requirements could not be verified.";
// For a version that is not three plain numbers. "0.0.0" passes; "1.0", "1.0.0-beta" and a part of
// six digits do not.
constexpr const char* kVersion = "The update version could not be verified.";
// Equal to the feed's minimum of "13.0", so an unedited feed sits exactly on the limit and raising
// it to 13.0.1 is enough to be refused.
constexpr SystemVersion kSystem{13, 0, 0};
// Needs the parentheses: with braces the two values would be read as a list of characters and give
// a string of length two.
const std::string kDigest(64, 'a');

// Everything that depends on the edition or build is derived from the parameters, so the result is
// consistent for either edition. A test that wants a mismatch has to edit the feed afterwards or
// pass other values to fromFeed().
Json feedFor(const std::string& edition, std::int64_t build, const std::string& origin = kOrigin)
{
    return Json{
        {"schema", 1},
        {"platform", "macos"},
        {"channel", updateChannel(edition)},
        {"notarized", true},
        {"build", build},
        {"minimum_macos", "13.0"},
        {"version", "1.0.0"},
        {"automatic_update",
         {
             {"schema", 1},
             {"bytes", 1000},
             {"sha256", kDigest},
             {"download_url", origin + updateDownloadPath(edition, build)},
             {"kind", updatePackageKind(edition)},
         }},
    };
}

// The last three members have defaults, so a row that only edits the feed can stop after the
// message.
struct FeedCase {
    const char* label;
    std::function<void(Json&)> edit; // applied to a valid consumer feed of build 120
    const char* message; // nullptr: the offer is made
    // The defaults meet the rule installed < requested <= offered, as 100 < 110 <= 120. Rows probe
    // its edges: requesting 120 passes and 121 fails, while installed 110 with requested 110 fails
    // although 120 is on offer.
    std::int64_t requested = 110;
    std::int64_t installed = 100;
    std::string edition = "consumer";
};

// Overwrites one member of the nested package object, so that object must still be there when this
// is called.
void setPackage(Json& feed, const char* key, Json value)
{
    feed["automatic_update"][key] = std::move(value);
}

class UpdateOfferFeedTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(UpdateOfferFeedTest, ChecksTheFeed)
{
    const FeedCase& item = GetParam();
    // An unknown edition such as "beta" gets the consumer feed, so the refusal comes from the
    // edition passed to fromFeed() and not from an odd feed.
    Json feed = feedFor(item.edition == "developer" ? "developer" : "consumer", 120);
    // A row with nullptr holds an empty function, and calling that would throw.
    if (item.edit) {
        item.edit(feed);
    }
    // No fixture origin is passed, so every row is measured against kOrigin.
    const Result<UpdateOffer> offer =
        UpdateOffer::fromFeed(feed, item.edition, item.requested, item.installed, std::nullopt, kSystem, kOrigin);
    if (item.message == nullptr) {
        ASSERT_TRUE(offer) << offer.error().message;
    } else {
        ASSERT_FALSE(offer);
        EXPECT_EQ(offer.error().domain, kUpdateErrorDomain);
        EXPECT_EQ(offer.error().message, item.message);
    }
}

const char* const kUrl = "download_url";

// Types count as much as values. A schema of 1.0 equals 1 and passes, but true and "1" fail, and
// so does a notarized of 1 in place of true. The size limit is inclusive: 536870912 bytes (512 x
// 1024 x 1024) pass and one more fails. The digest must be exactly 64 lower-case hex digits.
// Changing the announced version leaves the offer valid, because the expected path is built from
// edition and build alone.
const FeedCase kFeedCases[] = {
    {"Valid", nullptr, nullptr},
    {"ValidDeveloper", nullptr, nullptr, 110, 100, "developer"},
    {"UnknownEdition", nullptr, kNotVerified, 110, 100, "beta"},
    {"ExactlyRequested", nullptr, nullptr, 120, 100},
    {"OlderThanRequested", nullptr, kNotVerified, 121, 100},
    {"InstalledEqualsRequested", nullptr, kNotVerified, 110, 110},
    {"InstalledEqualsOffered", nullptr, kNotVerified, 120, 120},
    {"SchemaAsFloat", [](Json& f) { f["schema"] = 1.0; }, nullptr},
    {"SchemaAsTrue", [](Json& f) { f["schema"] = true; }, kNotVerified},
    {"SchemaAsString", [](Json& f) { f["schema"] = "1"; }, kNotVerified},
    {"SchemaTwo", [](Json& f) { f["schema"] = 2; }, kNotVerified},
    {"SchemaMissing", [](Json& f) { f.erase("schema"); }, kNotVerified},
    {"OtherPlatform", [](Json& f) { f["platform"] = "linux"; }, kNotVerified},
    {"OtherChannel", [](Json& f) { f["channel"] = "developer-beta"; }, kNotVerified},
    {"NotarizedAsOne", [](Json& f) { f["notarized"] = 1; }, kNotVerified},
    {"BuildAsString", [](Json& f) { f["build"] = "120"; }, kNotVerified},
    {"BuildTooLarge", [](Json& f) { f["build"] = 1000000000; }, kNotVerified},
    {"PackageNotObject", [](Json& f) { f["automatic_update"] = "x"; }, kNotVerified},
    {"PackageSchemaTwo", [](Json& f) { setPackage(f, "schema", 2); }, kNotVerified},
    {"BytesAtLimit", [](Json& f) { setPackage(f, "bytes", 536870912); }, nullptr},
    {"BytesOverLimit", [](Json& f) { setPackage(f, "bytes", 536870913); }, kNotVerified},
    {"BytesZero", [](Json& f) { setPackage(f, "bytes", 0); }, kNotVerified},
    {"BytesFraction", [](Json& f) { setPackage(f, "bytes", 1.5); }, kNotVerified},
    {"DigestUpperCase", [](Json& f) { setPackage(f, "sha256", std::string(64, 'A')); }, kNotVerified},
    {"Digest63", [](Json& f) { setPackage(f, "sha256", std::string(63, 'a')); }, kNotVerified},
    {"Digest65", [](Json& f) { setPackage(f, "sha256", std::string(65, 'a')); }, kNotVerified},
    {"DigestNotHex", [](Json& f) { setPackage(f, "sha256", std::string(63, 'a') + "g"); }, kNotVerified},
    {"UrlWithFragment",
     [](Json& f) { setPackage(f, kUrl, f["automatic_update"][kUrl].get<std::string>() + "#x"); },
     kNotVerified},
    {"UrlWithUser",
     [](Json& f) { setPackage(f, kUrl, "https://me@updates.example.test" + updateDownloadPath("consumer", 120)); },
     kNotVerified},
    {"UrlWithPassword",
     [](Json& f) { setPackage(f, kUrl, "https://me:pw@updates.example.test" + updateDownloadPath("consumer", 120)); },
     kNotVerified},
    {"UrlNotAnAddress", [](Json& f) { setPackage(f, kUrl, "not an address"); }, kNotVerified},
    {"KindOfOtherEdition", [](Json& f) { setPackage(f, "kind", "application"); }, kNotVerified},
    {"ExplicitDefaultPort",
     [](Json& f) { setPackage(f, kUrl, "https://updates.example.test:443" + updateDownloadPath("consumer", 120)); },
     kAddress},
    {"HostInOtherCase",
     [](Json& f) { setPackage(f, kUrl, "https://UPDATES.example.test" + updateDownloadPath("consumer", 120)); },
     kAddress},
    {"OtherScheme",
     [](Json& f) { setPackage(f, kUrl, "http://updates.example.test" + updateDownloadPath("consumer", 120)); },
     kAddress},
    {"SomethingAfterThePath",
     [](Json& f) { setPackage(f, kUrl, f["automatic_update"][kUrl].get<std::string>() + "?x=1"); },
     kAddress},
    {"OtherBuildInPath",
     [](Json& f) { setPackage(f, kUrl, std::string(kOrigin) + updateDownloadPath("consumer", 121)); },
     kAddress},
    {"AnnouncedVersionDoesNotChangePath", [](Json& f) { f["version"] = "2.0.0"; }, nullptr},
    {"MinimumOnePart", [](Json& f) { f["minimum_macos"] = "13"; }, kRequirements},
    {"MinimumFourParts", [](Json& f) { f["minimum_macos"] = "13.0.0.0"; }, kRequirements},
    {"MinimumEmptyPart", [](Json& f) { f["minimum_macos"] = "13..0"; }, kRequirements},
    {"MinimumThreeDigits", [](Json& f) { f["minimum_macos"] = "130.0"; }, kRequirements},
    {"MinimumMissing", [](Json& f) { f.erase("minimum_macos"); }, kRequirements},
    {"MinimumEqualToSystem", [](Json& f) { f["minimum_macos"] = "13.0.0"; }, nullptr},
    {"MinimumAboveSystem", [](Json& f) { f["minimum_macos"] = "13.0.1"; }, "This update needs macOS 13.0.1 or later."},
    {"VersionTwoParts", [](Json& f) { f["version"] = "1.0"; }, kVersion},
    {"VersionSuffix", [](Json& f) { f["version"] = "1.0.0-beta"; }, kVersion},
    {"VersionSixDigits", [](Json& f) { f["version"] = "1.0.123456"; }, kVersion},
    {"VersionZeros", [](Json& f) { f["version"] = "0.0.0"; }, nullptr},
    {"VersionNumber", [](Json& f) { f["version"] = 1; }, kVersion},
};

// The label becomes part of the test's name, so each row needs a unique one made of letters and
// digits; GoogleTest rejects duplicates and spaces.
INSTANTIATE_TEST_SUITE_P(
    Feeds, UpdateOfferFeedTest, ::testing::ValuesIn(kFeedCases), [](const ::testing::TestParamInfo<FeedCase>& param) {
        return std::string(param.param.label);
    });

TEST(UpdateOfferTest, CarriesTheCheckedValues)
{
    const Result<UpdateOffer> offer =
        UpdateOffer::fromFeed(feedFor("consumer", 123), "consumer", 123, 100, std::nullopt, kSystem, kOrigin);
    ASSERT_TRUE(offer) << offer.error().message;
    EXPECT_EQ(offer->build(), 123);
    EXPECT_EQ(offer->bytes(), 1000);
    // The path is written out in full here. Its "1.0.0-beta.1" belongs to the path helper and is
    // not the feed's version, which is 1.0.0.
    EXPECT_EQ(offer->url(), "https://updates.example.test/downloads/Corvane-II-1.0.0-beta.1-123-mac.zip");
    EXPECT_EQ(offer->sha256(), kDigest);
    EXPECT_EQ(offer->kind(), "installer");
    EXPECT_EQ(offer->version(), "1.0.0");
}

TEST(UpdateOfferTest, FixtureOriginTakesThePlaceOfTheSetting)
{
    const std::string fixture = "http://127.0.0.1:43210";
    const Json feed = feedFor("developer", 7, fixture);
    // With a fixture origin the expected address is built from it and kOrigin is ignored, which
    // also lets plain http through.
    const Result<UpdateOffer> offer = UpdateOffer::fromFeed(feed, "developer", 7, 6, fixture, kSystem, kOrigin);
    ASSERT_TRUE(offer) << offer.error().message;
    EXPECT_EQ(offer->url(), fixture + "/api/updates/macos/download?channel=developer-beta&build=7");
    // Without the fixture origin the same feed names a foreign address.
    const Result<UpdateOffer> refused = UpdateOffer::fromFeed(feed, "developer", 7, 6, std::nullopt, kSystem, kOrigin);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kAddress);
}

// The edition is turned into a channel name in the query, so "consumer" asks for "consumer-beta";
// the path is the same for both editions.
TEST(UpdateOfferTest, FeedAddresses)
{
    EXPECT_EQ(
        updateFeedURL(kOrigin, "consumer"), "https://updates.example.test/api/updates/macos?channel=consumer-beta");
    EXPECT_EQ(
        updateFeedURL(kOrigin, "developer"), "https://updates.example.test/api/updates/macos?channel=developer-beta");
}

} // namespace
} // namespace cvii::updater
