/*
 * Vets a Unix socket path, connects to it, and carries one request in and the replies out.
 * Connecting does not repeat the path check, so a caller has to run that first; the connection
 * adds a check of its own on the peer's user. Both kinds of reply end in the same send loop, which
 * copes with partial sends. The send and receive functions borrow the socket and leave closing it
 * to the caller.
 */
#include "drive/RecoveryReader/Conversation.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/Json.h"
#include "drive/RecoveryReader/RecoveryRequest.h"

namespace cvii::recovery_reader {

bool isAcceptableSocketPath(const std::filesystem::path& socketPath, const std::filesystem::path& runtime)
{
    const std::string text = socketPath.string();
    // The folder is cut off as text, so only the folder has its links resolved and the last
    // component stays as given.
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    std::error_code error;
    const auto folder = std::filesystem::canonical(slash == 0 ? std::string("/") : text.substr(0, slash), error);
    if (error) {
        return false;
    }
    const auto expected = std::filesystem::canonical(runtime / "recovery-access", error);
    if (error || folder.string() != expected.string()) {
        return false;
    }
    // lstat describes the entry itself, so a symbolic link is refused even when it leads to a
    // socket.
    struct stat entry{};
    if (::lstat(text.c_str(), &entry) != 0 || !S_ISSOCK(entry.st_mode) || entry.st_uid != ::geteuid()) {
        return false;
    }
    return text.size() <= kMaxSocketPathBytes;
}

UniqueFd connectToEngine(const std::filesystem::path& socketPath)
{
    const std::string text = socketPath.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused as well, because the copy below includes the terminator: Linux has 108
    // bytes here, so 107 characters are the most that fit.
    if (text.size() >= sizeof(address.sun_path)) {
        return {};
    }
    std::memcpy(static_cast<char*>(address.sun_path), text.c_str(), text.size() + 1);
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return {};
    }
    int result = -1;
    do {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's address type.
        result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return {};
    }
    // The path was checked before the connect: whoever replaced the file meanwhile must not receive the disc.
    ucred peer{};
    // The kernel supplies these credentials, not the peer's own messages. For a connecting socket
    // they are those in force when the other side called listen.
    socklen_t length = sizeof(peer);
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer) ||
        peer.uid != ::geteuid()) {
        return {};
    }
    return socket;
}

std::optional<std::string> receiveOnce(int socket)
{
    // A stream keeps no message boundaries, so the text is whatever one receive delivered, cut to
    // that length below.
    std::string buffer(kMaxRequestBytes, '\0');
    ssize_t received = -1;
    do {
        received = ::recv(socket, buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(received));
    return buffer;
}

bool sendBytes(int socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A partial send only shortens the view: if 4 of 10 bytes went, the next round offers the
        // other 6.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool reply(int socket, const Json& object)
{
    const auto text = writeJson(object, JsonWriteOptions{.trailingNewline = true});
    return text && sendBytes(socket, *text);
}

bool sendWithDescriptor(int socket, std::string_view bytes, int descriptor)
{
    iovec part{const_cast<char*>(bytes.data()), bytes.size()}; // NOLINT(cppcoreguidelines-pro-type-const-cast)
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // The CMSG macros treat this buffer as a cmsghdr, hence the alignment.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    // With a negative descriptor the control fields stay null and zero, and the message carries
    // data alone.
    if (descriptor >= 0) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts for the buffer: 20
        // against 24 bytes on 64-bit Linux.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return false;
    }
    // The descriptor went with the first byte; whatever the socket did not take goes after it.
    return sendBytes(socket, bytes.substr(static_cast<std::size_t>(sent)));
}

} // namespace cvii::recovery_reader
