// The barcode detector the camera reads frames with: EAN-13, EAN-8 and ITF-14 only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/camera/GreyFrame.h"

namespace zbar {
struct zbar_image_scanner_s; // zbar's scanner, declared in this namespace when its header is included from C++
} // namespace zbar

namespace cvii::platform {

// One barcode seen in an image: its payload (none when the detector could not make text of it) and its bounds,
// normalised to that image with the origin at the lower left.
struct BarcodeObservation {
    std::optional<std::string> payload;
    NormalizedRect bounds;

    friend bool operator==(const BarcodeObservation&, const BarcodeObservation&) = default;
};

class BarcodeReader {
public:
    virtual ~BarcodeReader() = default;
    // The barcodes in `image`, in the detector's order. Errors, domain "Barcode": 1 for an image the detector
    // cannot process (empty, or its size does not match its bytes).
    virtual Result<std::vector<BarcodeObservation>> read(const GreyFrame& image) = 0;
};

// The detector on zbar. One reader keeps one zbar scanner and is used from one thread at a time (the camera keeps
// one per camera queue). UPC-A, UPC-E and ISBN are off, so UPC-A bars come back in their 13-digit EAN-13 form;
// interleaved 2 of 5 is limited to 14 digits (ITF-14).
//
// zbar merges a code shown twice in one image into one symbol whose location points cover both places. Its points
// are therefore split into groups where a gap lies between them (in rows, then in columns), and each group becomes
// one observation with the same payload, so such an image gives the code twice and a caller sees no single place.
std::unique_ptr<BarcodeReader> makeZbarBarcodeReader();

// Sets a zbar scanner (made by zbar_image_scanner_create) up as the reader sets up its own: only EAN-13, EAN-8 and
// interleaved 2 of 5 of 14 digits, no result cache. For code that compares the reader with zbar's own scans.
void configureZbarScanner(zbar::zbar_image_scanner_s* scanner);

// A point a decoder reports, in top-down pixel coordinates of the image.
struct LocationPoint {
    int x = 0;
    int y = 0;
};

// A group's bounding box in top-down pixels (left, top, right, bottom; right and bottom exclusive).
struct PointBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    friend bool operator==(const PointBox&, const PointBox&) = default;
};

// The places that the location points of one merged symbol cover. zbar marks an end of every stretch of a scan
// line it decoded. Points are first split into bands of rows wherever more than `rowGap` rows lie between them;
// within a band, the ends (points within 3 pixels of each other make one end) pair up left to right into
// stretches, and stretches that overlap (or, for codes decoded in two halves such as EAN, lie closer than 0.3 ×
// the shorter of them) form one place. Each place is given as the bounding box of its points.
std::vector<PointBox> separatePointGroups(const std::vector<LocationPoint>& points, int rowGap, bool decodedInHalves);

} // namespace cvii::platform
