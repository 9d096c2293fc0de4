// The three standard streams of a tool, so its logic can run in-process with captured buffers.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cvii {

struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// The process's own standard streams.
Streams processStreams();

// The command line without the program name.
std::vector<std::string> argumentsOf(int argc, char** argv);

} // namespace cvii
