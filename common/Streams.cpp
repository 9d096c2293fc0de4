#include "common/Streams.h"

#include <iostream>

namespace cvii {

Streams processStreams()
{
    return Streams{std::cin, std::cout, std::cerr};
}

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]); // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }
    return arguments;
}

} // namespace cvii
