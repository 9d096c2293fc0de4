/*
 * Reads a small file whole from a descriptor that the caller keeps and closes, testing the size
 * both before and after the read.
 */
#include "main/shell/SmallRegularFile.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace cvii::shell {

std::optional<std::string> readSmallRegularFile(int fd, std::size_t limit)
{
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    // The spare byte tells a full file from an overgrown one: with a limit of 4,096, a filled
    // count of 4,097 proves there was more.
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) {
        return std::nullopt; // grew past the limit after the check
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace cvii::shell
