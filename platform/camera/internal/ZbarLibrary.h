// Where the barcode reader finds zbar: the library is opened when the first reader is made.
#pragma once

#include <memory>
#include <string>

#include "platform/camera/BarcodeReader.h"

namespace cvii::platform::internal {

// The reader on the zbar library named `soname`, opened now (not shared with makeZbarBarcodeReader's). When it
// cannot be loaded, or lacks a function the reader calls, the reader fails every read with the reason (domain
// "Barcode", code 1: "The barcode detector is not available: <soname> could not be loaded: <why>.").
std::unique_ptr<BarcodeReader> makeZbarBarcodeReaderFrom(const std::string& soname);

} // namespace cvii::platform::internal
