#include "platform/player/internal/LibavLog.h"

#include <cstdarg>

extern "C" {
#include <libavutil/log.h>
}

namespace cvii::platform::internal {

namespace {

void dropMessage(void* /*context*/, int /*level*/, const char* /*format*/, va_list /*arguments*/) {}

} // namespace

void silenceLibavLog()
{
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(dropMessage);
}

} // namespace cvii::platform::internal
