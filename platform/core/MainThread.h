// The process's main thread, and the debug check that main-thread-only code begins with.
#pragma once

#include <cassert>

#include <unistd.h>

namespace cvii::platform {

// True on the thread that started the process (its thread id equals the process id). Any thread.
inline bool isProcessMainThread()
{
    return ::gettid() == ::getpid();
}

} // namespace cvii::platform

// Stops a debug build when main-thread-only code runs on another thread. Does nothing with NDEBUG.
#define CVII_ASSERT_MAIN_THREAD() assert(::cvii::platform::isProcessMainThread())
