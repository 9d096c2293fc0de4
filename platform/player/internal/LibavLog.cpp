#include "platform/player/internal/LibavLog.h"

#include <cstdarg>

#include "platform/player/internal/LibavLibrary.h"

namespace cvii::platform::internal {

namespace {

void dropMessage(void* /*context*/, int /*level*/, const char* /*format*/, va_list /*arguments*/) {}

} // namespace

void silenceLibavLog()
{
    // Where libavutil cannot be loaded nothing of it runs in this process, and nothing logs.
    const Result<LibavApi>& library = libav();
    if (!library) {
        return;
    }
    library->av_log_set_level(AV_LOG_QUIET);
    library->av_log_set_callback(dropMessage);
}

} // namespace cvii::platform::internal
