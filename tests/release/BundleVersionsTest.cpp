// The bundles this build lays out carry the project's one version and build number: the application, the updater
// (beside it and inside the application's resources) and the installer, whose payload manifest names the same build.
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/PropertyList.h"
#include "cvii/BuildVersion.h"
#include "tests/support/Sandbox.h"

namespace cvii {
namespace {

namespace fs = std::filesystem;

// Reads the Info.plist and JSON files of the built bundles from CVII_BIN_FOLDER and compares them
// with the constants in build. The table drives the check of each bundle's identifier, version and
// build number, while separate tests cover the form of the constants, the installer's manifest and
// the application's channel file. The bundles must be built before these tests run.
struct BuiltBundle {
    const char* path; // below the build's executable folder
    const char* identifier;
};

const BuiltBundle kBundles[] = {
    {"Corvane II.app", "corvanesuite.mac"},
    {"Corvane II.app/Contents/Resources/Update CVII.app", "corvanesuite.mac.updater"},
    {"Update CVII.app", "corvanesuite.mac.updater"},
    {"Install Corvane II Beta.app", "corvanesuite.beta-installer"},
};

// An unreadable property list is recorded as a failure and gives an empty map, so the caller's
// loop goes on to the remaining bundles. EXPECT is needed here because googletest's ASSERT macros
// cannot be used in a function that returns a value.
std::map<std::string, std::string> infoStrings(const fs::path& bundle)
{
    const std::string bytes = test::Sandbox::readFile(bundle / "Contents/Info.plist");
    auto strings = decodeDictionaryStrings(
        bytes, {"CFBundleIdentifier", "CFBundleVersion", "CFBundleShortVersionString"}, 1 << 20);
    EXPECT_TRUE(strings) << bundle;
    return strings ? *strings : std::map<std::string, std::string>{};
}

TEST(BundleVersions, TheProjectVersionAndBuildHaveTheirForms)
{
    // The whole string must match: "1.2.30" passes, "1.2" and "1.2.3b" do not.
    EXPECT_TRUE(std::regex_match(build::kVersion, std::regex("[0-9]{1,5}\\.[0-9]{1,5}\\.[0-9]{1,5}")))
        << build::kVersion;
    // No leading zero and at most nine digits, so "0" and "012" fail and the largest number,
    // 999999999, still fits a signed 32-bit integer.
    EXPECT_TRUE(std::regex_match(build::kBuildNumber, std::regex("[1-9][0-9]{0,8}"))) << build::kBuildNumber;
}

TEST(BundleVersions, EveryBuiltBundleCarriesTheVersionAndBuild)
{
    for (const BuiltBundle& bundle : kBundles) {
        SCOPED_TRACE(bundle.path);
        const std::map<std::string, std::string> info = infoStrings(fs::path(CVII_BIN_FOLDER) / bundle.path);
        // A missing key is compared as an empty string, which gives a readable mismatch where at()
        // alone would throw.
        EXPECT_EQ(info.count("CFBundleIdentifier") ? info.at("CFBundleIdentifier") : "", bundle.identifier);
        EXPECT_EQ(info.count("CFBundleVersion") ? info.at("CFBundleVersion") : "", build::kBuildNumber);
        EXPECT_EQ(
            info.count("CFBundleShortVersionString") ? info.at("CFBundleShortVersionString") : "", build::kVersion);
    }
}

TEST(BundleVersions, TheInstallersPayloadManifestNamesTheSameBuild)
{
    const fs::path payload = fs::path(CVII_BIN_FOLDER) / "Install Corvane II Beta.app/Contents/Resources/Beta Payload";
    const auto manifest = nlohmann::json::parse(test::Sandbox::readFile(payload / "preview-information.json"));
    // The JSON type counts too: a manifest holding the number 12 would not equal the string "12".
    EXPECT_EQ(manifest.at("build"), build::kBuildNumber) << "a string of decimal digits";
    EXPECT_EQ(manifest.at("flavor"), "consumer");
    EXPECT_EQ(manifest.at("upgrade_supported"), true);
}

TEST(BundleVersions, TheApplicationCarriesItsUpdateChannel)
{
    const auto channel = nlohmann::json::parse(
        test::Sandbox::readFile(fs::path(CVII_BIN_FOLDER) / "Corvane II.app/Contents/Resources/UpdateChannel.json"));
    // Parsed values are compared, so spacing and key order do not matter, but an extra or missing
    // key fails.
    EXPECT_EQ(channel, nlohmann::json::parse(R"({"flavor":"consumer","protocol":1})"));
}

} // namespace
} // namespace cvii
