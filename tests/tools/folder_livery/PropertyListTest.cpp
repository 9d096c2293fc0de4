/*
 * Checks the string-array encoder and decoder against each other and against handwritten XML. The
 * encoder writes the binary form, while the decoder takes binary and XML alike. Failures are told
 * apart by code: 1 for bytes that do not parse, 2 for a property list of another shape, 3 for
 * input that is too large, and 4 for a string the encoder turns down.
 */
#include "common/PropertyList.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvii {
namespace {

TEST(StringArrayPropertyList, RoundTripsThroughTheBinaryForm)
{
    // An empty list, a repeated entry and a line break must all survive. The binary form keeps
    // non-ASCII text as UTF-16, where the emoji needs a surrogate pair, and gives long strings a
    // separate length field.
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"Movies", "4 — HD"},
        {"Movies", "Movies"},
        {"Red\n6", "\u00dcn\u00efcode \u2603", "\U0001F3AC emoji", std::string(240, 'x')},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.size());
        const auto encoded = encodeStringArray(list);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_TRUE(encoded->starts_with("bplist00"));
        const auto decoded = decodeStringArray(*encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, list);
    }
}

TEST(StringArrayPropertyList, ReadsTheXmlForm)
{
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<array>
	<string>Movies</string>
	<string>6 — 4K</string>
	<string>a &amp; b</string>
</array>
</plist>
)";
    const auto decoded = decodeStringArray(xml);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, (std::vector<std::string>{"Movies", "6 — 4K", "a & b"}));
}

TEST(StringArrayPropertyList, OtherShapesAndBrokenBytesAreErrors)
{
    const std::string dictionary = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>a</key><string>b</string></dict></plist>)";
    const std::string mixed = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><string>a</string><integer>1</integer></array></plist>)";
    const std::string nested = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><array><string>a</string></array></array></plist>)";
    struct BadCase {
        std::string name;
        std::string bytes;
        int code;
    };
    // The cut at 20 bytes keeps the 8-byte header but loses the trailer at the end, which a reader
    // of the binary form starts from.
    const std::vector<BadCase> cases = {
        {"empty", "", 1},
        {"garbage", "not a property list", 1},
        {"a cut binary list", encodeStringArray({"Movies", "4 — HD"})->substr(0, 20), 1},
        {"a dictionary", dictionary, 2},
        {"a number among the strings", mixed, 2},
        {"an array inside", nested, 2},
        {"too large", std::string(kPropertyListMaxBytes + 1, ' '), 3},
    };
    for (const BadCase& bad : cases) {
        SCOPED_TRACE(bad.name);
        const auto decoded = decodeStringArray(bad.bytes);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().domain, "PropertyList");
        EXPECT_EQ(decoded.error().code, bad.code);
    }
}

TEST(StringArrayPropertyList, StringsThatCouldNotReadBackAreNotEncoded)
{
    // The explicit length 3 keeps the NUL inside the string; the others are bytes that no UTF-8
    // text holds and an encoded lone surrogate, U+D800.
    for (const std::string& entry : {std::string("a\0b", 3), std::string("\xff\xfe"), std::string("\xed\xa0\x80")}) {
        const auto encoded = encodeStringArray({"Movies", entry});
        ASSERT_FALSE(encoded.has_value());
        EXPECT_EQ(encoded.error().code, 4);
    }
}

} // namespace
} // namespace cvii
