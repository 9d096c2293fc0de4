#include "common/Streams.h"

#include <csignal>
#include <iostream>

namespace cvii {

namespace {

// Writes all of `text` and flushes; false when the stream did not take it whole. Nothing to say is not written.
bool writeWhole(std::ostream& stream, std::string_view text)
{
    if (text.empty()) {
        return true;
    }
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.flush();
    return stream.good();
}

} // namespace

Streams processStreams()
{
    return Streams{std::cin, std::cout, std::cerr};
}

Streams toolStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
    return processStreams();
}

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]); // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }
    return arguments;
}

int printOutcome(const ToolOutcome& outcome, Streams& streams, const UnwrittenResult& unwritten)
{
    const bool resultWritten = writeWhole(streams.out, outcome.out);
    if (outcome.status == 0 && !resultWritten) {
        if (!unwritten.sentence.empty()) {
            streams.err << unwritten.sentence << '\n';
            streams.err.flush();
        }
        return unwritten.status;
    }
    const bool said = writeWhole(streams.err, outcome.err);
    if (outcome.status == 0 && !said) {
        // Whatever a successful run says on standard error is part of its result.
        return unwritten.status;
    }
    return outcome.status;
}

} // namespace cvii
