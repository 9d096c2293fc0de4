/*
 * Lets a newly started process find a running copy of the same executable and knock on it. The
 * listener binds and the knocker connects to the address that reopenSocketName and abstractAddress
 * build, so a change to either function must reach both sides or they no longer meet. Each side
 * then checks the other's user through peerIsThisUser. No bytes are exchanged, and the listener's
 * callback runs from the main queue's watch.
 */
#include "platform/ui/ReopenRequests.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/Digest.h"

namespace cvii::platform {

namespace {

// The abstract address of `name`: a leading NUL, then the name (no terminator), and its exact length.
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

AbstractAddress abstractAddress(std::string_view name)
{
    AbstractAddress result;
    result.address.sun_family = AF_UNIX;
    // One byte of sun_path is reserved for the leading NUL, which the zero-initialised address
    // already holds; a longer name is cut.
    const std::size_t size = std::min(name.size(), sizeof(result.address.sun_path) - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-array-to-pointer-decay)
    std::memcpy(result.address.sun_path + 1, name.data(), size);
    // The kernel compares abstract names over this whole length, so counting unused trailing zeros
    // would make a different name. For user 1000 the name has 12 + 4 + 1 + 32 = 49 characters, and
    // the length is 2 + 1 + 49 = 52.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return result;
}

// Whether the other end of the connected socket `fd` runs as this user, by the kernel's credentials.
bool peerIsThisUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof(credentials) &&
        credentials.uid == ::getuid();
}

sockaddr* asAddress(sockaddr_un& address)
{
    return reinterpret_cast<sockaddr*>(&address); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

} // namespace

std::string reopenSocketName(const std::filesystem::path& executable)
{
    // Hashing keeps the name short however long the path is. The path's text is hashed as given,
    // so two spellings of one file give two names.
    return "cvii-reopen-" + std::to_string(::getuid()) + "-" + sha256Hex(executable.string()).substr(0, 32);
}

std::filesystem::path ownExecutable()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

ReopenListener::ReopenListener(UniqueFd socket, MainQueue& queue, std::function<void()> onRequest)
    : socket_(std::move(socket))
    , queue_(queue)
    , onRequest_(std::move(onRequest))
{
    // The watch captures `this`, so the listener must stay at one address until the destructor
    // cancels the watch.
    watch_ = queue_.watchReadable(socket_.get(), kDefaultModes, [this] { acceptWaiting(); });
}

ReopenListener::~ReopenListener()
{
    // Cancelled before the members go, so the queue no longer watches the descriptor when
    // `socket_` closes it.
    if (watch_ != 0) {
        queue_.cancelWatch(watch_);
    }
}

Result<std::unique_ptr<ReopenListener>> ReopenListener::start(
    const std::filesystem::path& executable, MainQueue& queue, std::function<void()> onRequest)
{
    // The listening socket must be non-blocking, or the accept loop in acceptWaiting would hang
    // once no connection is left.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        return posixError(errno, "cannot make the reopen socket");
    }
    AbstractAddress address = abstractAddress(reopenSocketName(executable));
    if (::bind(socket.get(), asAddress(address.address), address.length) != 0) {
        return posixError(errno, "cannot listen for reopen requests");
    }
    if (::listen(socket.get(), 8) != 0) {
        return posixError(errno, "cannot listen for reopen requests");
    }
    return std::unique_ptr<ReopenListener>(new ReopenListener(std::move(socket), queue, std::move(onRequest)));
}

void ReopenListener::acceptWaiting()
{
    bool requested = false;
    while (true) {
        const UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.valid()) {
            // An interrupted call or a peer that gave up says nothing about the other waiting
            // connections, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break; // EAGAIN: none left (anything else: tried again at the next readable turn)
        }
        // Three knocks in one turn still lead to one call below. Each connection closes at the end
        // of its turn of the loop.
        requested = peerIsThisUser(connection.get()) || requested;
    }
    if (requested && onRequest_) {
        onRequest_();
    }
}

bool askRunningCopyToReopen(const std::filesystem::path& executable)
{
    // Non-blocking: a listener whose queue of knocks is full is not waited for.
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        return false;
    }
    AbstractAddress address = abstractAddress(reopenSocketName(executable));
    int connected = -1;
    do {
        connected = ::connect(socket.get(), asAddress(address.address), address.length);
    } while (connected != 0 && errno == EINTR);
    // A successful connect means the kernel has queued the knock; the copy may not have accepted
    // it yet.
    return connected == 0 && peerIsThisUser(socket.get());
}

} // namespace cvii::platform
