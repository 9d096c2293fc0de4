// What a picture may cost to decode before a tool refuses it, judged from its header alone.
//
// Most pictures are decoded a band of rows at a time and shrunk as they come, so their cost follows their width.
// An interlaced one (a progressive JPEG, an Adam7 PNG) cannot be: libjpeg keeps every coefficient of a
// multi-scan JPEG and libpng every row of an interlaced PNG until the last pass is in, and only then is the
// picture shrunk. Its cost follows its area, and a 20,000 x 20,000 progressive JPEG of 2.3 MB takes 1.2 GB.
#pragma once

#include <cstdint>

namespace cvii {

// What decoding an interlaced picture whole may cost, in bytes: with the tool's own use on top, the process
// stays under 300 MB.
inline constexpr std::uint64_t kWholeDecodeBudget = 200ULL * 1024 * 1024;

// What decoding an interlaced picture whole and shrinking it costs, in bytes: per sample (one band of one pixel)
// 5 bytes for 8-bit samples and 8 for 16-bit ones, as measured through libvips. That covers the decoder's own copy
// (two-byte JPEG coefficients, or the rows), the decoded copy and the shrinking.
std::uint64_t wholeDecodeCost(int width, int height, int bands, int bytesPerSample);

// Whether a picture with that header may be decoded: one that is not interlaced always may, an interlaced one when
// wholeDecodeCost() stays within kWholeDecodeBudget.
bool fitsDecodeBudget(int width, int height, int bands, int bytesPerSample, bool interlaced);

} // namespace cvii
