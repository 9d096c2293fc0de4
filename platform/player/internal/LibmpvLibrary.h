// libmpv, loaded when the first player starts rather than when the program does. The library and the ~125 libraries
// it needs cost every program that links the player a third of a second at start-up, and most runs of CorvaneII
// never play a movie. This file's .cpp defines libmpv's client and render functions the player calls; each loads the
// library on first use (once per process, thread-safe) and forwards to it.
//
// Before the first mpv_create, call loadLibmpv() to learn why it cannot load: a missing library or one without a
// function the player calls. When it cannot load, mpv_create gives nullptr and the other functions report
// MPV_ERROR_UNINITIALIZED (or do nothing), as the library would for a handle that cannot work.
#pragma once

#include "common/Result.h"

namespace cvii::platform {
class WorkerPool;
} // namespace cvii::platform

namespace cvii::platform::internal {

// Loads libmpv (the API major version the headers describe) once; later calls give the first call's outcome.
// Errors: the loader's reason for the library or the name of the missing function.
Status loadLibmpv();

// Starts the load on `workers`, once per process: nothing when it has ended or was asked for already. A loadLibmpv()
// (or a libmpv call) while the worker loads waits for that load. Any thread.
void loadLibmpvAhead(WorkerPool& workers);

// Whether the load has ended (loaded or not), on whichever thread it ran. Any thread.
bool libmpvLoadFinished();

} // namespace cvii::platform::internal
