// libavutil, libavcodec and libavformat, opened when the direct-playback probe or the player first needs them rather
// than mapped at exec: with every codec library they bring in they are over a hundred libraries, and the first
// window needs none of them. The probe and the log silencer call them through this table.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "common/Result.h"

namespace cvii::platform::internal {

// Every libav* function this program calls itself (libmpv brings its own); nothing else links them.
#define CVII_LIBAVUTIL_FUNCTIONS(X)                                                                                    \
    X(av_free)                                                                                                         \
    X(av_freep)                                                                                                        \
    X(av_log_set_callback)                                                                                             \
    X(av_log_set_level)                                                                                                \
    X(av_malloc)
#define CVII_LIBAVCODEC_FUNCTIONS(X) X(avcodec_find_decoder)
#define CVII_LIBAVFORMAT_FUNCTIONS(X)                                                                                  \
    X(avformat_alloc_context)                                                                                          \
    X(avformat_close_input)                                                                                            \
    X(avformat_open_input)                                                                                             \
    X(avio_alloc_context)                                                                                              \
    X(avio_context_free)

struct LibavApi {
// The argument is a function's name, used as a name: parentheses would not compile.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define CVII_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
    CVII_LIBAVUTIL_FUNCTIONS(CVII_LIBAV_MEMBER)
    CVII_LIBAVCODEC_FUNCTIONS(CVII_LIBAV_MEMBER)
    CVII_LIBAVFORMAT_FUNCTIONS(CVII_LIBAV_MEMBER)
#undef CVII_LIBAV_MEMBER
};

// The three libraries' names for the major versions the headers describe ("libavformat.so.59", ...).
struct LibavNames {
    std::string avutil;
    std::string avcodec;
    std::string avformat;
};
LibavNames installedLibavNames();

// Opens the named libraries and fills the table now. Errors, domain "SharedLibrary": the first library that cannot
// be loaded, or the first function one of them lacks, by name.
Result<LibavApi> loadLibav(const LibavNames& names);

// The installed libraries, loaded once for the process on the first call from any thread; later calls give the first
// call's outcome.
const Result<LibavApi>& libav();

} // namespace cvii::platform::internal
