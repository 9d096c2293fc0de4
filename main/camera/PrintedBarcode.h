// Article numbers (GTIN: EAN-8, UPC-A, EAN-13, GTIN-14): which texts are codes, a code's identity, and the codes
// that text printed on packaging plausibly holds. Pure functions; they keep no state and never fail.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace cvii::camera {

namespace PackagingBarcodeDetection {

// True for 8, 12, 13 or 14 ASCII digits whose last digit is the GS1 check digit of the others.
bool validCode(std::string_view text);

} // namespace PackagingBarcodeDetection

namespace PrintedBarcode {

// The text behind zeros up to 14 characters (unchanged when it has 14 or more), so that the UPC-A and EAN-13 forms
// of one number compare equal.
std::string key(std::string_view code);

// The 12- and 13-digit codes with a valid check digit found line by line in `text`: a leading label (UPC, UPC-A,
// EAN, EAN-8, EAN13, GTIN-14, BARCODE, ... and an optional colon) is dropped, the rest must be digits, spaces, tabs
// and hyphens only, and is neither a year-month-day date nor one digit repeated. Lines are never joined.
std::set<std::string> candidates(std::string_view text);

} // namespace PrintedBarcode

// True when the digits of `digits` (ASCII digits only, at least two) end in a valid GS1 check digit.
bool hasValidCheckDigit(std::string_view digits);

} // namespace cvii::camera
