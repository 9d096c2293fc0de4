#include "platform/http/LoopbackPeer.h"

#include <bit>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/platform/http/LoopbackListeners.h"

namespace cvii::platform {
namespace {

// Tables as the kernel prints them on a little-endian machine. Port 0x1F90 is 8080; 0xC350 is 50000.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    // the server's listener
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 20001 1 0 100 0 0 10 0\n"
    // the accepted socket at the far end of 50000 -> 8080
    "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 20002 1 0 20 4 30 10 -1\n"
    // our own end of that connection
    "   2: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 20003 1 0 20 4 30 10 -1\n"
    // 50001 -> 8080 still waiting in the accept queue
    "   3: 0100007F:1F90 0100007F:C351 03 00000000:00000000 02:00000064 00000000  1001        0 0 0 0\n"
    // an old connection 50002 -> 8080 in TIME_WAIT (no owner any more)
    "   4: 0100007F:1F90 0100007F:C352 06 00000000:00000000 03:00001000 00000000     0        0 0 3 0\n"
    // a connection between other addresses on the same ports
    "   5: 0F02000A:1F90 0100007F:C353 01 00000000:00000000 00:00000000 00000000  1002        0 20004 1 0 20 4 30 10 -1\n"
    // a broken line
    "   6: 0100007F:1F90 0100007F:C354 01 zz\n"
    // 127.0.0.2 on both sides counts as loopback too
    "   7: 0200007F:1F90 0200007F:C355 01 00000000:00000000 00:00000000 00000000  1003        0 20005 1 0 20 4 30 10 -1\n";

constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    // ::ffff:127.0.0.1 port 8081 accepted from port 50000
    "   0: 0000000000000000FFFF00000100007F:1F91 0000000000000000FFFF00000100007F:C350 01 00000000:00000000 00:00000000 00000000  1004        0 30001 1 0 20 4 30 10 -1\n"
    // ::1 port 8082 accepted from port 50000
    "   1: 00000000000000000000000001000000:1F92 00000000000000000000000001000000:C350 01 00000000:00000000 00:00000000 00000000  1005        0 30002 1 0 20 4 30 10 -1\n"
    // a global IPv6 address on port 8083
    "   2: 000080FE00000000FF00000201000000:1F93 00000000000000000000000001000000:C350 01 00000000:00000000 00:00000000 00000000  1006        0 30003 1 0 20 4 30 10 -1\n"
    // ::ffff:10.0.2.15 port 8084
    "   3: 0000000000000000FFFF00000F02000A:1F94 0000000000000000FFFF00000100007F:C350 01 00000000:00000000 00:00000000 00000000  1007        0 30004 1 0 20 4 30 10 -1\n";

TEST(LoopbackPeerTest, FindsTheFarEndInEitherTable)
{
    if (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the fixtures are printed in little-endian order";
    }
    const struct {
        const char* what;
        std::uint16_t localPort;
        std::uint16_t remotePort;
        std::optional<uid_t> owner;
    } cases[] = {
        {"IPv4, established", 50000, 8080, 1000},
        {"IPv4, in the accept queue", 50001, 8080, 1001},
        {"IPv4, only a TIME_WAIT row", 50002, 8080, std::nullopt},
        {"IPv4, far end on another address", 50003, 8080, std::nullopt},
        {"broken row", 50004, 8080, std::nullopt},
        {"another loopback address", 50005, 8080, 1003},
        {"IPv4-mapped IPv6", 50000, 8081, 1004},
        {"IPv6 loopback", 50000, 8082, 1005},
        {"IPv6 global address", 50000, 8083, std::nullopt},
        {"IPv4-mapped private address", 50000, 8084, std::nullopt},
        {"no such connection", 50000, 9999, std::nullopt},
        // Seen from the server, the far end is the client's socket.
        {"the client, from the server", 8080, 50000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loopbackPeerOwnerIn(kTcp, kTcp6, c.localPort, c.remotePort), c.owner);
    }
    EXPECT_EQ(loopbackPeerOwnerIn("", "", 50000, 8080), std::nullopt);
    EXPECT_EQ(loopbackPeerOwnerIn("garbage\n\n\0\n", "x", 50000, 8080), std::nullopt);
}

TEST(LoopbackPeerTest, RowsThatDisagreeNameNobody)
{
    const std::string second =
        "   1: 0200007F:1F90 0200007F:C350 01 00000000:00000000 00:00000000 00000000  4242        0 1 1\n";
    EXPECT_EQ(loopbackPeerOwnerIn(std::string(kTcp) + second, kTcp6, 50000, 8080), std::nullopt);
    const std::string agreeing =
        "   1: 0200007F:1F90 0200007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 1 1\n";
    EXPECT_EQ(loopbackPeerOwnerIn(std::string(kTcp) + agreeing, kTcp6, 50000, 8080), 1000U);
}

// Connects to 127.0.0.1:`port`; returns the connected socket and its own port.
UniqueFd connectTo(std::uint16_t port, std::uint16_t& localPort)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    localPort = ntohs(address.sin_port);
    return fd;
}

TEST(LoopbackPeerTest, OwnListenerIsOursBeforeAndAfterAccept)
{
    std::uint16_t serverPort = 0;
    const UniqueFd listener = cvii::test::bindLoopback(true, serverPort);
    ASSERT_TRUE(listener.valid());
    std::uint16_t clientPort = 0;
    const UniqueFd client = connectTo(serverPort, clientPort);
    ASSERT_TRUE(client.valid());
    EXPECT_EQ(loopbackPeerOwner(clientPort, serverPort), ::geteuid()); // still in the accept queue
    const UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());
    EXPECT_EQ(loopbackPeerOwner(clientPort, serverPort), ::geteuid());
    EXPECT_EQ(loopbackPeerOwner(serverPort, clientPort), ::geteuid()); // our own end, seen from the server
    EXPECT_EQ(loopbackPeerOwner(clientPort, static_cast<std::uint16_t>(serverPort + 1)), std::nullopt);
}

