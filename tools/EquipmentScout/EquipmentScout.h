// EquipmentScout: runs the engine's "playback_discovery.py" (beside this tool) with the engine's interpreter and
// "--local-scan", under a 25-second watchdog, and passes the script's JSON report on unchanged; when the report is
// missing or unusable it prints a fixed fallback report that adds no equipment.
//
// The report travels through a private temporary file "cvii-discovery-<UUID>.json", created exclusively with
// mode 0600 and always removed. Asked to stop (SIGTERM, as an engine-side time limit sends, or SIGINT) while the
// child runs, the tool asks the child to terminate, kills it a second later if it is still there, removes the
// file and ends with 128 + the signal's number, printing nothing.
#pragma once

#include <chrono>
#include <filesystem>

#include "common/Streams.h"

namespace cvii::equipment_scout {

enum class ExitStatus : int {
    Reported = 0, // the report or the fallback report was written
    Unavailable = 1, // the child could not be started, its output file could not be made, or the report could
        // not be written whole to standard output
};

struct Options {
    // This program's executable; the folder it is installed in holds the script and "scripting-runtime.json".
    std::filesystem::path executable;
    // How long the child may run before it is asked, once, to terminate.
    std::chrono::milliseconds watchdog{25000};
};

// The folder the tool's companion files lie in: the folder holding the application bundle when the executable
// lies inside one ("<root>/X.app/Contents/MacOS/<name>"), else the folder holding the executable.
std::filesystem::path companionFolder(const std::filesystem::path& executable);

// Runs one discovery and prints its outcome; returns the exit status (0, 1, or 128 + N when stopped by signal N,
// printing nothing). Reads no arguments. SIGTERM and SIGINT are blocked in the calling thread while it runs and read
// through a descriptor; the caller's signal mask is put back before it returns.
int run(const Options& options, Streams& streams);

} // namespace cvii::equipment_scout
