// leptonica and tesseract, opened when the first frame is decoded or the first recognizer is made rather than mapped
// at exec: a program that links text recognition starts without them, and a machine without them loses only text
// recognition. The frame images and the recognizer call them through these tables.
#pragma once

#include <string>

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include "common/Result.h"

namespace cvii::platform::text::internal {

// Every leptonica function this program calls; nothing links leptonica.
#define CVII_LEPTONICA_FUNCTIONS(X)                                                                                    \
    X(findFileFormatBuffer)                                                                                            \
    X(leptSetStderrHandler)                                                                                            \
    X(pixConvertTo8)                                                                                                   \
    X(pixCreateNoInit)                                                                                                 \
    X(pixDestroy)                                                                                                      \
    X(pixEndianByteSwap)                                                                                               \
    X(pixGetColormap)                                                                                                  \
    X(pixGetData)                                                                                                      \
    X(pixGetDepth)                                                                                                     \
    X(pixGetHeight)                                                                                                    \
    X(pixGetPixel)                                                                                                     \
    X(pixGetRGBPixel)                                                                                                  \
    X(pixGetSpp)                                                                                                       \
    X(pixGetWidth)                                                                                                     \
    X(pixGetWpl)                                                                                                       \
    X(pixReadHeaderMem)                                                                                                \
    X(pixReadMem)                                                                                                      \
    X(pixRemoveAlpha)                                                                                                  \
    X(pixRemoveColormap)                                                                                               \
    X(pixSetSpp)                                                                                                       \
    X(setMsgSeverity)

// Every tesseract function this program calls (its C interface); nothing links tesseract.
#define CVII_TESSERACT_FUNCTIONS(X)                                                                                    \
    X(TessBaseAPIClear)                                                                                                \
    X(TessBaseAPICreate)                                                                                               \
    X(TessBaseAPIDelete)                                                                                               \
    X(TessBaseAPIGetIterator)                                                                                          \
    X(TessBaseAPIInit4)                                                                                                \
    X(TessBaseAPIRecognize)                                                                                            \
    X(TessBaseAPISetImage2)                                                                                            \
    X(TessBaseAPISetPageSegMode)                                                                                       \
    X(TessBaseAPISetRectangle)                                                                                         \
    X(TessBaseAPISetVariable)                                                                                          \
    X(TessDeleteText)                                                                                                  \
    X(TessPageIteratorBoundingBox)                                                                                     \
    X(TessResultIteratorConfidence)                                                                                    \
    X(TessResultIteratorDelete)                                                                                        \
    X(TessResultIteratorGetPageIterator)                                                                               \
    X(TessResultIteratorGetUTF8Text)                                                                                   \
    X(TessResultIteratorNext)

// The argument is a function's name, used as a name: parentheses would not compile.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define CVII_TEXT_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;

struct LeptonicaApi {
    CVII_LEPTONICA_FUNCTIONS(CVII_TEXT_LIBRARY_MEMBER)
};

struct TesseractApi {
    CVII_TESSERACT_FUNCTIONS(CVII_TEXT_LIBRARY_MEMBER)
    // tesseract's printer of diagnostics (C++, exported though no installed header declares it).
    void (*printDiagnostic)(const char* format, ...) = nullptr;
    // The OpenMP runtime tesseract brings with it, when it was built with one; nullptr otherwise.
    void (*setMaxActiveLevels)(int levels) = nullptr;
};

#undef CVII_TEXT_LIBRARY_MEMBER

// The installed libraries' names.
inline constexpr const char* kLeptonicaLibrary = "liblept.so.5";
std::string installedTesseractLibrary();

// Open the named library and fill its table now. Errors, domain "SharedLibrary": the library that cannot be loaded,
// or the first function it lacks, by name.
Result<LeptonicaApi> loadLeptonica(const std::string& soname);
Result<TesseractApi> loadTesseract(const std::string& soname);

// The installed libraries, loaded once for the process on the first call from any thread; later calls give the
// first call's outcome.
const Result<LeptonicaApi>& leptonicaLibrary();
const Result<TesseractApi>& tesseractLibrary();

// leptonica's table once leptonicaLibrary() has loaded it: only for code that holds a frame image, which exists
// only then.
const LeptonicaApi& leptonica();

} // namespace cvii::platform::text::internal
