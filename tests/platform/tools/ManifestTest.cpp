// The seal's manifest reader on the file and folder records it takes and refuses, in process.
#include "platform/tools/codesign/Manifest.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace cvii::codesign {
namespace {

// Feeds hand-written JSON to the manifest parser and checks which file and folder records it
// accepts. manifestWith wraps two records in an otherwise valid manifest, so a refusal points at
// the record under test. The digest here is well formed, 64 lower-case hex digits, but belongs to
// no real file, as parsing reads no files.
const std::string kSha = std::string(64, 'a');

// The records are inserted as raw JSON text without escaping, so a caller can also pass a wrong
// type, such as an array or a bare number.
std::string manifestWith(std::string_view fileRecord, std::string_view folderRecord)
{
    return R"({"format":2,"identifier":"com.example.app","executable":"Contents/MacOS/app","files":{"Contents/data":)" +
        std::string(fileRecord) + R"(},"folders":{"Contents/Resources":)" + std::string(folderRecord) +
        R"(},"links":{},"bundles":{}})";
}

TEST(Manifest, ModesAreWholeNumbersFromZeroTo07777)
{
    struct Case {
        std::string_view name;
        std::string_view mode; // JSON text; empty for no mode at all
        bool accepted;
    };
    // JSON has no octal, so modes are decimal: 420 is 0644 and 4095 is 07777, the largest allowed.
    // 4096 needs one bit more.
    const Case cases[] = {
        {"ordinary", "420", true},
        {"every mode bit", "4095", true},
        {"zero", "0", true},
        {"beyond 07777", "4096", false},
        {"negative", "-1", false},
        {"fractional", "420.5", false},
        {"text", R"("420")", false},
        {"a Boolean", "true", false},
        {"missing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For "missing" this stays empty: the file record then ends after the digest, with no
        // stray comma, and the folder record becomes {}.
        const std::string mode = c.mode.empty() ? "" : R"("mode":)" + std::string(c.mode);
        const std::string goodFile = R"({"sha256":")" + kSha + R"(","mode":420})";
        const std::string file = R"({"sha256":")" + kSha + "\"" + (mode.empty() ? "" : "," + mode) + "}";
        const std::string folder = "{" + mode + "}";

        // Only one record varies at a time; the other holds a good mode (493 is 0755). This shows
        // that files and folders follow the same rule.
        const Result<Manifest> withFile = parseManifest(manifestWith(file, R"({"mode":493})"));
        const Result<Manifest> withFolder = parseManifest(manifestWith(goodFile, folder));
        EXPECT_EQ(static_cast<bool>(withFile), c.accepted);
        EXPECT_EQ(static_cast<bool>(withFolder), c.accepted);
        // A failed result has no manifest to look into, so the values are read only after both
        // parses succeeded.
        if (c.accepted && withFile && withFolder) {
            EXPECT_EQ(withFile->inventory.files.at("Contents/data").mode, std::stoul(std::string(c.mode)));
            EXPECT_EQ(withFolder->inventory.folders.at("Contents/Resources").mode, std::stoul(std::string(c.mode)));
        }
    }
}

TEST(Manifest, AFileRecordIsAnObjectWithALowerCaseDigest)
{
    const std::string folder = R"({"mode":493})";
    // The good record comes first, so the refusals below are due to their one difference.
    EXPECT_TRUE(parseManifest(manifestWith(R"({"sha256":")" + kSha + R"(","mode":420})", folder)));
    EXPECT_FALSE(parseManifest(manifestWith(R"({"mode":420})", folder)));
    // Upper-case digits are valid hex of the right length; only their case is wrong.
    EXPECT_FALSE(parseManifest(manifestWith(R"({"sha256":")" + std::string(64, 'A') + R"(","mode":420})", folder)));
    EXPECT_FALSE(parseManifest(manifestWith("[420]", folder)));
    EXPECT_FALSE(parseManifest(manifestWith(R"({"sha256":")" + kSha + R"(","mode":420})", "420")));
}

} // namespace
} // namespace cvii::codesign
