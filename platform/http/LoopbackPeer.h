// Who is at the other end of a loopback TCP connection. Linux lists every socket with its owner's user id in
// /proc/net/tcp and /proc/net/tcp6; the far end of a connection to 127.0.0.1 is one of those rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace cvii::platform {

// The owner of the socket at the far end of our connection from 127.0.0.1:`localPort` to
// 127.0.0.1:`remotePort` (the row whose local address is the remote end and whose remote address is our end, in
// either table, IPv4-mapped IPv6 included). Nullopt when no such socket is listed or the tables cannot be read.
std::optional<uid_t> loopbackPeerOwner(std::uint16_t localPort, std::uint16_t remotePort);

// The same, looked up in the given table texts (the contents of /proc/net/tcp and /proc/net/tcp6), for tests.
std::optional<uid_t> loopbackPeerOwnerIn(
    std::string_view tcpTable, std::string_view tcp6Table, std::uint16_t localPort, std::uint16_t remotePort);

} // namespace cvii::platform
