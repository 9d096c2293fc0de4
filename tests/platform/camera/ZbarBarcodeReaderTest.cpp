/*
 * Checks barcode reading with zbar on pages drawn in memory, and the grouping of zbar's points
 * into places. Most reader tests draw bars on a white page, turn it into a frame and compare the
 * payloads read, in one case with the bounds as fractions of the page. Failure is kept apart from
 * finding nothing: a malformed frame or an unusable library is an error, a blank page an empty
 * list. The library tests pass in a library name of their own, and the grouping tests work on bare
 * points without any image.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/camera/BarcodeReader.h"
#include "platform/camera/internal/ZbarLibrary.h"
#include "tests/support/BarcodeImages.h"

namespace cvii::platform {
namespace {

GreyFrame frameOf(const test::GreyImage& image)
{
    return {image.width, image.height, image.pixels};
}

std::vector<std::string> payloads(const std::vector<BarcodeObservation>& observations)
{
    std::vector<std::string> out;
    for (const auto& o : observations) {
        out.push_back(o.payload.value_or("<none>"));
    }
    return out;
}

class ZbarReader : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so no reader is shared between them.
    std::unique_ptr<BarcodeReader> reader_ = makeZbarBarcodeReader();
};

TEST_F(ZbarReader, ReadsAnEanThirteenWithItsBoundsFromTheLowerLeft)
{
    test::GreyImage page = test::whitePage(1000, 500);
    // 95 modules of 4 pixels from x 300, rows 100 to 299 (top-down).
    test::drawBars(page, test::ean13Modules("4006381333931"), 300, 100, 4, 200);
    const auto observations = reader_->read(frameOf(page));
    ASSERT_TRUE(observations);
    ASSERT_EQ(payloads(*observations), std::vector<std::string>{"4006381333931"});
    const NormalizedRect box = (*observations)[0].bounds;
    // The left edge is 300 / 1000 = 0.3. The code is 95 × 4 = 380 pixels wide, so it ends at 680 /
    // 1000 = 0.68.
    EXPECT_NEAR(box.x, 0.3, 0.01);
    EXPECT_NEAR(box.maxX(), 0.68, 0.01);
    // Rows 100 to 300 of 500 from the top are 0.4 to 0.8 from the bottom.
    EXPECT_NEAR(box.y, 0.4, 0.02);
    EXPECT_NEAR(box.maxY(), 0.8, 0.02);
}

TEST_F(ZbarReader, ReadsItfFourteenAndUpcAInItsThirteenDigitForm)
{
    test::GreyImage page = test::whitePage(1200, 600);
    test::drawBars(page, test::itf14Modules("10012345678902"), 100, 50, 3, 150);
    // A UPC-A code is an EAN-13 with a leading zero: the twelve digits 036000291452 come back as
    // the thirteen drawn here.
    test::drawBars(page, test::ean13Modules("0036000291452"), 100, 350, 4, 150);
    const auto observations = reader_->read(frameOf(page));
    ASSERT_TRUE(observations);
    auto found = payloads(*observations);
    // Sorted because the order in which two codes on a page are found is not part of what is
    // tested.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"0036000291452", "10012345678902"}));
}

TEST_F(ZbarReader, ShorterInterleavedCodesAreNotRead)
{
    test::GreyImage page = test::whitePage(800, 300);
    // Six digits drawn with the same interleaved bars. Only the fourteen-digit form is wanted, and
    // the short one gives an empty list, not an error.
    test::drawBars(page, test::itf14Modules("123456"), 100, 50, 3, 150);
    const auto observations = reader_->read(frameOf(page));
    ASSERT_TRUE(observations);
    EXPECT_TRUE(observations->empty());
}

TEST_F(ZbarReader, ACodeShownTwiceComesBackAsTwoPlaces)
{
    struct Case {
        const char* name;
        int secondLeft;
        int secondTop;
    };
    // The first code covers x 300 to 680 and rows 300 to 499. The second starts either 420 pixels
    // to its right on the same rows or 150 rows below it in the same columns, so places must be
    // told apart in both directions.
    const Case cases[] = {{"side by side", 1100, 300}, {"one above the other", 300, 650}};
    for (const Case& c : cases) {
        test::GreyImage page = test::whitePage(1920, 1080);
        test::drawBars(page, test::ean13Modules("4006381333931"), 300, 300, 4, 200);
        test::drawBars(page, test::ean13Modules("4006381333931"), c.secondLeft, c.secondTop, 4, 200);
        const auto observations = reader_->read(frameOf(page));
        ASSERT_TRUE(observations) << c.name;
        EXPECT_EQ(payloads(*observations), (std::vector<std::string>{"4006381333931", "4006381333931"})) << c.name;
    }
    // Two interleaved codes side by side: each is decoded in one stretch.
    test::GreyImage page = test::whitePage(1920, 1080);
    test::drawBars(page, test::itf14Modules("10012345678902"), 100, 300, 3, 200);
    test::drawBars(page, test::itf14Modules("10012345678902"), 600, 300, 3, 200);
    const auto observations = reader_->read(frameOf(page));
    ASSERT_TRUE(observations);
    EXPECT_EQ(observations->size(), 2U);
}

TEST_F(ZbarReader, EmptyOrMismatchedImagesAreErrors)
{
    // A frame of no size is an error, as is the next one, whose 10 × 10 pixels need 100 bytes but
    // have 99.
    const auto empty = reader_->read(GreyFrame{});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().domain, "Barcode");
    EXPECT_FALSE(reader_->read(GreyFrame{10, 10, std::vector<std::uint8_t>(99)}));
    // A proper picture without a code succeeds with an empty list, so callers can tell "nothing
    // there" from "could not look".
    const auto blank = reader_->read(frameOf(test::whitePage(64, 64)));
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
}

// zbar is opened when the first reader is made; where it cannot be, every read says why instead of the program not
// starting at all.
TEST(ZbarReaderLibrary, ReadsFailWithTheReasonWhenZbarCannotBeUsed)
{
    // Only the start of the message is compared, because a failed load ends with the system
    // loader's own words.
    struct Case {
        std::string soname;
        std::string messageStart;
    };
    const std::vector<Case> cases = {
        {"libcvii-absent-zbar.so.0",
         "The barcode detector is not available: libcvii-absent-zbar.so.0 could not be loaded: "},
        // A library that loads but is not zbar.
        {"libc.so.6", "The barcode detector is not available: libc.so.6 has no zbar_image_create."},
    };
    // The page holds a readable code, so a failed read can only be due to the library.
    test::GreyImage page = test::whitePage(200, 100);
    test::drawBars(page, test::ean13Modules("4006381333931"), 10, 10, 1, 80);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        // Making the reader works even with an unusable library; the reason comes out on the read.
        const auto reader = internal::makeZbarBarcodeReaderFrom(c.soname);
        const auto observations = reader->read(frameOf(page));
        ASSERT_FALSE(observations);
        EXPECT_EQ(observations.error().domain, "Barcode");
        EXPECT_EQ(observations.error().code, 1);
        EXPECT_TRUE(observations.error().message.starts_with(c.messageStart)) << observations.error().message;
    }
    // The library the program ships with still reads.
    const auto reader = internal::makeZbarBarcodeReaderFrom("libzbar.so.0");
    const auto observations = reader->read(frameOf(page));
    ASSERT_TRUE(observations) << observations.error().message;
}

TEST(PointGroups, StretchesOfOneCodeJoinAndPlacesApartSplit)
{
    // Both halves of one EAN on two rows, then a second code to the right.
    const std::vector<LocationPoint> halves = {
        {300, 10}, {484, 10}, {496, 11}, {680, 11}, {1100, 10}, {1284, 10}, {1296, 11}, {1480, 11}};
    // Within the first code the halves are 496 - 484 = 12 apart and join, while the gap of 1100 -
    // 680 = 420 starts a new place. The right and lower edges lie one past the last point: 680
    // becomes 681 and row 11 becomes 12.
    EXPECT_EQ(separatePointGroups(halves, 8, true), (std::vector<PointBox>{{300, 10, 681, 12}, {1100, 10, 1481, 12}}));
    // Interleaved codes are one stretch each: any gap splits.
    const std::vector<LocationPoint> whole = {{100, 5}, {500, 5}, {520, 5}, {900, 5}};
    // The gap is 520 - 500 = 20, and with `false` as the last argument the stretches on either
    // side are not joined.
    EXPECT_EQ(separatePointGroups(whole, 8, false).size(), 2U);
    // Bands of rows apart.
    const std::vector<LocationPoint> bands = {{100, 5}, {500, 5}, {100, 40}, {500, 40}};
    // Both stretches cover the same columns, so only the distance between rows 5 and 40 can
    // separate them.
    EXPECT_EQ(separatePointGroups(bands, 8, false).size(), 2U);
    // No points give no boxes.
    EXPECT_TRUE(separatePointGroups({}, 8, true).empty());
}

} // namespace
} // namespace cvii::platform
