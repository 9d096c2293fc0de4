/*
 * Opens the three libav libraries at run time and fills one table with the addresses of their
 * functions. The function lists in the header drive both the table's members and the lookups here,
 * so a function added to a list is declared and resolved together. libav() keeps the outcome,
 * success or error, for the process.
 */
#include "platform/player/internal/LibavLibrary.h"

#include <utility>

#include "common/SharedLibrary.h"

namespace cvii::platform::internal {

LibavNames installedLibavNames()
{
    // The major version comes from the headers compiled in, because structure layouts may change
    // between majors.
    return {
        .avutil = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
        .avcodec = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
        .avformat = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
    };
}

Result<LibavApi> loadLibav(const LibavNames& names)
{
    auto avutil = SharedLibrary::open(names.avutil);
    if (!avutil) {
        return std::move(avutil).error();
    }
    auto avcodec = SharedLibrary::open(names.avcodec);
    if (!avcodec) {
        return std::move(avcodec).error();
    }
    auto avformat = SharedLibrary::open(names.avformat);
    if (!avformat) {
        return std::move(avformat).error();
    }
    LibavApi api;
    Status complete;
// #name gives the symbol to look up and api.name the member to fill; one status runs through all
// three lists and is tested after the last.
#define CVII_LIBAVUTIL_RESOLVE(name) avutil->resolve(#name, api.name, complete);
#define CVII_LIBAVCODEC_RESOLVE(name) avcodec->resolve(#name, api.name, complete);
#define CVII_LIBAVFORMAT_RESOLVE(name) avformat->resolve(#name, api.name, complete);
    CVII_LIBAVUTIL_FUNCTIONS(CVII_LIBAVUTIL_RESOLVE)
    CVII_LIBAVCODEC_FUNCTIONS(CVII_LIBAVCODEC_RESOLVE)
    CVII_LIBAVFORMAT_FUNCTIONS(CVII_LIBAVFORMAT_RESOLVE)
#undef CVII_LIBAVUTIL_RESOLVE
#undef CVII_LIBAVCODEC_RESOLVE
#undef CVII_LIBAVFORMAT_RESOLVE
    if (!complete) {
        return std::move(complete).error();
    }
    return api;
}

const Result<LibavApi>& libav()
{
    static const Result<LibavApi> once = loadLibav(installedLibavNames());
    return once;
}

} // namespace cvii::platform::internal