// A listener on an IPv6 socket bound to `address` ("::1", or "::ffff:127.0.0.1" for IPv4 clients of an IPv6
// socket), and a client connected to it over `clientFamily`; the ports of both ends.
struct Ipv6Pair {
    UniqueFd listener;
    UniqueFd client;
    std::uint16_t serverPort = 0;
    std::uint16_t clientPort = 0;
};

std::optional<Ipv6Pair> connectOverIpv6(const char* address, int clientFamily)
{
    Ipv6Pair pair;
    pair.listener = UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int off = 0;
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    socklen_t length = sizeof server;
    if (!pair.listener.valid() || ::setsockopt(pair.listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
        ::inet_pton(AF_INET6, address, &server.sin6_addr) != 1 ||
        ::bind(pair.listener.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        ::listen(pair.listener.get(), 4) != 0 ||
        ::getsockname(pair.listener.get(), reinterpret_cast<sockaddr*>(&server), &length) != 0) {
        return std::nullopt;
    }
    pair.serverPort = ntohs(server.sin6_port);
    if (clientFamily == AF_INET) {
        pair.client = connectTo(pair.serverPort, pair.clientPort);
        return pair.client.valid() ? std::optional(std::move(pair)) : std::nullopt;
    }
    pair.client = UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 mine{};
    length = sizeof mine;
    if (!pair.client.valid() ||
        ::connect(pair.client.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        ::getsockname(pair.client.get(), reinterpret_cast<sockaddr*>(&mine), &length) != 0) {
        return std::nullopt;
    }
    pair.clientPort = ntohs(mine.sin6_port);
    return pair;
}

TEST(LoopbackPeerTest, Ipv6ListenersAreFoundToo)
{
    const struct {
        const char* address;
        int clientFamily;
    } cases[] = {{"::1", AF_INET6}, {"::ffff:127.0.0.1", AF_INET}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto pair = connectOverIpv6(c.address, c.clientFamily);
        if (!pair) {
            GTEST_SKIP() << "no IPv6 loopback here";
        }
        EXPECT_EQ(loopbackPeerOwner(pair->clientPort, pair->serverPort), ::geteuid());
        EXPECT_EQ(loopbackPeerOwner(pair->clientPort, static_cast<std::uint16_t>(pair->serverPort + 1)), std::nullopt);
    }
}

TEST(LoopbackPeerTest, ListenerOfAnotherUserIsTheirs)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener as another user";
    }
    constexpr uid_t kNobody = 65534;
    cvii::test::ForeignListener foreign(kNobody);
    ASSERT_NE(foreign.port(), 0);
    std::uint16_t clientPort = 0;
    const UniqueFd client = connectTo(foreign.port(), clientPort);
    ASSERT_TRUE(client.valid());
    EXPECT_EQ(loopbackPeerOwner(clientPort, foreign.port()), kNobody);
}

} // namespace
} // namespace cvii::platform
