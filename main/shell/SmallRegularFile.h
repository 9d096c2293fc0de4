// Whole reads of the small records the shell keeps beside the library (backup records, notification hand-offs).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace cvii::shell {

// The whole file behind `fd` when it is a regular file of at most `limit` bytes; nothing when it is not, when it
// cannot be read, or when it grew past the limit while it was read (at most limit + 1 bytes are ever read).
std::optional<std::string> readSmallRegularFile(int fd, std::size_t limit);

} // namespace cvii::shell
