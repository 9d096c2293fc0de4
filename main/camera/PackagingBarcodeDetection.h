// Reading a camera frame: the three rotating barcode passes, the bar-pattern test inside the guide, and the
// printed digits turned into candidate codes. Pure operations on frames; a detection failure is an empty result.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/camera/BarcodeReader.h"
#include "platform/camera/GreyFrame.h"

namespace cvii::camera {

using platform::BarcodeObservation;
using platform::BarcodeReader;
using platform::GreyFrame;
using platform::NormalizedRect;
using platform::PixelRect;

// A code read from the bars, with the barcode's bounds in the whole frame when exactly one barcode carried it.
struct ScanResult {
    std::string code;
    std::optional<NormalizedRect> bounds;

    friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// A line of text the recogniser gave: its text, its confidence (0 to 1) and its box, normalised with the origin
// at the lower left.
struct RecognizedLine {
    std::string text;
    float confidence = 0;
    NormalizedRect box;
};

namespace PackagingBarcodeDetection {

// The default guide: x 0.275, y 0.34, width 0.45, height 0.32 (centred).
inline constexpr NormalizedRect guideRegion{0.275, 0.34, 0.45, 0.32};

// The pixel rectangle (lower-left origin) that pass `pass` reads: the whole frame for pass 0 (mod 3), a centred
// 0.7 × 0.55 crop for pass 1, 0.45 × 0.55 for pass 2, widened to whole pixels and kept inside the frame.
PixelRect crop(const GreyFrame& frame, int pass);

// The image the detector reads in a pass: the frame itself for pass 0; otherwise the crop with raised contrast
// (1.5 around mid-grey).
GreyFrame image(const GreyFrame& frame, int pass);

// A rectangle normalised to the pass image, normalised to the whole frame instead.
NormalizedRect fullFrameRect(const NormalizedRect& rect, const GreyFrame& original, int pass);

// How a pass's observations make a result: the valid payloads must be exactly one code; bounds only when exactly
// one observation carried it.
std::optional<ScanResult> scanObservations(
    const std::vector<BarcodeObservation>& observations, const GreyFrame& original, int pass);

// Reads the pass image with `reader` and answers the agreed code, or none (also when the reader fails).
std::optional<ScanResult> scan(BarcodeReader& reader, const GreyFrame& frame, int pass);
std::optional<std::string> detect(BarcodeReader& reader, const GreyFrame& frame, int pass);

// True when at least two sampled rows of the grey raster show between 18 and 110 sharp, mostly vertical edges.
// The raster is `width` × `height` bytes, at least 32 × 16.
bool hasBarPattern(std::span<const std::uint8_t> raster, int width, int height);

// The frame's `region` stretched to a 640 × 160 grey raster (rows top-down), as the bar-pattern test reads it.
std::vector<std::uint8_t> guideRaster(const GreyFrame& frame, const NormalizedRect& region);

// True when bars are seen in the region of the frame.
bool acquiring(const GreyFrame& frame, const NormalizedRect& region = guideRegion);

// The candidate codes of the confident lines (confidence 0.9 or more), each alone and joined left to right with
// the other lines of its row.
std::set<std::string> printedNumbersFromLines(const std::vector<RecognizedLine>& lines);

} // namespace PackagingBarcodeDetection

} // namespace cvii::camera
