// The one connection to the engine: the socket path's checks, the connection and its peer check, the one
// receive of the request, and the replies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/JsonFwd.h"
#include "common/UniqueFd.h"

namespace cvii::recovery_reader {

// The socket's address holds at most 103 bytes and a terminator.
inline constexpr std::size_t kMaxSocketPathBytes = 103;

// Whether the engine's socket path may be connected to, checked in this order: its folder, links resolved, is the
// runtime folder's "recovery-access" folder, links resolved (compared as strings); the path itself, not followed,
// is a socket; it belongs to the effective user; it is shorter than 104 bytes.
bool isAcceptableSocketPath(const std::filesystem::path& socketPath, const std::filesystem::path& runtime);

// A stream socket (close-on-exec) connected to `socketPath` whose peer runs as the effective user (SO_PEERCRED);
// an invalid descriptor when it cannot be made, connected or the peer is someone else.
UniqueFd connectToEngine(const std::filesystem::path& socketPath);

// One receive of up to kMaxRequestBytes bytes (a signal's interruption is tried again); nullopt on an error or
// when the engine closed without sending.
std::optional<std::string> receiveOnce(int socket);

// Sends all of `bytes`, without SIGPIPE; answers whether all went.
bool sendBytes(int socket, std::string_view bytes);

// Sends `object` as compact JSON and one line feed. Nothing is sent when it cannot be written.
bool reply(int socket, const Json& object);

// Sends `bytes` as the data of one message, with `descriptor` (when >= 0) as its SCM_RIGHTS ancillary data.
bool sendWithDescriptor(int socket, std::string_view bytes, int descriptor);

} // namespace cvii::recovery_reader
