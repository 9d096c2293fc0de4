/*
 * Fills tables of function pointers by looking each function up by name in a library opened at run
 * time. The function lists in the header produce both the table members and the lookups here, so a
 * name added to a list is declared and resolved together. The process-wide accessors keep the
 * first outcome in function-local statics, and leptonica() reads that same stored result.
 */
#include "platform/text/internal/TextLibraries.h"

#include <utility>

#include <tesseract/version.h>

#include "common/SharedLibrary.h"

namespace cvii::platform::text::internal {

std::string installedTesseractLibrary()
{
    // The number is fixed by the headers at compile time: major version 5 gives
    // "libtesseract.so.5", matching the declarations the table's types come from.
    return "libtesseract.so." + std::to_string(TESSERACT_MAJOR_VERSION);
}

Result<LeptonicaApi> loadLeptonica(const std::string& soname)
{
    return SharedLibrary::loadTable<LeptonicaApi>(
        soname, [](const SharedLibrary& library, LeptonicaApi& api, Status& complete) {
#define CVII_LEPTONICA_RESOLVE(name) library.resolve(#name, api.name, complete);
            CVII_LEPTONICA_FUNCTIONS(CVII_LEPTONICA_RESOLVE)
#undef CVII_LEPTONICA_RESOLVE
        });
}

Result<TesseractApi> loadTesseract(const std::string& soname)
{
    return SharedLibrary::loadTable<TesseractApi>(
        soname, [](const SharedLibrary& library, TesseractApi& api, Status& complete) {
#define CVII_TESSERACT_RESOLVE(name) library.resolve(#name, api.name, complete);
            CVII_TESSERACT_FUNCTIONS(CVII_TESSERACT_RESOLVE)
#undef CVII_TESSERACT_RESOLVE
            // tesseract::tprintf(const char*, ...) by its mangled name.
            library.resolve("_ZN9tesseract7tprintfEPKcz", api.printDiagnostic, complete);
            // Found among tesseract's own dependencies when it brings an OpenMP runtime; optional.
            Status optional;
            // The result goes into a status of its own that is dropped, so a missing OpenMP
            // runtime leaves the pointer null without failing the load.
            library.resolve("omp_set_max_active_levels", api.setMaxActiveLevels, optional);
        });
}

const Result<LeptonicaApi>& leptonicaLibrary()
{
    static const Result<LeptonicaApi> once = loadLeptonica(kLeptonicaLibrary);
    return once;
}

const Result<TesseractApi>& tesseractLibrary()
{
    // Concurrent first callers wait for one initialization. A failure is kept too, so a library
    // installed later is not noticed by this process.
    static const Result<TesseractApi> once = loadTesseract(installedTesseractLibrary());
    return once;
}

const LeptonicaApi& leptonica()
{
    // Dereferences without a check, so the load must already have succeeded.
    return *leptonicaLibrary();
}

} // namespace cvii::platform::text::internal
