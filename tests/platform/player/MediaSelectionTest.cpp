// Track groups: language names, subtitle subtypes and positions counted within a kind.
#include "platform/player/MediaSelection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace cvii::test {
namespace {

using platform::MediaCharacteristic;
using platform::MediaTrackDescription;

// Names in a known locale, whatever the machine's.
class EnglishLocale : public ::testing::Test {
protected:
    // ICU's default locale is shared by the whole process, so a test that changes it has to put it
    // back.
    void SetUp() override
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }
    void TearDown() override
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous_, status);
    }

private:
    // Read when the fixture is constructed, which is before SetUp replaces the default.
    icu::Locale previous_ = icu::Locale::getDefault();
};

TEST_F(EnglishLocale, LanguagesAreNamedInTheCurrentLocale)
{
    // An empty name is the answer for a code without a known language; the caller gets no error
    // and no echo of the code.
    const struct {
        const char* code;
        const char* name;
    } cases[] = {
        {"en", "English"},
        {"eng", "English"},
        {"fra", "French"},
        {"fre", "French"}, // bibliographic codes too
        {"ger", "German"},
        {"pt-BR", "Portuguese"},
        {"und", ""},
        {"", ""},
        {"xx", ""}, // a code no locale knows
        {"qaa", ""}, // reserved for local use
        {"not a language at all", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(platform::languageDisplayName(c.code), c.name);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Switched in the middle of the test to show that the name follows the locale of the moment,
    // not the one of the first call. TearDown restores the original.
    icu::Locale::setDefault(icu::Locale("fr_FR"), status);
    EXPECT_EQ(platform::languageDisplayName("deu"), "allemand");
}

TEST(MediaSelection, SubtypesComeFromTheCodec)
{
    // A subtype of 0 stands for a codec that has none of the listed subtypes.
    const struct {
        const char* codec;
        std::uint32_t subtype;
    } cases[] = {
        {"mov_text", platform::kSubtypeTx3g},
        {"subrip", platform::kSubtypeText},
        {"text", platform::kSubtypeText},
        {"webvtt", platform::kSubtypeWvtt},
        {"eia_608", platform::kSubtypeC608},
        {"hdmv_pgs_subtitle", 0},
        {"ass", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        EXPECT_EQ(platform::subtitleSubtype(c.codec), c.subtype);
    }
    // The subtype is its four characters as ASCII bytes, the first in the highest byte: 0x74 't',
    // 0x78 'x', 0x33 '3', 0x67 'g'.
    EXPECT_EQ(platform::kSubtypeTx3g, 0x74783367U);
}

TEST_F(EnglishLocale, GroupsCountPositionsWithinTheirKindAndPreferTitles)
{
    // The two kinds are interleaved and the ids are out of step with the order, so a position
    // taken from the whole list would show: the "SDH" track has index 2 here but position 1 among
    // the subtitles.
    const std::vector<MediaTrackDescription> tracks{
        {7, MediaCharacteristic::Legible, "deu", "", "subrip"},
        {3, MediaCharacteristic::Audible, "eng", "Director", "ac3"},
        {8, MediaCharacteristic::Legible, "eng", "SDH", "webvtt"},
        {4, MediaCharacteristic::Audible, "", "", "aac"},
    };
    const auto legible = platform::makeSelectionGroup(tracks, MediaCharacteristic::Legible);
    ASSERT_TRUE(legible.has_value());
    ASSERT_EQ(legible->options.size(), 2U);
    // No title, so the name comes from the language "deu"; the next track has both, and its title
    // wins over "English".
    EXPECT_EQ(legible->options[0].displayName, "German");
    EXPECT_EQ(legible->options[0].trackId, 7);
    EXPECT_TRUE(legible->options[0].isPlainText());
    EXPECT_EQ(legible->options[1].displayName, "SDH");
    EXPECT_EQ(legible->options[1].propertyList.position, 1);
    EXPECT_FALSE(legible->options[1].isPlainText());
    const auto audio = platform::makeSelectionGroup(tracks, MediaCharacteristic::Audible);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->options[0].displayName, "Director");
    EXPECT_EQ(audio->options[0].subtype, 0U) << "sound has no subtitle subtype";
    // Neither title nor language leaves the name empty.
    EXPECT_EQ(audio->options[1].displayName, "");
    EXPECT_EQ(audio->options[1].propertyList.position, 1);
    // The lookup compares the whole property list and returns a pointer into the group. The same
    // position with the language "eng" finds nothing, since that track has none.
    EXPECT_EQ(audio->option({MediaCharacteristic::Audible, 1, "", ""}), &audio->options[1]);
    EXPECT_EQ(audio->option({MediaCharacteristic::Audible, 1, "eng", ""}), nullptr);
    // Without a track of the kind there is no group at all, not an empty one.
    EXPECT_FALSE(platform::makeSelectionGroup({}, MediaCharacteristic::Audible).has_value());
}

} // namespace
} // namespace cvii::test
