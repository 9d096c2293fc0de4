// libavutil's log, kept off the standard streams.
#pragma once

namespace cvii::platform::internal {

// Drops every libav* log message from now on. libmpv routes the log to its own while an instance lives and hands
// it back to the standard error stream when that instance ends, so this is called again after each. Any thread.
void silenceLibavLog();

} // namespace cvii::platform::internal
