/*
 * Checks, with tables of inputs and expected results, how digits become product numbers. validCode
 * judges a string exactly as it stands, key pads a number so that two forms can be compared, and
 * candidates goes through text line by line and returns a set, so order and repeats do not count.
 * The tests share no state, and a failing table row prints its text and lets the rows after it
 * run.
 */
#include "main/camera/PrintedBarcode.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace cvii::camera {
namespace {

using Codes = std::set<std::string>;

TEST(ValidCode, AcceptsTheFourLengthsWithTheirCheckDigitOnly)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // The valid and invalid numbers of a pair differ only in the last digit. For 96385074 the
    // first seven digits, weighted 3, 1, 3 and so on from the left, add up to 86, and the 4 makes
    // 90, a multiple of ten; a 5 makes 91.
    const Case cases[] = {
        {"96385074", true}, // EAN-8
        {"96385075", false},
        {"036000291452", true}, // UPC-A
        {"036000291453", false},
        {"4006381333931", true}, // EAN-13
        {"4006381333932", false},
        {"10012345678902", true}, // GTIN-14
        {"10012345678903", false},
        {"03600029145", false}, // 11 digits
        {"00000000000", false},
        {"4006381333931 ", false},
        {"", false},
        {"+4006381333931", false},
        // The EAN-13 above in Arabic-Indic digits.
        {"\xd9\xa4\xd9\xa0\xd9\xa0\xd9\xa6\xd9\xa3\xd9\xa8\xd9\xa1\xd9\xa3\xd9\xa3\xd9\xa3\xd9\xa9\xd9\xa3\xd9\xa1",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackagingBarcodeDetection::validCode(c.text), c.valid) << c.text;
    }
}

TEST(PrintedBarcodeKey, PadsToFourteenSoBothFormsOfOneNumberMatch)
{
    EXPECT_EQ(PrintedBarcode::key("96385074"), "00000096385074");
    EXPECT_EQ(PrintedBarcode::key("10012345678902"), "10012345678902");
    EXPECT_EQ(PrintedBarcode::key("036000291452"), PrintedBarcode::key("0036000291452"));
    EXPECT_EQ(PrintedBarcode::key("036000291452"), "00036000291452");
    EXPECT_EQ(PrintedBarcode::key("123456789012345"), "123456789012345");
}

TEST(PrintedBarcodeCandidates, TakesLinesWithOptionalLabels)
{
    struct Case {
        const char* text;
        Codes expected;
    };
    // A label need not agree with the length of the number after it, but other text on the line
    // rules the number out. Thirteen zeros satisfy the check digit and are still refused.
    const Case cases[] = {
        {"UPC-A: 0 36000 29145 2", {"036000291452"}},
        {"ean-13 4006381333931", {"4006381333931"}},
        {"Barcode:4006381333931", {"4006381333931"}},
        {"GTIN-14 4006381333931", {"4006381333931"}},
        {"EAN8: 4006381333931", {"4006381333931"}},
        {"  4-006381-333931  ", {"4006381333931"}},
        {"4006381333931\t", {"4006381333931"}},
        {"4006381333931 500 g", {}},
        {"UPCA 036000291452", {}},
        {"Bar code 036000291452", {}},
        {"2024-01-15", {}},
        {"0000000000000", {}},
        {"96385074", {}}, // EAN-8 is not taken from print
        {"10012345678902", {}}, // nor GTIN-14
        {"4006381333932", {}},
        {"4006381333931\n036000291452", {"4006381333931", "036000291452"}},
        {"4006381333931\r\n036000291452", {"4006381333931", "036000291452"}},
        {"4006381333931\xe2\x80\xa8"
         "036000291452",
         {"4006381333931", "036000291452"}}, // line separator
        {"400638\n1333931", {}},
        {"", {}},
        {"EAN:", {}},
        {"\xc2\xa0"
         "4006381333931\xe3\x80\x80",
         {"4006381333931"}}, // no-break and ideographic spaces trimmed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrintedBarcode::candidates(c.text), c.expected) << c.text;
    }
}

} // namespace
} // namespace cvii::camera
