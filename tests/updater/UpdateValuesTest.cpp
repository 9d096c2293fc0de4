/*
 * Pins down how strictly the updater reads values from JSON and property lists. Single values go
 * through updateInteger, updateTrue and updateBuild, which take an exact type or form and answer
 * nothing or false for the rest. Whole files go through updateObject, which turns both formats
 * into one JSON object, so the same value readers work on either. A file that cannot be read as an
 * object becomes an empty one, so callers see absent members and not an error.
 */
#include "updater/UpdateValues.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace cvii::updater {
namespace {

struct IntegerCase {
    const char* json;
    std::int64_t maximum;
    std::optional<std::int64_t> expected;
};

class UpdateIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(UpdateIntegerTest, ReadsOnlyPositiveWholeNumbers)
{
    const IntegerCase& item = GetParam();
    const Json value = Json::parse(item.json);
    EXPECT_EQ(updateInteger(&value, item.maximum), item.expected) << item.json;
}

// The maximum is inclusive: 536870912 passes against itself and 536870913 does not. 1.0 counts as
// the whole number 1, but true and the string "1" do not. 1e300 and 18446744073709551615 lie
// outside the signed 64-bit range, so they must be refused and not converted blindly.
INSTANTIATE_TEST_SUITE_P(
    Values,
    UpdateIntegerTest,
    ::testing::Values(
        IntegerCase{"1", 1, 1},
        IntegerCase{"1.0", 1, 1},
        IntegerCase{"true", 1, std::nullopt},
        IntegerCase{"false", 1, std::nullopt},
        IntegerCase{"\"1\"", 1, std::nullopt},
        IntegerCase{"2", 1, std::nullopt},
        IntegerCase{"0", 1, std::nullopt},
        IntegerCase{"-1", 5, std::nullopt},
        IntegerCase{"1.5", 5, std::nullopt},
        IntegerCase{"536870912", 536870912, 536870912},
        IntegerCase{"536870913", 536870912, std::nullopt},
        IntegerCase{"1e300", 999999999, std::nullopt},
        IntegerCase{"18446744073709551615", 5, std::nullopt},
        IntegerCase{"null", 5, std::nullopt},
        IntegerCase{"[1]", 5, std::nullopt}));

TEST(UpdateValuesTest, AbsentValues)
{
    EXPECT_EQ(updateInteger(nullptr, 5), std::nullopt);
    EXPECT_FALSE(updateTrue(nullptr));
}

TEST(UpdateValuesTest, OnlyTheBooleanTrueIsTrue)
{
    // Values that many languages would treat as true, such as 1, "true" or an empty object, must
    // still answer false.
    for (const char* text : {"1", "\"true\"", "false", "null", "{}"}) {
        const Json value = Json::parse(text);
        EXPECT_FALSE(updateTrue(&value)) << text;
    }
    const Json yes = true;
    EXPECT_TRUE(updateTrue(&yes));
}

TEST(UpdateValuesTest, BuildNumbers)
{
    EXPECT_EQ(updateBuild("1"), 1);
    EXPECT_EQ(updateBuild("999999999"), 999999999);
    // A build is one to nine ASCII digits without a leading zero, which makes 999999999 the
    // largest. The ten-digit cases are refused for length, and signs, spaces and non-ASCII bytes
    // are refused as well.
    for (const char* text : {"", "0", "0123", "+12", " 12", "12 ", "1234567890", "9999999999", "1.0", "\xD9\xA1"}) {
        EXPECT_EQ(updateBuild(text), std::nullopt) << text;
    }
}

class UpdateObjectTest : public test::SandboxedTest {};

TEST_F(UpdateObjectTest, ReadsJsonAndPropertyListObjects)
{
    const Json json = updateObject(sandbox().writeFile("UpdateChannel.json", R"({"flavor":"developer","n":1})"));
    EXPECT_EQ(json, Json({{"flavor", "developer"}, {"n", 1}}));

    const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleVersion</key><string>1234</string>
<key>Flag</key><true/>
<key>Count</key><integer>7</integer>
<key>Blob</key><data>AAE=</data>
<key>List</key><array><string>a</string><real>1.5</real></array>
</dict></plist>)";
    const Json info = updateObject(sandbox().writeFile("Info.plist", plist));
    // A string element stays text even when it holds digits, so a build still has to pass through
    // updateBuild.
    EXPECT_EQ(info["CFBundleVersion"], "1234");
    EXPECT_TRUE(updateTrue(updateMember(info, "Flag")));
    EXPECT_EQ(updateInteger(updateMember(info, "Count"), 10), 7);
    // Binary data has no counterpart here and reads as null, without spoiling the other members.
    EXPECT_TRUE(info["Blob"].is_null());
    EXPECT_EQ(info["List"], Json::parse(R"(["a",1.5])"));
}

TEST_F(UpdateObjectTest, AnythingElseIsAnEmptyObject)
{
    const std::string plist = R"(<?xml version="1.0"?><plist version="1.0"><dict><key>a</key><true/></dict></plist>)";
    // The wrapping {"a":" and "} take 8 bytes, so the filler is the wanted size minus 8. 65536
    // bytes is still read, and 65537 is refused.
    const std::string big = "{\"a\":\"" + std::string(65537 - 8, 'x') + "\"}";
    ASSERT_EQ(big.size(), 65537U);
    const std::string atLimit = "{\"a\":\"" + std::string(65536 - 8, 'x') + "\"}";
    EXPECT_EQ(updateObject(sandbox().writeFile("limit.json", atLimit)).size(), 1U);
    // The extension picks the parser, which is why valid JSON in json.plist fails. Valid arrays
    // fail in both formats, because the top level has to be an object.
    for (const std::filesystem::path& path : {
             sandbox().writeFile("big.json", big),
             sandbox().path("missing.json"),
             sandbox().writeFile("array.json", "[1,2]"),
             sandbox().writeFile("broken.json", "{\"a\":"),
             sandbox().writeFile("Info.xml", plist), // a property list without the extension is read as JSON
             sandbox().writeFile(
                 "array.plist",
                 R"(<?xml version="1.0"?><plist version="1.0"><array><string>a</string></array></plist>)"),
             sandbox().writeFile("json.plist", R"({"a":1})"),
             sandbox().makeFolder("folder.json"),
         }) {
        const Json value = updateObject(path);
        // The type is tested too, since a null or an empty array would also count as empty.
        EXPECT_TRUE(value.is_object() && value.empty()) << path;
    }
}

} // namespace
} // namespace cvii::updater
