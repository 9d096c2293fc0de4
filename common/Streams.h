// The three standard streams of a tool, so its logic can run in-process with captured buffers, and the one place
// where a tool prints what its run came to.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace cvii {

struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// The process's own standard streams.
Streams processStreams();

// The process's own standard streams for a tool. From here on a write into a pipe whose reader has gone fails as
// a write (SIGPIPE is ignored) instead of ending the process, so that the tool can say so in its exit status.
// Children started through common/Process begin with SIGPIPE at its default again.
Streams toolStreams();

// The command line without the program name.
std::vector<std::string> argumentsOf(int argc, char** argv);

// What one run of a tool comes to: its exit status and the texts it leaves on standard output (its result) and on
// standard error.
struct ToolOutcome {
    int status = 0;
    std::string out;
    std::string err;
};

// What a tool says when the result of a successful run could not be written: its failure status and, where its
// contract has one, a sentence for standard error ("" for nothing more to say).
struct UnwrittenResult {
    int status = 1;
    std::string_view sentence;
};

// Prints `outcome`: its result on standard output, then its text on standard error, each flushed. A successful
// run whose result cannot be written whole (a full disk, a reader that has gone), as the flush tells, ends with
// `unwritten.status` and its sentence instead: the caller must never take success without the result. A run that
// failed keeps its own status whatever its streams take. Returns the status to exit with.
int printOutcome(const ToolOutcome& outcome, Streams& streams, const UnwrittenResult& unwritten);

} // namespace cvii
