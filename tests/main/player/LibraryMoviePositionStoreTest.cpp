// Resume points in the user defaults: the stored list's limits, its order and its defences.
#include "main/player/LibraryMoviePositionStore.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Json.h"
#include "common/PropertyList.h"
#include "platform/system/UserDefaults.h"
#include "tests/support/Sandbox.h"

namespace cvii::player {
namespace {

using Store = LibraryMoviePositionStore;

// The path has to be absolute, because fileKey gives no key for a relative one and record would
// then store nothing. The files are not created: keys come from the path text.
std::filesystem::path movie(int n)
{
    return "/Movies/Film " + std::to_string(n) + ".mkv";
}

// Gives the key in the form the list holds under "file", so it can be compared with stored entries
// directly. A path without a key becomes an empty string.
std::string keyBytes(const std::filesystem::path& file)
{
    const auto key = Store::fileKey(file);
    return key ? std::string(key->begin(), key->end()) : std::string();
}

// Builds an entry by hand, past the checks in record, so that tests can plant short keys and
// negative or non-finite seconds.
PropertyListDictionary entry(std::string file, double seconds)
{
    return {{"file", PropertyListValue::bytes(std::move(file))}, {"seconds", PropertyListValue::real(seconds)}};
}

class LibraryMoviePositionStoreTest : public test::SandboxedTest {
protected:
    // A failed ASSERT leaves only this helper, not the calling test, which would go on with the
    // list unwritten.
    void storeList(const std::vector<PropertyListDictionary>& list)
    {
        const auto bytes = encodeDictionaryArray(list);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(defaults.setData(kRecentPositionsKey, *bytes));
    }

    // Reads the defaults without going through the store, so entries the store would skip still
    // show up here. Missing data and data that does not decode both come back as an empty list, so
    // tests assert the size before they index.
    std::vector<PropertyListDictionary> storedList() const
    {
        const auto bytes = defaults.data(kRecentPositionsKey);
        if (!bytes) {
            return {};
        }
        auto list = decodeDictionaryArray(*bytes);
        return list ? *list : std::vector<PropertyListDictionary>{};
    }

    // Must stay above store: members are initialised in declaration order, and store is built from
    // this object.
    platform::UserDefaults defaults{sandbox().path("config/corvane/corvanesuite.mac.json")};
    Store store{defaults};
};

TEST_F(LibraryMoviePositionStoreTest, RecordsNewestFirstAndOffersTwoSecondsEarlier)
{
    store.record(95.5, movie(1));
    store.record(30, movie(2));
    const auto point = store.resumePoint(movie(1));
    ASSERT_TRUE(point);
    EXPECT_EQ(point->savedSeconds, 95.5);
    // The two seconds come off only when the point is read, 95.5 - 2 = 93.5; the list keeps the
    // exact position.
    EXPECT_EQ(point->resumeSeconds(), 93.5);
    const auto list = storedList();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].at("file").data, keyBytes(movie(2)));
    EXPECT_EQ(list[1].at("file").data, keyBytes(movie(1)));
    EXPECT_EQ(list[1].at("seconds").number, 95.5);
    EXPECT_FALSE(store.resumePoint(movie(3)));
}

