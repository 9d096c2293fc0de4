// Whether a movie file plays directly in the player, or has to go through the engine's streaming process.
#pragma once

#include <filesystem>
#include <functional>

#include "common/Result.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"

namespace cvii::platform {

// True when the file name ends in ".mp4", ".m4v" or ".mov", in any case.
bool hasDirectPlaybackExtension(const std::filesystem::path& file);

// True when `file` has one of those extensions, is a regular file (through a symbolic link too), libavformat
// reads it as a member of the MP4/QuickTime family, and it holds a video stream (not a cover picture) that
// libavcodec can decode. Everything else is false: a missing or unreadable file, a folder or FIFO (never opened
// for reading), another container behind the extension, a file without video, and every file where libavformat
// and libavcodec cannot be loaded (loadDirectPlaybackProbe says why). Blocking; any thread, meant for a worker.
// The libraries are loaded at the first call, not when the program starts.
bool isDirectlyPlayable(const std::filesystem::path& file);

// Loads the probe's libraries (libavutil, libavcodec, libavformat) once for the process; later calls give the first
// call's outcome. Errors, domain "DirectPlayback", code 1: "Movie files cannot be checked for direct playback:
// <library> could not be loaded: <why>." (or "<library> has no <function>."). Blocking; any thread.
Status loadDirectPlaybackProbe();

// Runs isDirectlyPlayable() on `workers` and hands its answer to `reply` on the main queue (see
// postWorkThenReply for what `reply` may capture).
void checkDirectlyPlayable(
    WorkerPool& workers, MainQueue& mainQueue, std::filesystem::path file, std::function<void(bool playable)> reply);

} // namespace cvii::platform
