/*
 * Reads, writes and removes extended attributes in two parallel sets, one by path and one by open
 * descriptor. Each function first maps the name through linuxAttributeName(). Both reads then
 * share readWholeValue(), which sizes its buffer and retries, while writes and removals are single
 * system calls whose errno becomes the returned error.
 */
#include "platform/finder/FinderAttributes.h"

#include <cerrno>
#include <string>

#include <sys/xattr.h>

namespace cvii::platform::finder {

namespace {

// No attribute value on Linux can be larger than this (E2BIG beyond it).
constexpr std::size_t kMaxAttributeSize = 64 * 1024;

// Reads a whole value through `get` (getxattr or fgetxattr bound to one item). The value can change between asking
// for its size and reading it: ask again when it has grown.
template <class Get>
Result<std::string> readWholeValue(const Get& get)
{
    // Four attempts bound the loop, so a value that keeps growing ends in ERANGE instead of
    // holding the caller forever.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A size of zero asks for the value's length without copying anything.
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            return posixError(errno, "getxattr");
        }
        if (static_cast<std::size_t>(size) > kMaxAttributeSize) {
            return posixError(E2BIG, "getxattr");
        }
        // The spare byte keeps the buffer size above zero. For an empty value, a zero-sized second
        // call would be another length query, and a value that had meanwhile grown to 5 bytes
        // would come back as 5 without its data.
        std::string value(static_cast<std::size_t>(size) + 1, '\0');
        const ssize_t read = get(value.data(), value.size());
        if (read < 0) {
            if (errno == ERANGE) {
                continue;
            }
            return posixError(errno, "getxattr");
        }
        // Checked again because of the spare byte: a reported 65536 passes the first test, yet its
        // buffer has room for 65537.
        if (static_cast<std::size_t>(read) > kMaxAttributeSize) {
            return posixError(E2BIG, "getxattr");
        }
        // Cuts off the spare byte, and more if the value shrank between the two calls.
        value.resize(static_cast<std::size_t>(read));
        return value;
    }
    return posixError(ERANGE, "getxattr");
}

} // namespace

// The prefix is added unconditionally, so a name that already starts with "user." would get it
// twice.
std::string linuxAttributeName(std::string_view macName)
{
    std::string name = "user.";
    name.append(macName);
    return name;
}

Result<std::string> readAttribute(const std::filesystem::path& path, std::string_view macName)
{
    // The owned string also supplies the terminating null the system call needs, which a
    // string_view does not promise.
    const std::string name = linuxAttributeName(macName);
    return readWholeValue(
        [&](char* buffer, std::size_t size) { return ::getxattr(path.c_str(), name.c_str(), buffer, size); });
}

Status writeAttribute(const std::filesystem::path& path, std::string_view macName, std::string_view value)
{
    const std::string name = linuxAttributeName(macName);
    // The length is passed explicitly, so values with zero bytes, such as Finder information, are
    // stored whole.
    if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
        return posixError(errno, "setxattr");
    }
    return {};
}

Status removeAttribute(const std::filesystem::path& path, std::string_view macName)
{
    const std::string name = linuxAttributeName(macName);
    if (::removexattr(path.c_str(), name.c_str()) != 0 && errno != ENODATA) {
        return posixError(errno, "removexattr");
    }
    return {};
}

Result<std::string> readDescriptorAttribute(int fd, std::string_view macName)
{
    const std::string name = linuxAttributeName(macName);
    return readWholeValue([&](char* buffer, std::size_t size) { return ::fgetxattr(fd, name.c_str(), buffer, size); });
}

Status writeDescriptorAttribute(int fd, std::string_view macName, std::string_view value)
{
    const std::string name = linuxAttributeName(macName);
    // The attribute belongs to the open file, not its name, so what writeIconFile() sets under a
    // scratch name is still there after the rename.
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
        return posixError(errno, "fsetxattr");
    }
    return {};
}

Status removeDescriptorAttribute(int fd, std::string_view macName)
{
    const std::string name = linuxAttributeName(macName);
    // changeFlag() returns this status as its own, so an attribute that vanished in the meantime
    // does not make clearing the flag fail.
    if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) {
        return posixError(errno, "fremovexattr");
    }
    return {};
}

} // namespace cvii::platform::finder
