#include "common/Result.h"

#include <cstring>

namespace cvii {

Error posixError(int code, std::string_view what)
{
    std::string text = std::strerror(code); // NOLINT(concurrency-mt-unsafe): glibc returns static text for known codes.
    if (!what.empty()) {
        text = std::string(what) + ": " + text;
    }
    return Error{"POSIX", code, std::move(text)};
}

} // namespace cvii
