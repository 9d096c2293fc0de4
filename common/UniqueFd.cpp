/*
 * Replaces the held descriptor, storing the new one even if close() fails.
 */
#include "common/UniqueFd.h"

#include <unistd.h>

namespace cvii {

int UniqueFd::reset(int fd)
{
    int result = 0;
    if (fd_ >= 0) {
        result = ::close(fd_);
    }
    fd_ = fd;
    return result;
}

} // namespace cvii
