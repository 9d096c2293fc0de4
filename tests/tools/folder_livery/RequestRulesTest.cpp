/*
 * Pins down how a JSON request becomes checked values. The first tests go through
 * validatedAppearance, which refuses a folder run with a missing or bad member but is laxer for a
 * preview. The next ones go through hexColor and readAppearanceSettings, where a bad setting is no
 * error but gives way to its default. The last covers isTierTag, which recognises the tags that
 * name a tier. Where a test is a table, SCOPED_TRACE names the row that failed.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/folder_livery/AppearanceRules.h"

namespace cvii::folder_livery {
namespace {

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

Json parsed(const std::string& text)
{
    auto json = parseJsonObject(text);
    // A text that does not parse fails the test here, yet an empty object comes back so that the
    // caller can go on without reading an absent value.
    EXPECT_TRUE(json.has_value()) << text;
    return json ? *json : Json::object();
}

// A valid folder-run request with one member replaced (or removed, for a null `value`).
Json folderRequest(const std::string& key = {}, const std::optional<Json>& value = std::nullopt)
{
    Json request = {
        {"video_tier", 3}, {"badge", "7.1"}, {"folder", "/Movies/Heat (1995)"}, {"tags", Json::array({"4 — HD"})}};
    // An empty key leaves the request complete; a key without a value, as in
    // folderRequest("badge"), takes that member out.
    if (!key.empty()) {
        if (value) {
            request[key] = *value;
        } else {
            request.erase(key);
        }
    }
    return request;
}

struct RuleCase {
    std::string name;
    Json request;
    bool preview;
    bool accepted;
};

TEST(FolderLiveryRequestRules, EachKeyKeepsToItsRules)
{
    // Each pair of e and U+0301 is two code points but one character, so the limit must count
    // characters as a reader sees them, neither bytes nor code points: this badge has 64 code
    // points and still passes.
    const std::string accented = repeated("e\u0301", 32); // 32 characters, 96 bytes
    const std::string flags = repeated("\U0001F1EB\U0001F1F7", 32); // 32 flags, 256 bytes
    // Folder-run rows change one member of a valid request, so a refusal can only come from that
    // member. Tiers are whole numbers from 0 to 7, written 7 or 7.0. 1e300 is whole too, and
    // converting it to int before checking the range would be undefined behaviour. Tabs and U+200B
    // are refused in a badge but allowed in a tag. The length limits are tested on both sides: 32
    // and 33 characters, 64 and 65 tags, 240 and 241 characters.
    const std::vector<RuleCase> cases = {
        {"a complete folder request", folderRequest(), false, true},
        {"tier true although it reads as 1", folderRequest("video_tier", true), false, false},
        {"tier 7.0", folderRequest("video_tier", 7.0), false, true},
        {"tier 0", folderRequest("video_tier", 0), false, true},
        {"tier 6.5", folderRequest("video_tier", 6.5), false, false},
        {"tier -1", folderRequest("video_tier", -1), false, false},
        {"tier 8", folderRequest("video_tier", 8), false, false},
        {"tier as a string", folderRequest("video_tier", "6"), false, false},
        {"tier 1e300", folderRequest("video_tier", 1e300), false, false},
        {"no tier in a folder run", folderRequest("video_tier"), false, false},
        {"no tier in a preview", Json::object(), true, true},
        {"a string tier in a preview", Json{{"video_tier", "6"}}, true, false},
        {"a boolean tier in a preview", Json{{"video_tier", false}}, true, false},
        {"a number badge in a preview", Json{{"badge", 42}}, true, true},
        {"an empty badge in a preview", Json{{"badge", ""}}, true, false},
        {"a number badge in a folder run", folderRequest("badge", 42), false, false},
        {"no badge in a folder run", folderRequest("badge"), false, false},
        {"32 accented characters", folderRequest("badge", accented), false, true},
        {"32 flags", folderRequest("badge", flags), false, true},
        {"33 characters", folderRequest("badge", accented + "x"), false, false},
        {"emoji joined with U+200D", folderRequest("badge", "\U0001F469\u200D\U0001F467"), false, false},
        {"a tab in the badge", folderRequest("badge", "7\t1"), false, false},
        {"a line break in the badge", folderRequest("badge", "7.1\n"), false, false},
        {"U+200B in the badge", folderRequest("badge", "7\u200B1"), false, false},
        {"no tags", folderRequest("tags"), false, false},
        {"no tags in a preview", Json{{"video_tier", 2}}, true, true},
        {"empty tags", folderRequest("tags", Json::array()), false, true},
        {"64 tags", folderRequest("tags", std::vector<std::string>(64, "x")), false, true},
        {"65 tags", folderRequest("tags", std::vector<std::string>(65, "x")), false, false},
        {"a tag of 240 characters", folderRequest("tags", Json::array({repeated("e\u0301", 240)})), false, true},
        {"a tag of 241 characters", folderRequest("tags", Json::array({repeated("a", 241)})), false, false},
        {"an empty tag", folderRequest("tags", Json::array({"Movies", ""})), false, false},
        {"a tag with a NUL", folderRequest("tags", Json::array({std::string("a\0b", 3)})), false, false},
        {"a tag with a tab and U+200B", folderRequest("tags", Json::array({"a\tb\u200B"})), false, true},
        {"a number among the tags", folderRequest("tags", Json::array({"a", 1})), false, false},
        {"tags as a string", folderRequest("tags", "Movies"), false, false},
        {"a relative folder", folderRequest("folder", "Movies/Heat"), false, false},
        {"a folder with a NUL", folderRequest("folder", std::string("/a\0b", 4)), false, false},
        {"a number as folder", folderRequest("folder", 42), false, false},
        {"no folder", folderRequest("folder"), false, false},
        {"a bad folder and bad tags in a preview", folderRequest("folder", "relative"), true, true},
    };
    for (const RuleCase& rule : cases) {
        SCOPED_TRACE(rule.name);
        const auto validated = validatedAppearance(rule.request, rule.preview);
        EXPECT_EQ(validated.has_value(), rule.accepted);
        // For a preview the folder and tags stay empty whatever the request gives, which is why
        // the row with a relative folder is accepted.
        if (validated && rule.preview) {
            EXPECT_FALSE(validated->folder.has_value());
            EXPECT_TRUE(validated->tags.empty());
        }
    }
}

TEST(FolderLiveryRequestRules, ValidatedValuesAndPreviewDefaults)
{
    const auto preview = validatedAppearance(parsed(R"({"badge": 42, "folder": "/x", "tags": ["a"]})"), true);
    ASSERT_TRUE(preview.has_value());
    // The tier is missing and the badge is a number, so both take the preview defaults.
    EXPECT_EQ(preview->tier, 6);
    EXPECT_EQ(preview->badge, "7.1");
    EXPECT_FALSE(preview->folder.has_value());
    EXPECT_TRUE(preview->tags.empty());

    const auto folderRun = validatedAppearance(
        parsed(R"({"video_tier": 7.0, "badge": "ATMOS", "folder": "/M/A", "tags": ["Movies", "Movies"], "x": 1})"),
        false);
    ASSERT_TRUE(folderRun.has_value());
    // 7.0 arrives as the integer 7, repeated tags are kept in order, and the unknown member "x" is
    // ignored.
    EXPECT_EQ(folderRun->tier, 7);
    EXPECT_EQ(folderRun->badge, "ATMOS");
    EXPECT_EQ(folderRun->folder, "/M/A");
    EXPECT_EQ(folderRun->tags, (std::vector<std::string>{"Movies", "Movies"}));
}

TEST(FolderLiveryRequestRules, HexColours)
{
    struct HexCase {
        std::string text;
        std::optional<Rgba> color;
    };
    // The text must be seven characters, not bytes: the row starting with U+00E9 is eight bytes
    // long and accepted, while "#ff9f0a0" is refused. The last six must be hex digits, which rules
    // out the sign in "#+12345" that a general number parser might take.
    const std::vector<HexCase> cases = {
        {"#ff9f0a", Rgba{1, 0x9f / 255.0, 0x0a / 255.0, 1}},
        {"#FF9F0A", Rgba{1, 0x9f / 255.0, 0x0a / 255.0, 1}},
        {"X000000", Rgba{0, 0, 0, 1}}, // the first character is not examined
        {"\u00e9123456", Rgba{0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 1}},
        {"#ff9f0", std::nullopt},
        {"#ff9f0a0", std::nullopt},
        {"#ff9g0a", std::nullopt},
        {"red", std::nullopt},
        {"#+12345", std::nullopt},
        {"", std::nullopt},
    };
    for (const HexCase& hex : cases) {
        SCOPED_TRACE(hex.text);
        EXPECT_EQ(hexColor(hex.text), hex.color);
    }
}

TEST(FolderLiveryRequestRules, TierColours)
{
    const auto colorsOf = [](const Json& colors) {
        return readAppearanceSettings(Json{{"appearance", {{"colors", colors}}}}).colors;
    };
    // Seven entries: every tier keeps its colour.
    EXPECT_EQ(
        colorsOf({"#000000", "#000000", "#000000", "#000000", "#000000", "#000000", "#000000"}), originalColors());
    // Eight, of which the third is no colour: that tier keeps its own, the others take theirs.
    const auto mixed = colorsOf({"#010101", "#020202", "red", "#030303", "#040404", "#050505", "#060606", "X070707"});
    EXPECT_EQ(mixed[2], originalColors()[2]);
    EXPECT_EQ(mixed[0], (Rgba{1 / 255.0, 1 / 255.0, 1 / 255.0, 1}));
    // "X070707" counts as a colour because its first character is not examined.
    EXPECT_EQ(mixed[7], (Rgba{7 / 255.0, 7 / 255.0, 7 / 255.0, 1}));
    // The default list means "no custom colours": tier 0 stays the grey of 0.3, not the list's #4d4d4d.
    std::vector<std::string> defaults(defaultColorList().begin(), defaultColorList().end());
    EXPECT_EQ(colorsOf(defaults), originalColors());
    // #4d4d4d is 77 / 255, about 0.302, so an exact comparison with 0.3 tells the two greys apart.
    EXPECT_EQ(colorsOf(defaults)[0], (Rgba{0.3, 0.3, 0.3, 1}));
    // The same list with one letter in upper case is a custom list.
    defaults[0] = "#4D4D4D";
    EXPECT_EQ(colorsOf(defaults)[0], (Rgba{0x4d / 255.0, 0x4d / 255.0, 0x4d / 255.0, 1}));
    // Not an array of strings: ignored as a whole.
    EXPECT_EQ(
        colorsOf({"#000000", "#000000", "#000000", "#000000", "#000000", "#000000", "#000000", 7}), originalColors());
    EXPECT_EQ(originalColors()[6], *hexColor("#0a84ff"));
}

TEST(FolderLiveryRequestRules, AppearanceSettingsFallBackToTheirDefaults)
{
    // Takes JSON text rather than a value so that a row can give `appearance` any type, even a
    // plain string.
    const auto settingsOf = [](const std::string& appearance) {
        return readAppearanceSettings(parsed(R"({"appearance": )" + appearance + "}"));
    };
    const AppearanceSettings defaults = settingsOf("{}");
    EXPECT_EQ(defaults.design, "projector");
    EXPECT_EQ(defaults.textScale, 1);
    EXPECT_EQ(defaults.symbolScale, 1);
    EXPECT_EQ(defaults.font, "Original monospaced");
    EXPECT_TRUE(defaults.useLogo);

    // A value of the wrong type falls back to the default, but a string is taken as it stands, be
    // it empty or in another case.
    EXPECT_EQ(settingsOf(R"({"design": 5})").design, "projector");
    EXPECT_EQ(settingsOf(R"({"design": ""})").design, "");
    EXPECT_EQ(settingsOf(R"({"design": "Reel"})").design, "Reel");
    EXPECT_EQ(settingsOf(R"("reel")").design, "projector"); // an appearance that is not an object
    // Scales are percentages: 150 / 100 = 1.5. As with tiers, 200.0 counts as whole, while 150.5,
    // true and "150" leave the scale at 1.
    EXPECT_EQ(settingsOf(R"({"text_scale": 150, "symbol_scale": 50})").textScale, 1.5);
    EXPECT_EQ(settingsOf(R"({"text_scale": 150, "symbol_scale": 50})").symbolScale, 0.5);
    EXPECT_EQ(settingsOf(R"({"text_scale": 200.0})").textScale, 2);
    EXPECT_EQ(settingsOf(R"({"text_scale": 150.5})").textScale, 1);
    EXPECT_EQ(settingsOf(R"({"text_scale": true})").textScale, 1);
    EXPECT_EQ(settingsOf(R"({"text_scale": "150"})").textScale, 1);
    EXPECT_EQ(settingsOf(R"({"symbol_scale": -50})").symbolScale, -0.5); // no range check
    EXPECT_EQ(settingsOf(R"({"font": "System"})").font, "System");
    EXPECT_EQ(settingsOf(R"({"font": 3})").font, "Original monospaced");
    EXPECT_FALSE(settingsOf(R"({"use_logo": false})").useLogo);
    // 0 is a number and not the boolean false, so the default stays on.
    EXPECT_TRUE(settingsOf(R"({"use_logo": 0})").useLogo);
}

TEST(FolderLiveryRequestRules, TierTags)
{
    struct TagCase {
        std::string tag;
        bool tier;
    };
    // A tier tag starts with an optional "Audio ", one digit from 0 to 7, a space, an em dash and
    // a space; the text after that is free. Many of the refused rows miss this by one detail, such
    // as a hyphen for the dash, a doubled space or a second digit.
    const std::vector<TagCase> cases = {
        {"6 — 4K", true},
        {"0 — SD", true},
        {"7 — ", true}, // nothing needs to follow the dash
        {"7 —", false},
        {"Audio 5 — 5.1", true},
        {"Audio 7 — Atmos", true},
        {"8 — x", false},
        {"6 - x", false}, // a hyphen
        {"6 – x", false}, // an en dash
        {"6 —x", false},
        {"6— x", false},
        {"Audio — x", false},
        {"audio 5 — x", false},
        {"Audio  5 — x", false},
        {"x 6 — y", false}, // the pattern is anchored at the start
        {"Movies\n6 — 4K", false}, // and not at line starts
        {"66 — x", false},
        {"６ — x", false}, // a full-width digit
        {"Movies", false},
        {"", false},
    };
    for (const TagCase& tag : cases) {
        SCOPED_TRACE(tag.tag);
        EXPECT_EQ(isTierTag(tag.tag), tag.tier);
    }
}

} // namespace
} // namespace cvii::folder_livery
