// The ddrescue run over the selected drive's disc: the request's checks, the program started from the very file
// whose digest was checked, its two socket lines, and the watch that stops it when the engine says so, hangs up,
// or an hour has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/JsonFwd.h"
#include "common/Result.h"
#include "common/UniqueFd.h"
#include "platform/core/Clock.h"

namespace cvii::recovery_reader {

// The lines sent byte for byte.
inline constexpr std::string_view kRunningLine = "{\"state\":\"running\"}\n";
inline constexpr std::string_view kRefusalLine = "{\"state\":\"error\",\"returncode\":1}\n";

// The largest ddrescue program that is hashed.
inline constexpr std::uint64_t kMaxToolBytes = 64ULL * 1024 * 1024;

struct RescueTimings {
    std::chrono::milliseconds runLimit{3'600'000}; // then the run is stopped
    std::chrono::milliseconds stopGrace{10'000}; // after SIGTERM, then SIGKILL
    std::chrono::milliseconds poll{100};
};

struct RescueEnvironment {
    const platform::Clock& clock;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::string toolDigest; // the expected SHA-256 of ddrescue, lower-case hexadecimal
    RescueTimings timings;
};

// The program at `path` opened for running, when it is a regular file of at most kMaxToolBytes bytes (opened
// non-blocking, so a FIFO cannot hang the open) whose SHA-256 is `digest`. The descriptor is close-on-exec.
// Errors, domain "POSIX": the open's or read's, EINVAL for a file that is not regular, EFBIG for one too large,
// EPERM for another digest.
Result<UniqueFd> openVerifiedTool(const std::string& path, std::string_view digest);

// Starts the program held open as `tool` (fexecve: what runs is the file that descriptor opened, whatever is at its
// path by then) with `arguments` (argv[0] first), the null device as standard input and `log` as standard output
// and standard error, in this process's environment. The tool's descriptor stays open across the exec (an
// interpreter reads a script through it); every other descriptor is close-on-exec. The child asks the kernel for
// SIGKILL when the calling thread ends, so it never outlives this process, and does not start when this process
// is already gone. Answers the child's process id; errors, domain "POSIX": the exec's (reported through a pipe),
// fork's.
Result<pid_t> startProgram(int tool, const std::vector<std::string>& arguments, int log);

// Serves "rescue" for the raw device `rawPath`, already open as `raw`: refusal line, silence, or the running line
// and the finished reply ({"state":"finished","returncode":N}: the exit status, or the number of the signal that
// ended ddrescue). While ddrescue runs, SIGTERM, SIGINT and SIGHUP to the tool (TerminationSignals.h) stop it as
// the engine's word does, and the reply still goes out. Answers the number of such a signal that came during the
// run, for the tool to end by once it has returned; 0 when none did.
int runRescue(
    int socket,
    const Json& request,
    const Json& configuration,
    const std::string& rawPath,
    UniqueFd raw,
    RescueEnvironment& environment);

} // namespace cvii::recovery_reader
