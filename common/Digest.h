// SHA-256 (OpenSSL) and UUID text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace cvii {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. finish() answers the digest of everything given since construction (or the last finish())
// and starts over; current() answers the same without ending, so update() goes on from where it was. OpenSSL
// failing (it only does when out of memory) throws std::bad_alloc.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    Sha256Digest finish();
    Sha256Digest current() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal characters, two per byte, no separators.
std::string hexText(const Sha256Digest& digest);
std::string sha256Hex(std::string_view bytes);
// Streams a file through SHA-256, in chunks (the file is never held whole). Errors: domain "POSIX" (EISDIR for a
// folder). Opened as it is (links followed, blocking): give it paths the caller trusts to be regular files.
Result<std::string> sha256HexOfFile(const std::filesystem::path& path);

// A new random (version 4) UUID in its 36-character upper-case text form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
std::string newUuidText();

} // namespace cvii