TEST_F(LibraryMoviePositionStoreTest, TheSameFileAndPositionAreWrittenOnce)
{
    // Every write replaces the defaults file, so an unchanged inode means nothing was written.
    const auto inode = [&] {
        struct stat info{};
        // Zero stands for a failed stat. The ASSERT_NE below rules it out, since two failed calls
        // would otherwise compare equal and look like an unchanged file.
        return ::stat(defaults.file().c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    store.record(42, movie(1));
    const ino_t first = inode();
    ASSERT_NE(first, ino_t{0});
    store.record(42, movie(1));
    EXPECT_EQ(inode(), first);
    store.record(43, movie(1));
    EXPECT_NE(inode(), first);
}

TEST_F(LibraryMoviePositionStoreTest, AnEleventhFileDropsTheOldestAndARepeatMovesToTheFront)
{
    // Film n is saved at 100 + n seconds. The eleventh record pushes out film 1, leaving 11 down
    // to 2, so film 2 at 102 is now the oldest.
    for (int n = 1; n <= 11; ++n) {
        store.record(100 + n, movie(n));
    }
    EXPECT_FALSE(store.resumePoint(movie(1)));
    EXPECT_EQ(store.resumePoint(movie(2))->savedSeconds, 102);
    // Film 5 is already listed, so it moves to the front with its new position and nothing is
    // dropped: 5, 11, 10 and so on.
    store.record(7, movie(5));
    const auto list = storedList();
    ASSERT_EQ(list.size(), kMaxRecentPositions);
    EXPECT_EQ(list[0].at("file").data, keyBytes(movie(5)));
    EXPECT_EQ(list[0].at("seconds").number, 7);
    EXPECT_EQ(list[1].at("file").data, keyBytes(movie(11)));
}

TEST_F(LibraryMoviePositionStoreTest, ZeroKeepsTheFileListedWithoutAResumePoint)
{
    store.record(600, movie(1));
    store.record(0, movie(1));
    EXPECT_FALSE(store.resumePoint(movie(1)));
    ASSERT_EQ(storedList().size(), 1U);
    EXPECT_EQ(storedList()[0].at("seconds").number, 0);
}

TEST_F(LibraryMoviePositionStoreTest, ResumeSecondsNeverGoBelowZero)
{
    const struct {
        double saved;
        double resume;
    } cases[] = {{1.5, 0}, {2, 0}, {2.5, 0.5}, {std::nan(""), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        EXPECT_EQ(Store::ResumePoint{c.saved}.resumeSeconds(), c.resume);
    }
}

TEST_F(LibraryMoviePositionStoreTest, PositionsThatCannotBeStoredAreNeverWritten)
{
    // -0.001 must be refused, not rounded up to zero. The last value is 2^63, one more than the
    // largest signed 64-bit integer. As each one is refused before any write, the defaults file
    // does not even come into being.
    for (const double seconds :
         {-1.0, -0.001, std::numeric_limits<double>::infinity(), std::nan(""), 9223372036854775808.0}) {
        SCOPED_TRACE(seconds);
        store.record(seconds, movie(1));
        EXPECT_FALSE(std::filesystem::exists(defaults.file()));
    }
    // Negative zero equals zero, so it passes a check for values below zero and is stored, but
    // without its sign. Comparing with 0 could not reveal a leftover sign, hence signbit.
    store.record(-0.0, movie(1));
    ASSERT_EQ(storedList().size(), 1U);
    EXPECT_FALSE(std::signbit(storedList()[0].at("seconds").number));
}

TEST_F(LibraryMoviePositionStoreTest, PathsOfOneFileShareAKeyAndRelativePathsHaveNone)
{
    EXPECT_EQ(Store::fileKey("/Movies/A/../B/film.mkv"), Store::fileKey("/Movies/B/film.mkv"));
    EXPECT_EQ(Store::fileKey("/Movies/./B//film.mkv"), Store::fileKey("/Movies/B/film.mkv"));
    // The key is the SHA-256 of the normalised path text, so changing the normalisation would
    // orphan positions already saved.
    EXPECT_EQ(Store::fileKey("/Movies/B/film.mkv"), sha256("/Movies/B/film.mkv"));
    EXPECT_FALSE(Store::fileKey("Movies/film.mkv"));
    store.record(50, "/Movies/A/../B/film.mkv");
    EXPECT_EQ(store.resumePoint("/Movies/B/film.mkv")->savedSeconds, 50);
    store.record(50, "Movies/film.mkv");
    EXPECT_EQ(storedList().size(), 1U);
}

TEST_F(LibraryMoviePositionStoreTest, StoredListsAreReadOnlyUpTo4096Bytes)
{
    // An extra key pads the one entry to an exact size; keys the store does not know are ignored.
    const auto paddedTo = [&](std::size_t size) {
        // The encoding adds its own overhead to the padding, so the length that gives the wanted
        // size is found by trial.
        for (std::size_t pad = 3900; pad < 4200; ++pad) {
            auto padded = entry(keyBytes(movie(1)), 300);
            padded["pad"] = PropertyListValue::bytes(std::string(pad, 'x'));
            const auto bytes = encodeDictionaryArray({padded});
            if (bytes && bytes->size() == size) {
                return *bytes;
            }
        }
        ADD_FAILURE() << "no padding gives " << size << " bytes";
        return std::string();
    };
    ASSERT_TRUE(defaults.setData(kRecentPositionsKey, paddedTo(4096)));
    EXPECT_EQ(store.resumePoint(movie(1))->savedSeconds, 300);

    // One byte over the limit discards the whole list, not just its tail. The next record
    // therefore starts from an empty list, and film 1 is gone from the defaults too.
    ASSERT_TRUE(defaults.setData(kRecentPositionsKey, paddedTo(4097)));
    EXPECT_FALSE(store.resumePoint(movie(1)));
    store.record(20, movie(2));
    ASSERT_EQ(storedList().size(), 1U);
    EXPECT_EQ(storedList()[0].at("file").data, keyBytes(movie(2)));
}

TEST_F(LibraryMoviePositionStoreTest, UntrustedEntriesAreSkippedAndDuplicatesCollapse)
{
    // For film 1, -5 and infinity are skipped without claiming the key, 61 is the first valid
    // entry and wins, and 99 is a later duplicate. Film 2 has only NaN, so it has no point.
    storeList({
        entry("short", 10),
        entry(keyBytes(movie(1)), -5),
        entry(keyBytes(movie(1)), std::numeric_limits<double>::infinity()),
        entry(keyBytes(movie(1)), 61),
        entry(keyBytes(movie(2)), std::nan("")),
        entry(keyBytes(movie(1)), 99),
        entry(keyBytes(movie(3)), 12),
    });
    EXPECT_EQ(store.resumePoint(movie(1))->savedSeconds, 61);
    EXPECT_FALSE(store.resumePoint(movie(2)));
    // Recording writes back the filtered list: film 4 in front, then films 1 and 3 in their old
    // order. Seven planted entries become three.
    store.record(5, movie(4));
    const auto list = storedList();
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].at("file").data, keyBytes(movie(4)));
    EXPECT_EQ(list[1].at("file").data, keyBytes(movie(1)));
    EXPECT_EQ(list[1].at("seconds").number, 61);
    EXPECT_EQ(list[2].at("file").data, keyBytes(movie(3)));
}

TEST_F(LibraryMoviePositionStoreTest, DataThatIsNotAListOfEntriesReadsAsEmpty)
{
    // This list decodes properly, but its seconds are bytes instead of a real, so the entry itself
    // has to be rejected.
    const auto wrongSeconds = encodeDictionaryArray(
        {{{"file", PropertyListValue::bytes(keyBytes(movie(1)))}, {"seconds", PropertyListValue::bytes("1")}}});
    ASSERT_TRUE(wrongSeconds);
    const struct {
        const char* what;
        Json stored;
    } cases[] = {
        {"not base64", Json("not base64!")},
        {"base64 without padding", Json("YWJj ZA")},
        {"a number", Json(12)},
        {"bytes that are no property list", Json("AAECAw==")},
        {"an entry with the wrong type", Json(std::string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The label selects this case, so it must match the table's text exactly; the empty Json
        // beside it is not used.
        if (std::string(c.what) == "an entry with the wrong type") {
            ASSERT_TRUE(defaults.setData(kRecentPositionsKey, *wrongSeconds));
        } else {
            // set stores the JSON value as it is, unlike setData, which lets a number or malformed
            // text sit where encoded data is expected.
            ASSERT_TRUE(defaults.set(kRecentPositionsKey, c.stored));
        }
        EXPECT_FALSE(store.resumePoint(movie(1)));
    }
}

} // namespace
} // namespace cvii::player
