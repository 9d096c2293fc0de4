#include "platform/http/LoopbackPeer.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "common/Files.h"

namespace cvii::platform {

namespace {

// Each row is about 150 bytes; this is room for well over a hundred thousand sockets.
constexpr std::size_t kMaxTableBytes = 32 * 1024 * 1024;

// The kernel's "st" column: a connection that is up, or one still waiting in its listener's accept queue.
constexpr unsigned kStateEstablished = 0x01;
constexpr unsigned kStateSynReceived = 0x03;

struct Endpoint {
    bool loopback = false;
    std::uint16_t port = 0;
};

struct Row {
    Endpoint local;
    Endpoint remote;
    unsigned state = 0;
    uid_t uid = 0;
};

template <class T>
bool parseNumber(std::string_view text, T& value, int base)
{
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// The table prints an address as 32-bit words in hexadecimal, each word the in-memory value of four bytes of the
// address in network order; on this machine's byte order those bytes come back with a plain copy.
bool decodeWords(std::string_view hex, std::uint8_t* bytes, std::size_t byteCount)
{
    if (hex.size() != byteCount * 2) {
        return false;
    }
    for (std::size_t word = 0; word < byteCount / 4; ++word) {
        std::uint32_t value = 0;
        if (!parseNumber(hex.substr(word * 8, 8), value, 16)) {
            return false;
        }
        std::memcpy(bytes + word * 4, &value, 4);
    }
    return true;
}

// "0100007F:1F90" or the 32-digit IPv6 form.
std::optional<Endpoint> parseEndpoint(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    Endpoint endpoint;
    if (!parseNumber(text.substr(colon + 1), endpoint.port, 16)) {
        return std::nullopt;
    }
    const std::string_view hex = text.substr(0, colon);
    if (hex.size() == 8) {
        std::array<std::uint8_t, 4> address{};
        if (!decodeWords(hex, address.data(), address.size())) {
            return std::nullopt;
        }
        endpoint.loopback = address[0] == 127;
        return endpoint;
    }
    std::array<std::uint8_t, 16> address{};
    if (!decodeWords(hex, address.data(), address.size())) {
        return std::nullopt;
    }
    constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const bool mapped = std::memcmp(address.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
    endpoint.loopback = address == kLoopback6 || (mapped && address[12] == 127);
    return endpoint;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
            ++at;
        }
        if (at > start) {
            result.push_back(line.substr(start, at - start));
        }
    }
    return result;
}

// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."; the heading and any line
// that does not read as a row are skipped.
std::optional<Row> parseRow(std::string_view line)
{
    const auto columns = fields(line);
    if (columns.size() < 8 || !columns[0].ends_with(':')) {
        return std::nullopt;
    }
    Row row;
    const auto local = parseEndpoint(columns[1]);
    const auto remote = parseEndpoint(columns[2]);
    if (!local || !remote || !parseNumber(columns[3], row.state, 16) || !parseNumber(columns[7], row.uid, 10)) {
        return std::nullopt;
    }
    row.local = *local;
    row.remote = *remote;
    return row;
}

// Adds the owners of the far end's rows in `table` to `owners`.
void collectOwners(
    std::string_view table, std::uint16_t localPort, std::uint16_t remotePort, std::vector<uid_t>& owners)
{
    std::size_t at = 0;
    while (at < table.size()) {
        const auto end = table.find('\n', at);
        const std::string_view line =
            table.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? table.size() : end + 1;
        const auto row = parseRow(line);
        if (!row || (row->state != kStateEstablished && row->state != kStateSynReceived)) {
            continue;
        }
        if (row->local.loopback && row->remote.loopback && row->local.port == remotePort &&
            row->remote.port == localPort) {
            owners.push_back(row->uid);
        }
    }
}

} // namespace

std::optional<uid_t> loopbackPeerOwnerIn(
    std::string_view tcpTable, std::string_view tcp6Table, std::uint16_t localPort, std::uint16_t remotePort)
{
    std::vector<uid_t> owners;
    collectOwners(tcpTable, localPort, remotePort, owners);
    collectOwners(tcp6Table, localPort, remotePort, owners);
    if (owners.empty()) {
        return std::nullopt;
    }
    // Two loopback addresses could carry the same pair of ports; when their owners differ nobody can be named.
    for (const uid_t owner : owners) {
        if (owner != owners.front()) {
            return std::nullopt;
        }
    }
    return owners.front();
}

std::optional<uid_t> loopbackPeerOwner(std::uint16_t localPort, std::uint16_t remotePort)
{
    auto tcp = readRegularFile("/proc/net/tcp", kMaxTableBytes, Links::Follow);
    auto tcp6 = readRegularFile("/proc/net/tcp6", kMaxTableBytes, Links::Follow);
    // A system without IPv6 has no tcp6 table; one without either cannot tell.
    if (!tcp && !tcp6) {
        return std::nullopt;
    }
    if ((!tcp && tcp.error().code != ENOENT) || (!tcp6 && tcp6.error().code != ENOENT)) {
        return std::nullopt;
    }
    return loopbackPeerOwnerIn(tcp ? *tcp : std::string(), tcp6 ? *tcp6 : std::string(), localPort, remotePort);
}

} // namespace cvii::platform
